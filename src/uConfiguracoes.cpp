#include "uConfiguracoes.h"

#include "base/errors.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

QString portaMostrada(int porta) {
    return QString::number(vak::DbSettings::portInUse(porta));
}

} // namespace

TfrmConfiguracoes::TfrmConfiguracoes(vak::Motor &motor, const QString &servidorDescoberto,
                                     QWidget *parent)
    : QDialog(parent), m_motor(motor) {
    setObjectName("frmConfiguracoes");
    setWindowTitle("Configuracoes");

    edtHost = new QLineEdit(this);
    edtPorta = new QLineEdit(this);
    edtBanco = new QLineEdit(this);
    edtUsuario = new QLineEdit(this);
    edtSenha = new QLineEdit(this);
    edtSenha->setEchoMode(QLineEdit::Password);
    cmbTls = new QComboBox(this);
    for (const char *const *escolha = vak::describe(vak::settingKeys::dbTls).choices; *escolha;
         ++escolha)
        cmbTls->addItem(QString::fromLatin1(*escolha));
    edtTlsAutoridade = new QLineEdit(this);
    edtTlsImpressao = new QLineEdit(this);
    edtUrl = new QLineEdit(this);
    edtUrl->setPlaceholderText("http://resultados.example.com.br");
    spnTempoLeitura = new QSpinBox(this);
    const vak::SettingRange &tempos = vak::describe(vak::settingKeys::readTimeout).range;
    spnTempoLeitura->setRange(tempos.lowest, tempos.highest);
    spnTempoLeitura->setSuffix(" s");

    auto *formulario = new QFormLayout;
    adicionaCampo(formulario, edtHost, vak::settingKeys::dbHost);
    btnUsarServidor = new QPushButton("Usar " + servidorDescoberto, this);
    lblServidorDescoberto = new QLabel(
        QStringLiteral("%1 respondeu a busca na rede, mas essa resposta nao e verificada: "
                       "use-o so se for o servidor do banco (a senha vai para ele).")
            .arg(servidorDescoberto),
        this);
    lblServidorDescoberto->setObjectName("lblServidorDescoberto");
    lblServidorDescoberto->setWordWrap(true);
    const bool oferece = !servidorDescoberto.isEmpty() && !vak::settingKeys::dbHost.overridden();
    btnUsarServidor->setVisible(oferece);
    lblServidorDescoberto->setVisible(oferece);
    // Only fills in the host: nothing connects to it until the operator tests or saves.
    connect(btnUsarServidor, &QPushButton::clicked, this,
            [this, servidorDescoberto] { edtHost->setText(servidorDescoberto); });
    formulario->addRow(QString(), btnUsarServidor);
    formulario->addRow(QString(), lblServidorDescoberto);
    adicionaCampo(formulario, edtPorta, vak::settingKeys::dbPort);
    adicionaCampo(formulario, edtBanco, vak::settingKeys::dbName);
    adicionaCampo(formulario, edtUsuario, vak::settingKeys::dbUser);
    adicionaCampo(formulario, edtSenha, vak::settingKeys::dbPassword);
    adicionaCampo(formulario, cmbTls, vak::settingKeys::dbTls);
    adicionaCampo(formulario, edtTlsAutoridade, vak::settingKeys::dbTlsCa);
    adicionaCampo(formulario, edtTlsImpressao, vak::settingKeys::dbTlsFingerprint);
    adicionaCampo(formulario, edtUrl, vak::settingKeys::siteUrl);
    adicionaCampo(formulario, spnTempoLeitura, vak::settingKeys::readTimeout);

    btnTestarBanco = new QPushButton("Testar banco", this);
    btnTestarSite = new QPushButton("Testar site", this);
    auto *testes = new QHBoxLayout;
    testes->addWidget(btnTestarBanco);
    testes->addWidget(btnTestarSite);
    testes->addStretch();

    lblResultado = new QLabel(this);
    lblResultado->setObjectName("lblResultado");
    lblResultado->setTextFormat(Qt::PlainText); // a site's reply is never rendered as markup
    lblResultado->setWordWrap(true);
    lblResultado->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *botoes = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    btnSalvar = botoes->addButton("Salvar", QDialogButtonBox::AcceptRole);

    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize); // grows with a long outcome
    setMinimumWidth(460);
    layout->addLayout(formulario);
    layout->addLayout(testes);
    layout->addWidget(lblResultado);
    layout->addWidget(botoes);

    connect(btnTestarBanco, &QPushButton::clicked, this, &TfrmConfiguracoes::testaBanco);
    connect(btnTestarSite, &QPushButton::clicked, this, &TfrmConfiguracoes::testaSite);
    connect(btnSalvar, &QPushButton::clicked, this, &TfrmConfiguracoes::salva);
    connect(&m_motor, &vak::Motor::testeConcluido, this, &TfrmConfiguracoes::mostraDesfecho);
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);

    preencheCampos();
}

TfrmConfiguracoes::~TfrmConfiguracoes() {
    m_motor.cancelaTeste();
}

// Adds one labelled row. A setting overridden by its environment variable gets a locked field and
// a note naming that variable.
void TfrmConfiguracoes::adicionaCampo(QFormLayout *formulario, QWidget *campo,
                                      const vak::SettingKey &chave) {
    // The variable's name doubles as the widget's object name, so a field can be found by the
    // setting it edits.
    campo->setObjectName(chave.variable);
    const QString rotulo = QString::fromUtf8(vak::describe(chave).label) + u':';
    if (!chave.overridden()) {
        formulario->addRow(rotulo, campo);
        return;
    }
    // Shown as it is in force; saving cannot change it, so it cannot be edited.
    if (auto *texto = qobject_cast<QLineEdit *>(campo))
        texto->setReadOnly(true);
    else if (auto *numero = qobject_cast<QSpinBox *>(campo))
        numero->setReadOnly(true);
    else
        campo->setEnabled(false);
    auto *linha = new QHBoxLayout;
    linha->addWidget(campo, 1);
    auto *nota = new QLabel(QStringLiteral("definido por %1").arg(chave.variable), this);
    nota->setObjectName(QStringLiteral("nota_%1").arg(chave.variable));
    linha->addWidget(nota);
    formulario->addRow(rotulo, linha);
}

void TfrmConfiguracoes::preencheCampos() {
    vak::ToolSettings &atuais = m_carregadas;
    try {
        atuais = m_motor.configuracao().load();
    } catch (const vak::Error &e) {
        mostraResultado(e.message());
    }
    edtHost->setText(atuais.database.host);
    edtPorta->setText(portaMostrada(atuais.database.port));
    edtBanco->setText(atuais.database.database);
    edtUsuario->setText(atuais.database.user);
    edtSenha->setText(atuais.database.password);
    cmbTls->setCurrentText(atuais.database.tls);
    edtTlsAutoridade->setText(atuais.database.tlsCaFile);
    edtTlsImpressao->setText(atuais.database.tlsFingerprint);
    edtUrl->setText(atuais.siteUrl);
    spnTempoLeitura->setValue(atuais.readTimeoutSeconds);
    // A value the loader refused is still shown as the variable holds it.
    if (vak::settingKeys::dbPort.overridden())
        edtPorta->setText(qEnvironmentVariable(vak::settingKeys::dbPort.variable));
}

std::optional<vak::ToolSettings> TfrmConfiguracoes::valoresDigitados() {
    bool numero = false;
    const int porta = edtPorta->text().trimmed().toInt(&numero);
    const vak::SettingRange &portas = vak::describe(vak::settingKeys::dbPort).range;
    if (!numero || porta < portas.lowest || porta > portas.highest) {
        mostraResultado(QStringLiteral("Porta invalida: \"%1\". Use um numero de %2 a %3 "
                                       "(0 e a porta padrao, %4). Nada foi gravado.")
                            .arg(edtPorta->text())
                            .arg(portas.lowest)
                            .arg(portas.highest)
                            .arg(vak::DbSettings::standardPort));
        return std::nullopt;
    }
    const QString url = edtUrl->text().trimmed();
    const vak::SettingDescription &endereco = vak::describe(vak::settingKeys::siteUrl);
    if (!endereco.beginsRight(url)) {
        mostraResultado(QStringLiteral("Endereco do site invalido: \"%1\". Ele deve comecar com "
                                       "%2. Nada foi gravado.")
                            .arg(url, endereco.beginningsListed()));
        return std::nullopt;
    }
    vak::ToolSettings valores = m_carregadas; // what the dialog does not edit is kept as it is
    valores.database.host = edtHost->text().trimmed();
    valores.database.port = porta;
    valores.database.database = edtBanco->text().trimmed();
    valores.database.user = edtUsuario->text().trimmed();
    valores.database.password = edtSenha->text(); // spaces may belong to a password
    valores.database.tls = cmbTls->currentText();
    valores.database.tlsCaFile = edtTlsAutoridade->text().trimmed();
    valores.database.tlsFingerprint = edtTlsImpressao->text().trimmed();
    valores.siteUrl = url;
    valores.readTimeoutSeconds = spnTempoLeitura->value();
    return valores;
}

void TfrmConfiguracoes::testaBanco() {
    const auto valores = valoresDigitados();
    if (!valores || testando())
        return;
    habilitaBotoes(false);
    mostraResultado("Conectando ao banco...");
    const QString endereco =
        QStringLiteral("%1:%2").arg(valores->database.host, portaMostrada(valores->database.port));
    m_desfecho = [endereco](bool ok, const QString &erro) {
        return ok ? "Banco OK: conectado a " + endereco : "Falha no banco: " + erro;
    };
    m_motor.testaBanco(valores->database);
}

void TfrmConfiguracoes::testaSite() {
    const auto valores = valoresDigitados();
    if (!valores || testando())
        return;
    habilitaBotoes(false);
    mostraResultado("Verificando o site...");
    m_desfecho = [](bool ok, const QString &texto) {
        return ok ? QStringLiteral("Site OK: respondeu \"%1\"").arg(texto)
                  : "Falha no site: " + texto;
    };
    m_motor.testaSite(valores->siteUrl, valores->readTimeoutSeconds * 1000,
                      valores->postTimeoutSeconds * 1000);
}

// Relies on m_desfecho being set, as calling an empty std::function throws; both tests set it
// before they start.
void TfrmConfiguracoes::mostraDesfecho(bool ok, const QString &texto) {
    mostraResultado(m_desfecho(ok, texto));
    habilitaBotoes(true);
}

bool TfrmConfiguracoes::salva() {
    const auto valores = valoresDigitados();
    if (!valores)
        return false;
    try {
        m_motor.configuracao().save(*valores);
    } catch (const vak::Error &e) {
        mostraResultado(e.message());
        return false;
    }
    emit configuracoesGravadas(vak::settingsFilePath());
    accept();
    return true;
}

void TfrmConfiguracoes::mostraResultado(const QString &texto) {
    lblResultado->setText(texto);
}

// Saving is blocked during a test too, while Cancel and the fields stay usable.
void TfrmConfiguracoes::habilitaBotoes(bool habilitados) {
    btnTestarBanco->setEnabled(habilitados);
    btnTestarSite->setEnabled(habilitados);
    btnSalvar->setEnabled(habilitados);
}

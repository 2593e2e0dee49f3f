#include "uPrincipal.h"

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "uDM.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QPixmap>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cstdio>

using vak::CodePage;
using vak::Dataset;

namespace {

constexpr int periodoInicialMs = 10000;
constexpr int periodoCicloMs = 30000;
// Discovery ends after this long even if answers keep arriving, so a chatty
// machine on the network cannot hold start-up forever.
constexpr int duracaoMaximaDescobertaMs = 30000;

void escreveTerminal(const QString &linha) {
    std::fprintf(stderr, "%s\n", linha.toUtf8().constData());
    std::fflush(stderr);
}

QByteArray linha(const char *nome, const QByteArray &valor) {
    return QByteArray(nome) + '=' + valor;
}

QByteArray texto(Dataset &dataset, const char *coluna) {
    return dataset.fieldByName(coluna).asText();
}

QByteArray inteiro(Dataset &dataset, const char *coluna) {
    return QByteArray::number(dataset.fieldByName(coluna).asInteger());
}

QString textoOperador(Dataset &dataset, const char *coluna) {
    return CodePage::ansiToUnicode(texto(dataset, coluna));
}

QLabel *novoRotulo(const QString &texto, QWidget *pai, int x, int y) {
    auto *rotulo = new QLabel(texto, pai);
    rotulo->setGeometry(x, y, 90, 14);
    return rotulo;
}

} // namespace

TfrmPrincipal::TfrmPrincipal(QWidget *parent)
    : QWidget(parent), regional(vak::Regional::fromEnvironment()) {
    // The logo lives in the core library's resources, which a static library
    // must register itself.
    Q_INIT_RESOURCE(resources);
    setObjectName("frmPrincipal");
    setWindowTitle("VAK - Transfere para Web");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setFont(QFont("Verdana", 8));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(408, 414);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlTopo = new QFrame(this);
    montaTopo();
    layout->addWidget(pnlTopo);

    auto *corpo = new QWidget(this);
    montaCorpo(corpo);
    layout->addWidget(corpo, 1);

    Gauge1 = new vak::Gauge(this);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setFixedHeight(15);
    layout->addWidget(Gauge1);

    Panel1 = new QLabel("Status", this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFixedHeight(29);
    layout->addWidget(Panel1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1Panel0 = new QLabel(StatusBar1);
    StatusBar1Panel0->setFixedWidth(50);
    StatusBar1Panel1 = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusBar1Panel0);
    StatusBar1->addWidget(StatusBar1Panel1, 1);
    layout->addWidget(StatusBar1);

    IdHTTP = new vak::FormPost(this);
    UDPClient = new vak::DiscoverySocket(this);

    // The cycle timer counts its first period from the moment the window's
    // components exist, before the creation handler runs.
    tmrEnviar = new QTimer(this);
    tmrEnviar->setObjectName("tmrEnviar");
    tmrEnviar->setInterval(periodoInicialMs);
    tmrEnviar->start();

    ligaEventos();
}

void TfrmPrincipal::montaTopo() {
    auto *topo = static_cast<QFrame *>(pnlTopo);
    topo->setObjectName("pnlTopo");
    topo->setFrameStyle(QFrame::Panel | QFrame::Raised);
    topo->setFixedHeight(85);

    Shape1 = new vak::StatusLight(topo);
    Shape1->setObjectName("Shape1");
    Shape1->setGeometry(6, 8, 51, 31);

    Label1 = novoRotulo("VAK", topo, 18, 46);
    Label1->setObjectName("Label1");
    Label2 = novoRotulo("VAK", topo, 18, 62);
    Label2->setObjectName("Label2");

    btnEnviar = new QPushButton("Enviar", topo);
    btnEnviar->setObjectName("btnEnviar");
    btnEnviar->setGeometry(116, 4, 75, 25);

    Image1 = new QLabel(topo);
    Image1->setObjectName("Image1");
    Image1->setGeometry(252, 4, 150, 77);
    QPixmap logo(":/images/logo.png");
    logo.setMask(logo.createMaskFromColor(Qt::white));
    Image1->setPixmap(logo);

    // The per-table buttons sit below the panel's bottom edge: never drawn,
    // still enabled, reachable from the keyboard after "Enviar".
    const struct {
        QPushButton **botao;
        const char *nome;
        const char *legenda;
    } botoes[] = {
        {&btnCampeonato, "btnCampeonato", "Transferir Campeonato"},
        {&btnCategoria, "btnCategoria", "Transferir Categorias"},
        {&btnEvento, "btnEvento", "Transferir Evento"},
        {&btnPilotos, "btnPilotos", "Transferir Pilotos"},
        {&btnResultados, "btnResultados", "Transferir Resultados"},
    };
    int topoBotao = 184;
    for (const auto &b : botoes) {
        *b.botao = new QPushButton(b.legenda, topo);
        (*b.botao)->setObjectName(b.nome);
        (*b.botao)->setGeometry(116, topoBotao, 150, 25);
        topoBotao += 9;
    }
}

void TfrmPrincipal::montaCorpo(QWidget *corpo) {
    // Positions inside the body are those of the client area less the top panel.
    mlog = new QPlainTextEdit("mlog", corpo);
    mlog->setObjectName("mlog");
    mlog->setGeometry(0, 3, 503, 175);
    mlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mlog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    reResp = new QTextEdit(corpo);
    reResp->setObjectName("reResp");
    reResp->setAcceptRichText(false);
    reResp->setPlainText("Retorno do Site");
    reResp->setGeometry(1, 184, 498, 77);
    reResp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reResp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Memo1 = new QPlainTextEdit("Memo1", corpo);
    Memo1->setObjectName("Memo1");
    Memo1->hide();

    // Grids, a list box and the "mBD" box lie right of and below the normal
    // client area; they come into view only when the window is maximized.
    const QList<vak::DataSource *> fontes = {&DM->dsCampeonato, &DM->dsCategoria, &DM->dsEvento,
                                             &DM->dsVeiculo, &DM->dsResultado};
    for (int i = 0; i < fontes.size(); ++i) {
        auto *grade = new QTableView(corpo);
        grade->setModel(fontes[i]);
        grade->setGeometry(520 + (i % 3) * 260, 3 + (i / 3) * 180, 250, 170);
        grades.append(grade);
    }
    lstVazia = new QListWidget(corpo);
    lstVazia->setGeometry(0, 290, 200, 120);
    mBD = new QPlainTextEdit("mBD", corpo);
    mBD->setGeometry(210, 290, 290, 120);
}

void TfrmPrincipal::ligaEventos() {
    connect(btnEnviar, &QPushButton::clicked, this, &TfrmPrincipal::aoClicarEnviar);
    connect(tmrEnviar, &QTimer::timeout, this, &TfrmPrincipal::aoTick);
    const std::pair<QPushButton *, void (TfrmPrincipal::*)()> transferencias[] = {
        {btnCampeonato, &TfrmPrincipal::btnCampeonatoClick},
        {btnCategoria, &TfrmPrincipal::btnCategoriaClick},
        {btnEvento, &TfrmPrincipal::btnEventoClick},
        {btnPilotos, &TfrmPrincipal::btnPilotosClick},
        {btnResultados, &TfrmPrincipal::btnResultadosClick},
    };
    for (const auto &[botao, transferencia] : transferencias) {
        connect(botao, &QPushButton::clicked, this, [this, transferencia] {
            if (!ocupado()) // no transfer ever starts inside other work
                executaSozinho([this, transferencia] { (this->*transferencia)(); });
        });
    }
}

void TfrmPrincipal::aoClicarEnviar() {
    if (ocupado()) {
        cicloPedido = true; // runs once the running work has ended
        return;
    }
    executaSozinho([this] { btnEnviarClick(); });
}

void TfrmPrincipal::aoTick() {
    if (iniciando) {
        tickAdiado = true;
        return;
    }
    // Only a standalone table transfer can be running here (the cycle stops
    // the timer); the timer keeps running and ticks again a period later.
    if (!ocupado())
        executaSozinho([this] { tmrEnviarTimer(); });
}

void TfrmPrincipal::executaSozinho(const std::function<void()> &trabalho) {
    trabalhando = true;
    vak::dispatch(trabalho);
    trabalhando = false;
    if (cicloPedido) {
        cicloPedido = false;
        QTimer::singleShot(0, this, &TfrmPrincipal::aoClicarEnviar);
    }
    if (fecharAoTerminar)
        close();
}

void TfrmPrincipal::closeEvent(QCloseEvent *event) {
    // Work in progress (a cycle waiting for the site, say) runs to its end
    // first; the window closes right after.
    if (ocupado()) {
        fecharAoTerminar = true;
        event->ignore();
        return;
    }
    event->accept();
}

// ---- Operator log, status line, diagnostic log ----

void TfrmPrincipal::registraLog(const QString &texto) {
    const QString linhaLog = regional.timeOfDay() + " : " + texto;
    mlog->appendPlainText(linhaLog);
    escreveTerminal(linhaLog);
}

void TfrmPrincipal::defineStatus(const QString &texto) {
    Panel1->setText(texto);
    escreveTerminal("status: " + texto);
}

void TfrmPrincipal::registraDiagnostico(const QString &texto) {
    Memo1->appendPlainText(texto);
    escreveTerminal("diag: " + texto);
}

void TfrmPrincipal::mostraResposta(const QByteArray &corpo) {
    // Shown as plain text: markup in a reply is never interpreted.
    reResp->setPlainText(CodePage::ansiToUnicode(corpo));
}

QString TfrmPrincipal::primeiraLinhaResposta() const {
    return reResp->document()->firstBlock().text();
}

// ---- Start-up and the error handler ----

void TfrmPrincipal::ManipulaExcecoes(const QString &mensagem) {
    StatusBar1Panel0->setText(mensagem);
    habilitaTimer();
    registraLog(mensagem);
    throw vak::SilentAbort{};
}

void TfrmPrincipal::FormCreate() {
    vak::setErrorHandler([this](const QString &mensagem) { ManipulaExcecoes(mensagem); });
    iniciando = true;
    vak::dispatch([this] {
        ping();
        conectabanco();
    });
    iniciando = false;
    // A first tick that came while discovery was waiting is handled now.
    if (tickAdiado) {
        tickAdiado = false;
        QTimer::singleShot(0, this, &TfrmPrincipal::aoTick);
    }
}

void TfrmPrincipal::ping() {
    servidorOn = "N";
    Label1->clear();
    UDPClient->sendBroadcast("PING", portaDescoberta);

    QElapsedTimer duracao;
    duracao.start();
    while (duracao.elapsed() < duracaoMaximaDescobertaMs) {
        const std::optional<QByteArray> resposta = UDPClient->receive(esperaDescobertaMs);
        if (!resposta || resposta->isEmpty())
            break;
        hostServidor = CodePage::ansiToUnicode(*resposta);
        servidorOn = "S";
    }

    if (servidorOn == "S") {
        // Recorded as the network answered; the connect step still decides
        // which host the credentials go to.
        DM->ZConnection.close();
        DM->ZConnection.setHostName(hostServidor);
    } else {
        registraLog("ServidorOFF");
    }
}

void TfrmPrincipal::conectabanco() {
    hostServidor.clear();
    DM->ZConnection.close();
    // The answer to the discovery broadcast is unauthenticated: the database
    // host is always the configured one.
    const vak::ToolSettings configuracao = vak::loadSettings();
    DM->ZConnection.setSettings(configuracao.database);
    DM->ZConnection.setHostName(configuracao.database.host);
    DM->ZConnection.open();

    for (Dataset *dataset : {&DM->qryOrganizador, &DM->qryConfiguracao, &DM->qryCampeonato,
                             &DM->qryResultado, &DM->qryCategoria, &DM->qryEvento}) {
        dataset->open();
    }

    DM->qryEvento.close();
    DM->qryEvento.setParam("codigo",
                           DM->qryConfiguracao.fieldByName("COD_EVENTO_ABERTO").asInteger());
    DM->qryEvento.open();

    DM->qryCampeonato.close();
    DM->qryCampeonato.setParam("codigo", DM->qryEvento.fieldByName("COD_CAMPEONATO").asInteger());
    DM->qryCampeonato.open();

    DM->qryResultado.close();
    DM->qryResultado.setParam("COD_EVENTO", DM->qryEvento.fieldByName("CODIGO").asInteger());
    DM->qryResultado.open();
}

void TfrmPrincipal::habilitaTimer() {
    // Enabling a running timer changes nothing; a stopped one starts a full period.
    if (!tmrEnviar->isActive())
        tmrEnviar->start();
}

// ---- Site reachability check ----

void TfrmPrincipal::checkconex() {
    QElapsedTimer inicio;
    inicio.start();
    defineStatus("CONECTANDO");
    defineStatus("Aguarde");
    reResp->clear();
    Memo1->clear();
    try {
        const vak::ToolSettings configuracao = vak::loadSettings();
        urlBase = configuracao.siteUrl;
        if (urlBase.isEmpty())
            throw vak::Error("Endereco do site nao configurado: defina [site] url em " +
                             vak::settingsFilePath() + " ou a variavel VAK_SITE_URL.");
        IdHTTP->setReadTimeout(configuracao.readTimeoutSeconds * 1000);

        const QByteArray corpo = IdHTTP->post(urlBase + "/server/online.html",
                                              {"campo1=1", "campo2=2114", "MM_insert=form1"});
        mostraResposta(corpo);
        defineStatus(regional.timeOfDay() + " | " + primeiraLinhaResposta());
        Shape1->setColor(Qt::green);
        siteOn = "s";
        Label2->setText(regional.duration(inicio.elapsed()));
    } catch (const std::exception &e) {
        registraDiagnostico(regional.timeOfDay() + "| Exception:" + QString::fromUtf8(e.what()));
        defineStatus(regional.timeOfDay() + " : OFFLINE");
        siteOn = "n";
        Shape1->setColor(Qt::red);
    }
}

// ---- Upload requests ----

namespace {

QList<QByteArray> cabecalhoFormulario() {
    return {"cadastra=sim", "MM_insert=form1",
            linha("CONTROLEWEB", texto(DM->qryOrganizador, "CONTROLEWEB"))};
}

QByteArray campeonatoAtual() {
    return inteiro(DM->qryCampeonato, "CODIGO");
}

} // namespace

QList<QByteArray> TfrmPrincipal::formCampeonato() const {
    Dataset &c = DM->qryCampeonato;
    return cabecalhoFormulario() << linha("CODIGO", inteiro(c, "CODIGO"))
                                 << linha("CAMPEONATO", texto(c, "CAMPEONATO"))
                                 << linha("DETALHES", texto(c, "DETALHES"))
                                 << linha("BONUS", texto(c, "BONUS"))
                                 << linha("TEMPO_MINIMO", texto(c, "TEMPO_MINIMO"))
                                 << linha("JEEP", texto(c, "JEEP"))
                                 << linha("PATROCINADOR", texto(c, "PATROCINADOR"));
}

QList<QByteArray> TfrmPrincipal::formCategoria() const {
    Dataset &c = DM->qryCategoria;
    const QString tempoMinimo = regional.generalNumber(c.fieldByName("TEMPO_MINIMO").asFloat());
    return cabecalhoFormulario() << linha("CODIGO", inteiro(c, "CODIGO"))
                                 << linha("CATEGORIA", texto(c, "CATEGORIA"))
                                 << linha("SIGLA", texto(c, "SIGLA"))
                                 << linha("DESCRICAO", texto(c, "DESCRICAO"))
                                 << linha("CODIGO_CAMP", inteiro(c, "COD_CAMPEONATO"))
                                 << linha("TEMPO_MINIMO", CodePage::unicodeToAnsi(tempoMinimo))
                                 << linha("COD_CAMPEONATO", campeonatoAtual());
}

QList<QByteArray> TfrmPrincipal::formEvento() const {
    Dataset &e = DM->qryEvento;
    const QString data = regional.date(e.fieldByName("DATA").asDate());
    return cabecalhoFormulario() << linha("CODIGO", inteiro(e, "CODIGO"))
                                 << linha("EVENTO", texto(e, "EVENTO"))
                                 << linha("DATA", CodePage::unicodeToAnsi(data))
                                 << linha("LOCAL", texto(e, "LOCAL"))
                                 << linha("COD_CAMPEONATO", inteiro(e, "COD_CAMPEONATO"));
}

QList<QByteArray> TfrmPrincipal::formVeiculo() const {
    Dataset &v = DM->qryVeiculo;
    QList<QByteArray> form = cabecalhoFormulario();
    form << linha("CODIGO", inteiro(v, "CODIGO"));
    for (const char *coluna : {"PLACA", "VEICULO", "PILOTO", "CIDADE", "DETALHES_VEICULO", "EQUIPE",
                               "EMAIL", "CELULAR", "WEB", "CPF", "CNH"}) {
        form << linha(coluna, texto(v, coluna));
    }
    form << linha("COD_CAMPEONATO", campeonatoAtual());
    return form;
}

QList<QByteArray> TfrmPrincipal::formResultado() const {
    Dataset &r = DM->qryResultado;
    auto numero = [&](const char *coluna) {
        return CodePage::unicodeToAnsi(regional.generalNumber(r.fieldByName(coluna).asFloat()));
    };
    QList<QByteArray> form = cabecalhoFormulario();
    form << linha("CODIGO", inteiro(r, "CODIGO")) << linha("COD_EVENTO", inteiro(r, "COD_EVENTO"))
         << linha("COD_VEICULO", inteiro(r, "COD_VEICULO"))
         << linha("COD_CATEGORIA", inteiro(r, "COD_CATEGORIA"))
         << linha("LADO_PISTA", texto(r, "LADO_PISTA"))
         << linha("VEL_FINAL", CodePage::unicodeToAnsi(
                                   regional.wholeNumber(r.fieldByName("VEL_FINAL").asFloat())))
         << linha("STATUS", texto(r, "STATUS")) << linha("BATERIA", texto(r, "BATERIA"))
         << linha("DATA", CodePage::unicodeToAnsi(regional.date(r.fieldByName("DATA").asDate())))
         << linha("HORA", CodePage::unicodeToAnsi(regional.time(r.fieldByName("HORA").asTime())));
    for (const char *coluna : {"REACAO", "TPISTA", "TFINAL", "TPES", "T50", "TBONUS",
                               "TPENALIZACAO", "TVEL_FINAL", "T100"}) {
        form << linha(coluna, numero(coluna));
    }
    form << linha("RACE", inteiro(r, "RACE")) << linha("COD_CAMPEONATO", campeonatoAtual());
    if (texto(r, "WEB") == "A")
        form << "alterar=sim";
    return form;
}

// ---- Table transfers ----

TabelaWeb TfrmPrincipal::tabelaCampeonato() const {
    return {DM->qryCampeonato,
            "/server/cad_campeonato.php",
            [this] { return formCampeonato(); },
            [] { return QString("Iniciando cadastro de Campeonato."); },
            "Campeonato cadastrado com sucesso.",
            [] { return QString("Campeonato ja existe no sistema web."); },
            "Campeonato ja cadastrado sistema web.",
            false};
}

TabelaWeb TfrmPrincipal::tabelaCategoria() const {
    return {DM->qryCategoria,
            "/server/cad_categorias.php",
            [this] { return formCategoria(); },
            [] {
                return "Iniciando cadastro de Categoria: " +
                       textoOperador(DM->qryCategoria, "CATEGORIA");
            },
            "Categoria cadastrado com sucesso.",
            [] { return QString("Categoria ja existe no sistema web."); },
            "Categoria ja cadastrado sistema web.",
            true};
}

TabelaWeb TfrmPrincipal::tabelaEvento() const {
    return {DM->qryEvento,
            "/server/cad_evento.php",
            [this] { return formEvento(); },
            [] { return QString("Iniciando cadastro do Evento."); },
            "Evento cadastrado com sucesso.",
            [] { return QString("Evento ja existe no sistema web."); },
            QString(),
            true};
}

TabelaWeb TfrmPrincipal::tabelaVeiculo() const {
    return {
        DM->qryVeiculo,
        "/server/cad_veiculo.php",
        [this] { return formVeiculo(); },
        [] { return "Iniciando cadastro de Veiculo: " + textoOperador(DM->qryVeiculo, "PILOTO"); },
        "Veiculo cadastrado com sucesso.",
        [] {
            return "Veiculo ja existe no sistema web. " + textoOperador(DM->qryVeiculo, "PLACA");
        },
        "Veiculo ja cadastrado sistema web.",
        true};
}

TabelaWeb TfrmPrincipal::tabelaResultado() const {
    return {DM->qryResultado,
            "/server/cad_resultado.php",
            [this] { return formResultado(); },
            [] {
                return "Iniciando cadastro de Resultado: " +
                       QString::number(DM->qryResultado.fieldByName("CODIGO").asInteger());
            },
            "Resultado cadastrado com sucesso.",
            [] { return QString("Resultado ja existe no sistema web."); },
            "Resultado ja cadastrado sistema web.",
            true};
}

void TfrmPrincipal::btnCampeonatoClick() {
    const TabelaWeb tabela = tabelaCampeonato();
    if (tabela.dataset.isEmpty())
        return; // no open event, or its championship is missing: nothing to send
    if (texto(tabela.dataset, "WEB") == "S") {
        defineStatus(tabela.jaEnviado);
        return;
    }
    tentaEnviar(tabela);
}

void TfrmPrincipal::btnCategoriaClick() {
    DM->qryCategoria.close();
    DM->qryCategoria.open();
    transfereTodos(tabelaCategoria());
}

void TfrmPrincipal::btnEventoClick() {
    const TabelaWeb tabela = tabelaEvento();
    if (!tabela.dataset.isEmpty()) // the open event is sent whatever its mark
        tentaEnviar(tabela);
}

void TfrmPrincipal::btnPilotosClick() {
    DM->qryVeiculo.close();
    DM->qryVeiculo.open();
    transfereTodos(tabelaVeiculo());
}

void TfrmPrincipal::btnResultadosClick() {
    DM->qryResultado.close();
    DM->qryResultado.setParam("COD_EVENTO", DM->qryEvento.fieldByName("CODIGO").asInteger());
    DM->qryResultado.open();
    transfereTodos(tabelaResultado());
}

void TfrmPrincipal::transfereTodos(const TabelaWeb &tabela) {
    Dataset &dataset = tabela.dataset;
    const bool resultados = &dataset == &DM->qryResultado;
    dataset.first();
    Gauge1->setProgress(0);
    Gauge1->setMaxValue(dataset.recordCount());
    while (!dataset.eof()) {
        QCoreApplication::processEvents();
        if (resultados)
            pnlTopo->repaint();
        Gauge1->addProgress(1);
        if (texto(dataset, "WEB") == "S")
            defineStatus(tabela.jaEnviado);
        else
            tentaEnviar(tabela);
        dataset.next();
    }
}

void TfrmPrincipal::tentaEnviar(const TabelaWeb &tabela) {
    checkconex();
    if (siteOn != "s")
        return; // the record stays pending; the check has said why
    reResp->clear();
    try {
        defineStatus(tabela.inicio());
        IdHTTP->setContentType("application/x-www-form-urlencoded");
        mostraResposta(IdHTTP->post(urlBase + tabela.caminho, tabela.formulario()));
        if (primeiraLinhaResposta() == "ok") {
            defineStatus(tabela.sucesso);
            marcaEnviado(tabela.dataset);
        }
        if (primeiraLinhaResposta() == "existe") {
            defineStatus(tabela.existe());
            if (tabela.marcaQuandoExiste)
                marcaEnviado(tabela.dataset);
        }
    } catch (const std::exception &e) {
        registraDiagnostico("Exception:" + QString::fromUtf8(e.what()));
    }
}

void TfrmPrincipal::marcaEnviado(Dataset &dataset) {
    dataset.edit();
    dataset.fieldByName("WEB").setText("S");
    dataset.post();
}

// ---- Transfer cycle ----

namespace {

struct Etapa {
    const char *antes;
    void (TfrmPrincipal::*transferencia)();
    Dataset TDM::*dataset;
    const char *incompleta;
};

const Etapa etapas[] = {
    {"Botao Campeonato", &TfrmPrincipal::btnCampeonatoClick, &TDM::qryCampeonato,
     "Nao foi todos Campeonato"},
    {"Botao Categoria", &TfrmPrincipal::btnCategoriaClick, &TDM::qryCategoria,
     "Nao foi todas Categorias"},
    {"Botao Evento", &TfrmPrincipal::btnEventoClick, &TDM::qryEvento, "Nao foi todos Eventos"},
    {"Botao Veiculos", &TfrmPrincipal::btnPilotosClick, &TDM::qryVeiculo, "Nao foi todos Veiculos"},
    {"Botao Resultados", &TfrmPrincipal::btnResultadosClick, &TDM::qryResultado,
     "Nao foi todos Resultados"},
};

} // namespace

bool TfrmPrincipal::temPendente(Dataset &dataset) {
    // Read again from the database: the marks the transfer wrote and any the
    // timing system wrote meanwhile. Every row is visited.
    dataset.close();
    dataset.open();
    bool pendente = false;
    for (dataset.first(); !dataset.eof(); dataset.next()) {
        if (texto(dataset, "WEB") == "N")
            pendente = true;
    }
    return pendente;
}

void TfrmPrincipal::btnEnviarClick() {
    registraLog("Botao Enviar");
    registraLog("Conectando Banco");
    conectabanco();
    tmrEnviar->stop();
    for (const Etapa &etapa : etapas) {
        registraLog(etapa.antes);
        (this->*etapa.transferencia)();
        if (temPendente(DM->*etapa.dataset)) {
            habilitaTimer();
            registraLog(etapa.incompleta);
            throw vak::SilentAbort{};
        }
    }
    registraLog("Finalizou");
    habilitaTimer();
}

void TfrmPrincipal::tmrEnviarTimer() {
    // Only the first tick changes the period (and restarts the countdown).
    if (tmrEnviar->interval() != periodoCicloMs)
        tmrEnviar->setInterval(periodoCicloMs);
    registraLog("Entrou no Timer");
    btnEnviarClick();
}

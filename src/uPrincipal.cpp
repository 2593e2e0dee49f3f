#include "uPrincipal.h"

#include "base/dispatch.h"
#include "base/errors.h"
#include "base/fileaccess.h"
#include "base/settingsfile.h"
#include "uConfiguracoes.h"
#include "widgets/paintthrottle.h"

#include <QCloseEvent>
#include <algorithm>
#include <array>
#include <utility>

namespace {

// The tables the site refused records of, each as its count and its name in `nomes`.
QString listaDeRecusados(const std::array<int, 5> &recusados,
                         const std::array<const char *, 5> &nomes, const QString &separador) {
    QStringList lista;
    for (std::size_t t = 0; t < recusados.size(); ++t) {
        if (recusados[t] > 0)
            lista << QString::number(recusados[t]) + ' ' + QLatin1StringView(nomes[t]);
    }
    return lista.join(separador);
}

constexpr int periodoInicialMs = 10000;
// At most 25 pictures a second, however fast the records go.
constexpr int intervaloPinturaMs = 40;
// What the engine reports is applied at most this often, not as each thing is reported.
constexpr std::chrono::milliseconds intervaloRelatos(10);

} // namespace

TfrmPrincipal::TfrmPrincipal(TDM &dm, QWidget *parent)
    : QWidget(parent), m_regional(vak::Regional::fromEnvironment()), m_saida(m_regional),
      m_relatos(intervaloRelatos), m_motor(dm) {
    // The logo lives in the core library's resources, which a static library
    // must register itself.
    Q_INIT_RESOURCE(resources);
    montaJanela();

    // The cycle timer counts its first period from the moment the window's
    // components exist, before the creation handler runs.
    tmrEnviar = new QTimer(this);
    tmrEnviar->setObjectName("tmrEnviar");
    tmrEnviar->setInterval(periodoInicialMs);
    tmrEnviar->start();

    actConfiguracoes = new QAction("Configuracoes...", this);
    actConfiguracoes->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addAction(actConfiguracoes);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    new vak::PaintThrottle(this, intervaloPinturaMs);
    ligaMotor();
    ligaEventos();
}

TfrmPrincipal::~TfrmPrincipal() {
    delete frmConfiguracoes;
}

void TfrmPrincipal::ligaMotor() {
    using R = vak::RelatosDoMotor;
    const R *t = &m_motor.relatos();
    vak::ReportQueue &r = m_relatos;
    r.link(t, &R::logAdicionado, this, &TfrmPrincipal::registraLog);
    r.link(t, &R::statusAlterado, this, &TfrmPrincipal::defineStatus);
    r.link(t, &R::diagnosticoAdicionado, this, &TfrmPrincipal::registraDiagnostico);
    r.link(t, &R::diagnosticoLimpo, this, &TfrmPrincipal::limpaDiagnostico);
    r.link(t, &R::respostaAlterada, this, &TfrmPrincipal::mostraResposta);
    r.link(t, &R::siteVerificado, this, &TfrmPrincipal::mostraVerificacao);
    r.link(t, &R::tabelaIniciada, this, &TfrmPrincipal::mostraInicioTabela);
    r.link(t, &R::registroIniciado, this, &TfrmPrincipal::mostraRegistro);
    r.link(t, &R::pendentesAlterados, this, &TfrmPrincipal::mostraPendentes);
    r.link(t, &R::encerrado, this, &TfrmPrincipal::aoEncerrarMotor);
    // What escaped a piece of work goes to the error handler.
    r.link(t, &R::result, [this](const vak::JobResult &resultado) {
        if (resultado.failed())
            mostraErro(resultado.text);
    });
    r.link(
        t, &R::trabalhoTerminado,
        [this] {
            if (m_iniciando)
                terminaInicio();
            emit trabalhoTerminado();
        },
        vak::ReportQueue::Batch::EndsHere);
    r.link(t, &R::timerParado, [this] { tmrEnviar->stop(); });
    r.link(t, &R::timerHabilitado, this, &TfrmPrincipal::habilitaTimer);
    r.link(t, &R::periodoDoTimer, [this](int ms) {
        // Changing the period restarts the countdown: only when it differs.
        if (tmrEnviar->interval() != ms)
            tmrEnviar->setInterval(ms);
    });
    r.link(t, &R::gradeAlterada, [this](vak::Tabela tabela, const vak::DatasetSnapshot &copia) {
        m_fontes.at(static_cast<int>(tabela))->show(copia);
    });
    const vak::Motor *m = &m_motor;
    connect(m, &vak::Motor::descobertaTerminada, this, &TfrmPrincipal::registraDescoberta);
    connect(m, &vak::Motor::vigiaSemResposta, this, [this](const QString &mensagem) {
        registraLog("Vigia do banco sem resposta: " + mensagem);
    });
    connect(m, &vak::Motor::vigiaRespondendo, this,
            [this] { registraLog("Vigia do banco respondendo de novo"); });
}

void TfrmPrincipal::ligaEventos() {
    // The file is off after this warning: it goes to the window and standard error only.
    connect(&m_saida.echo(), &vak::LogEcho::warning, this, &TfrmPrincipal::registraLog);

    connect(actConfiguracoes, &QAction::triggered, this, &TfrmPrincipal::abreConfiguracoes);
    connect(btnEnviar, &QPushButton::clicked, this, &TfrmPrincipal::btnEnviarClick);
    connect(tmrEnviar, &QTimer::timeout, this, &TfrmPrincipal::aoTick);
    connect(btnCampeonato, &QPushButton::clicked, this, &TfrmPrincipal::btnCampeonatoClick);
    connect(btnCategoria, &QPushButton::clicked, this, &TfrmPrincipal::btnCategoriaClick);
    connect(btnEvento, &QPushButton::clicked, this, &TfrmPrincipal::btnEventoClick);
    connect(btnPilotos, &QPushButton::clicked, this, &TfrmPrincipal::btnPilotosClick);
    connect(btnResultados, &QPushButton::clicked, this, &TfrmPrincipal::btnResultadosClick);
}

void TfrmPrincipal::closeEvent(QCloseEvent *event) {
    // Work in progress (a cycle waiting for the site, say) is stopped at
    // once, its post abandoned; the window closes as soon as it has ended.
    if (m_motorEncerrado) {
        // The log on disk before the window goes: at the end of the session Windows may end the
        // process as soon as the windows have closed.
        m_saida.echo().flush();
        event->accept();
        return;
    }
    m_motor.pedeFechamento();
    event->ignore();
}

void TfrmPrincipal::changeEvent(QEvent *event) {
    if (event->type() == QEvent::WindowStateChange)
        m_motor.defineGradesVisiveis(isMaximized());
    QWidget::changeEvent(event);
}

void TfrmPrincipal::aoEncerrarMotor() {
    m_motorEncerrado = true;
    close();
}

// ---- What the operator is shown ----

void TfrmPrincipal::registraLog(const QString &texto) {
    mlog->appendPlainText(m_saida.log(texto));
}

void TfrmPrincipal::defineStatus(const QString &texto) {
    // Centred when it fits; a longer line (a refusal with the site's words) is read from its start.
    const bool cabe =
        Panel1->fontMetrics().horizontalAdvance(texto) <= Panel1->contentsRect().width();
    Panel1->setAlignment(cabe ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    Panel1->setText(texto);
    m_saida.status(texto);
}

void TfrmPrincipal::registraDiagnostico(const QString &texto) {
    Memo1->appendPlainText(texto);
    m_saida.diagnostic(texto);
}

void TfrmPrincipal::mostraResposta(const QString &texto) {
    m_resposta = texto;
    if (!std::exchange(m_respostaAgendada, true))
        QMetaObject::invokeMethod(this, &TfrmPrincipal::carregaResposta, Qt::QueuedConnection);
}

void TfrmPrincipal::carregaResposta() {
    m_respostaAgendada = false;
    if (reResp->toPlainText() != m_resposta)
        reResp->setPlainText(m_resposta);
}

void TfrmPrincipal::limpaDiagnostico() {
    // Emptying an empty box costs as much as emptying a full one, and comes before every record.
    if (!Memo1->document()->isEmpty())
        Memo1->clear();
}

void TfrmPrincipal::mostraVerificacao(bool online, const QString &duracao) {
    Shape1->setColor(online ? Qt::green : Qt::red);
    if (online)
        Label2->setText(duracao);
}

void TfrmPrincipal::mostraInicioTabela(int total) {
    // The previous table's bar goes, also when this one has no record to walk.
    Gauge1->setProgress(0);
    Gauge1->setMaxValue(total);
}

void TfrmPrincipal::mostraRegistro(vak::Tabela tabela, int feitos, int total) {
    // Painted with the window's next picture (see PaintThrottle), not once per record.
    if (tabela == vak::Tabela::Resultado)
        pnlTopo->update();
    Gauge1->setMaxValue(total);
    Gauge1->setProgress(feitos);
}

void TfrmPrincipal::mostraPendentes(const vak::Pendentes &pendentes) {
    // The waiting apart from those the site refused (a refused record marked by hand since the
    // cycle's count is counted refused until the next).
    std::array<int, 5> aguardando{};
    for (std::size_t t = 0; t < aguardando.size(); ++t)
        aguardando[t] = std::max(0, pendentes.porTabela[t] - pendentes.recusados[t]);
    const auto comContagens = [](QString texto, const std::array<int, 5> &contagens) {
        for (const int n : contagens)
            texto = texto.arg(n);
        return texto;
    };
    const QString recusados =
        listaDeRecusados(pendentes.recusados, {"camp", "cat", "ev", "veic", "res"}, " ");
    const QString recusadosPorExtenso =
        listaDeRecusados(pendentes.recusados,
                         {"campeonato", "categorias", "evento", "veiculos", "resultados"}, ", ");
    const bool confirmou = pendentes.ultimoOk.isValid();
    const QString ultimoOk = confirmou ? m_regional.timeOfDay(pendentes.ultimoOk) : QString();
    StatusBar1Panel1->setText(
        comContagens("Pendentes: %1 camp %2 cat %3 ev %4 veic %5 res | ", aguardando) +
        (recusados.isEmpty() ? QString() : "recusados: " + recusados + " | ") + "ultimo ok " +
        (confirmou ? ultimoOk : QStringLiteral("--")));
    StatusBar1Panel1->setToolTip(
        comContagens("Ainda nao enviados ao site: %1 campeonato, %2 categorias, %3 evento, "
                     "%4 veiculos, %5 resultados.\n",
                     aguardando) +
        (recusadosPorExtenso.isEmpty() ? QString()
                                       : "Recusados pelo site, enviados de novo a cada ciclo "
                                         "(apos 3 recusas seguidas, a cada 5 minutos ou por "
                                         "Enviar; o que depende deles aguarda): " +
                                             recusadosPorExtenso + ".\n") +
        "Ultima confirmacao do site: " + (confirmou ? ultimoOk : QStringLiteral("nenhuma ainda")));
}

// ---- Start-up and the error handler ----

void TfrmPrincipal::ManipulaExcecoes(const QString &mensagem) {
    mostraErro(mensagem);
    throw vak::SilentAbort{};
}

void TfrmPrincipal::mostraErro(const QString &mensagem) {
    StatusBar1Panel0->setText(mensagem);
    habilitaTimer();
    registraLog(mensagem);
}

void TfrmPrincipal::habilitaTimer() {
    // Enabling a running timer changes nothing; a stopped one starts a full period.
    if (!tmrEnviar->isActive())
        tmrEnviar->start();
}

void TfrmPrincipal::FormCreate() {
    vak::setErrorHandler([this](const QString &mensagem) { ManipulaExcecoes(mensagem); });
    iniciaLogEmArquivo();
    m_semConfiguracao = verificaArquivoDeConfiguracao();
    m_iniciando = true;
    // Goes on in registraDescoberta(), with the connect step; the window shows meanwhile.
    ping();
}

void TfrmPrincipal::terminaInicio() {
    m_iniciando = false;
    emit inicioTerminado();
    // A first tick that came while discovery or the connect step was running is handled now.
    if (std::exchange(m_tickAdiado, false))
        QTimer::singleShot(0, this, &TfrmPrincipal::aoTick);
}

void TfrmPrincipal::iniciaLogEmArquivo() {
    for (const QString &texto : m_saida.startFile())
        registraLog(texto);
}

bool TfrmPrincipal::verificaArquivoDeConfiguracao() {
    const vak::SettingsFileState configuracao = vak::settingsFileState();
    if (configuracao.passwordExposed)
        registraLog("Aviso: " + configuracao.path +
                    " pode ser lido por outros usuarios (contem a senha); " +
                    vak::ownerOnlyAdvice());
    const bool semConfiguracao = !configuracao.exists && !configuracao.anyVariableSet;
    if (semConfiguracao)
        registraLog("Arquivo de configuracao nao encontrado: " + configuracao.path);
    return semConfiguracao;
}

void TfrmPrincipal::abreConfiguracoes() {
    if (!frmConfiguracoes) {
        frmConfiguracoes = new TfrmConfiguracoes(m_motor, servidorDescoberto, this);
        frmConfiguracoes->setAttribute(Qt::WA_DeleteOnClose);
        connect(frmConfiguracoes, &TfrmConfiguracoes::configuracoesGravadas, this,
                [this](const QString &caminho) {
                    registraLog("Configuracoes gravadas em " + caminho + "; enviando com elas");
                });
        // The operator sees at once whether the values work in the tool itself: a cycle, asked
        // for as "Enviar" asks (after the running one, if any), once the dialog has closed.
        connect(frmConfiguracoes, &TfrmConfiguracoes::configuracoesGravadas, this,
                &TfrmPrincipal::btnEnviarClick, Qt::QueuedConnection);
    }
    frmConfiguracoes->show();
    frmConfiguracoes->raise();
    frmConfiguracoes->activateWindow();
}

void TfrmPrincipal::ping() {
    servidorOn = "N";
    servidorDescoberto.clear();
    Label1->clear();
    m_motor.descobre(portaDescoberta, esperaDescobertaMs);
}

void TfrmPrincipal::registraDescoberta(const vak::ResultadoDescoberta &resultado) {
    // A socket error after an answer leaves that answer recorded.
    if (resultado.ultima) {
        hostServidor = resultado.ultima->texto;
        servidorDescoberto = resultado.ultima->remetente;
        servidorOn = "S";
    }
    const bool falhou = !resultado.erro.isEmpty();
    if (falhou)
        mostraErro(resultado.erro); // as the error handler shows it
    else if (servidorOn != "S")
        // Recorded as the network answered; the connect step decides which host the credentials
        // go to.
        registraLog("ServidorOFF");
    emit descobertaTerminada();
    if (!m_iniciando)
        return;
    // Without a settings file the dialog asks for them, after discovery so that it can offer the
    // server that answered.
    if (m_semConfiguracao)
        abreConfiguracoes();
    // An error in discovery skips the connect step: the first cycle connects.
    if (falhou)
        terminaInicio();
    else
        conectabanco();
}

void TfrmPrincipal::conectabanco() {
    // The answer to the discovery broadcast is unauthenticated: the database
    // host is always the configured one.
    hostServidor.clear();
    m_motor.pedeConexao();
}

void TfrmPrincipal::aoTick() {
    if (m_iniciando) {
        m_tickAdiado = true;
        return;
    }
    tmrEnviarTimer();
}

// ---- The site check, the transfers and the cycle: the engine's work ----

void TfrmPrincipal::checkconex() {
    m_motor.pedeVerificacao();
}

void TfrmPrincipal::btnCampeonatoClick() {
    m_motor.pedeTransferencia(vak::Tabela::Campeonato);
}

void TfrmPrincipal::btnCategoriaClick() {
    m_motor.pedeTransferencia(vak::Tabela::Categoria);
}

void TfrmPrincipal::btnEventoClick() {
    m_motor.pedeTransferencia(vak::Tabela::Evento);
}

void TfrmPrincipal::btnPilotosClick() {
    m_motor.pedeTransferencia(vak::Tabela::Veiculo);
}

void TfrmPrincipal::btnResultadosClick() {
    m_motor.pedeTransferencia(vak::Tabela::Resultado);
}

void TfrmPrincipal::btnEnviarClick() {
    m_motor.pedeCiclo();
}

void TfrmPrincipal::tmrEnviarTimer() {
    m_motor.pedeCicloDoTimer();
}

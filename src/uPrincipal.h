#pragma once

#include "base/operatorlog.h"
#include "base/regional.h"
#include "base/reportqueue.h"
#include "engine/motor.h"
#include "widgets/datasource.h"
#include "widgets/gauge.h"
#include "widgets/statuslight.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QWidget>

class TDM;
class TfrmConfiguracoes;

// The main window: the indicators the operator watches, the operator log and the error handler.
// Its handlers hand the work to the engine's front door (vak::Motor), whose workers run on
// threads of their own, and show what it reports; the window never waits for them.
class TfrmPrincipal : public QWidget {
    Q_OBJECT
public:
    // dm must outlive the window; it is moved to the engine's thread until the window goes.
    explicit TfrmPrincipal(TDM &dm, QWidget *parent = nullptr);
    // Closes the settings dialog (its test cancelled) before the front door ends the workers and
    // waits for their threads.
    ~TfrmPrincipal() override;

    // The error handler: the message in panel 0 and the log, the cycle timer running; then the
    // silent abort.
    void ManipulaExcecoes(const QString &mensagem);
    // Server discovery, started on its thread: the window goes on meanwhile. Its outcome is
    // recorded (and "ServidorOFF" logged, or its error handled) as it ends; descobertaTerminada()
    // follows.
    void ping();
    // The site check, asked of the engine.
    void checkconex();
    // The start-up: discovery, then, once it has ended without error, the connect step; both off
    // the window's thread, so the window shows and runs at once. inicioTerminado() follows.
    void FormCreate();
    void btnCampeonatoClick();
    void btnCategoriaClick();
    void btnEventoClick();
    void btnPilotosClick();
    void btnResultadosClick();
    void btnEnviarClick();
    void tmrEnviarTimer();
    // The connect step, asked of the engine: its error reaches the error handler by signal.
    void conectabanco();
    // Opens the settings dialog, or brings the open one to the front; never waits for it.
    void abreConfiguracoes();

    // Components, named as the operator's documentation names them.
    QWidget *pnlTopo;
    vak::StatusLight *Shape1;
    QLabel *Label1;
    QLabel *Label2;
    QPushButton *btnEnviar;
    QLabel *Image1;
    QPushButton *btnCampeonato;
    QPushButton *btnCategoria;
    QPushButton *btnEvento;
    QPushButton *btnPilotos;
    QPushButton *btnResultados;
    QPlainTextEdit *mlog;
    QPlainTextEdit *reResp;
    QPlainTextEdit *Memo1;
    vak::Gauge *Gauge1;
    QLabel *Panel1;
    QStatusBar *StatusBar1;
    QLabel *StatusBar1Panel0;
    QLabel *StatusBar1Panel1;
    QList<QTableView *> grades;
    QListWidget *lstVazia;
    QPlainTextEdit *mBD;
    QTimer *tmrEnviar;
    // "Configuracoes..." in the context menu, Ctrl+, from anywhere in the window.
    QAction *actConfiguracoes;
    // The settings dialog while it is open.
    QPointer<TfrmConfiguracoes> frmConfiguracoes;

    // What discovery found: "S" when a server answered, and its latest answer.
    QString servidorOn;
    QString hostServidor;
    // The address of the machine that answered discovery (where its datagram came from, not
    // what it says), kept for the settings dialog to offer.
    QString servidorDescoberto;

    // How long discovery waits for each answer, and the port it asks on.
    int esperaDescobertaMs = 5000;
    quint16 portaDescoberta = 3334;

    // The engine's front door: its workers and their threads end with the window.
    vak::Motor &motor() { return m_motor; }
    // Where the lines below go besides the window: standard error and the day's log file.
    vak::LogEcho &saida() { return m_saida.echo(); }

    // What the operator is shown: an operator log line (time of day, " : ", text), the status
    // line, an entry of the diagnostic log. Each is also written to standard error and to the
    // day's log file, by the operator log's writer (vak::OperatorLog).
    void registraLog(const QString &texto);
    void defineStatus(const QString &texto);
    void registraDiagnostico(const QString &texto);
    // The reply box's new content, loaded when the window next processes its events: a record's
    // check and upload empty and fill the box four times between two pictures, and loading a text
    // box is the costliest step a record takes in the window. Only the latest content is loaded,
    // and not at all when the box shows it already.
    void mostraResposta(const QString &texto);

signals:
    // The engine has ended a piece of work the window asked for (or the watch started).
    void trabalhoTerminado();
    // Discovery's outcome has been recorded.
    void descobertaTerminada();
    // The start-up has ended: discovery and the connect step, or discovery's error.
    void inicioTerminado();

protected:
    void closeEvent(QCloseEvent *event) override;
    // The grids come into view only when the window is maximized: only then are they fed.
    void changeEvent(QEvent *event) override;

private slots:
    void aoTick();

private:
    // The components, made and placed as the window's description gives them
    // (uPrincipalComponentes.cpp).
    void montaJanela();
    void montaTopo();
    void montaCorpo(QWidget *corpo);
    void ligaEventos();
    void ligaMotor();
    void registraDescoberta(const vak::ResultadoDescoberta &resultado);
    void mostraErro(const QString &mensagem);
    void habilitaTimer();
    void aoEncerrarMotor();
    void terminaInicio();
    void mostraVerificacao(bool online, const QString &duracao);
    void mostraInicioTabela(int total);
    void mostraRegistro(vak::Tabela tabela, int feitos, int total);
    void mostraPendentes(const vak::Pendentes &pendentes);
    void limpaDiagnostico();
    void carregaResposta();
    void iniciaLogEmArquivo();
    // Says what is wrong with the settings file; true when there are no settings at all.
    bool verificaArquivoDeConfiguracao();

    vak::Regional m_regional;
    vak::OperatorLog m_saida;
    // What the engine reports, applied here in order and in batches; it outlives the front door,
    // whose threads report until they have ended.
    vak::ReportQueue m_relatos;
    vak::Motor m_motor;
    bool m_motorEncerrado = false;
    QList<vak::DataSource *> m_fontes; // what the grids show, in vak::Tabela's order
    bool m_iniciando = false;
    bool m_semConfiguracao = false; // no settings file at start-up: the dialog asks for them
    bool m_tickAdiado = false;
    QString m_resposta;
    bool m_respostaAgendada = false;
};

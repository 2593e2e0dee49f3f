#pragma once

#include "platform/dataset.h"
#include "platform/discoverysocket.h"
#include "platform/formpost.h"
#include "platform/gauge.h"
#include "platform/regional.h"
#include "platform/statuslight.h"

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

// What one table transfer sends and what it says to the operator: the five
// transfers share one attempt and differ only in this.
struct TabelaWeb {
    vak::Dataset &dataset;
    const char *caminho;
    std::function<QList<QByteArray>()> formulario;
    std::function<QString()> inicio;
    QString sucesso;
    std::function<QString()> existe;
    QString jaEnviado;
    bool marcaQuandoExiste;
};

// The main window: indicators, operator log, error handler, the site link and
// the transfer engine.
class TfrmPrincipal : public QWidget {
    Q_OBJECT
public:
    explicit TfrmPrincipal(QWidget *parent = nullptr);

    void ManipulaExcecoes(const QString &mensagem);
    void ping();
    void checkconex();
    void FormCreate();
    void btnCampeonatoClick();
    void btnCategoriaClick();
    void btnEventoClick();
    void btnPilotosClick();
    void btnResultadosClick();
    void btnEnviarClick();
    void tmrEnviarTimer();
    void conectabanco();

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
    QTextEdit *reResp;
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
    vak::FormPost *IdHTTP;
    vak::DiscoverySocket *UDPClient;

    // Shared text fields of the site link and discovery.
    QString servidorOn;
    QString hostServidor;
    QString siteOn;
    QString urlBase;

    // How long discovery waits for each answer, and the port it asks on.
    int esperaDescobertaMs = 5000;
    quint16 portaDescoberta = 3334;

    // Operations the handlers use to speak to the operator.
    void registraLog(const QString &texto);
    void defineStatus(const QString &texto);
    void registraDiagnostico(const QString &texto);
    QString primeiraLinhaResposta() const;

    // A cycle or a table transfer is running.
    bool ocupado() const { return trabalhando; }

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void aoClicarEnviar();
    void aoTick();

private:
    void montaTopo();
    void montaCorpo(QWidget *corpo);
    void ligaEventos();

    // Runs a cycle or a transfer as the only work in progress.
    void executaSozinho(const std::function<void()> &trabalho);

    void habilitaTimer();
    void transfereTodos(const TabelaWeb &tabela);
    void tentaEnviar(const TabelaWeb &tabela);
    void marcaEnviado(vak::Dataset &dataset);
    void mostraResposta(const QByteArray &corpo);
    bool temPendente(vak::Dataset &dataset);

    QList<QByteArray> formCampeonato() const;
    QList<QByteArray> formCategoria() const;
    QList<QByteArray> formEvento() const;
    QList<QByteArray> formVeiculo() const;
    QList<QByteArray> formResultado() const;

    TabelaWeb tabelaCampeonato() const;
    TabelaWeb tabelaCategoria() const;
    TabelaWeb tabelaEvento() const;
    TabelaWeb tabelaVeiculo() const;
    TabelaWeb tabelaResultado() const;

    vak::Regional regional;
    bool trabalhando = false;
    bool cicloPedido = false;
    bool iniciando = false;
    bool tickAdiado = false;
    bool fecharAoTerminar = false;
};

#pragma once

#include "base/datasetsnapshot.h"
#include "base/dbsettings.h"
#include "base/settingsowner.h"
#include "base/tabela.h"
#include "engine/relatos.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

class TDM;

namespace vak {

class Descoberta;
class TesteDeConfiguracao;
class Transferencia;
class Vigia;

// ---- The words the front door speaks in, besides those of base/ ----

// What one discovery came to.
struct ResultadoDescoberta {
    // The latest answer: what its datagram says, as Windows-1252 text, and the address it came
    // from.
    struct Resposta {
        QString texto;
        QString remetente;
    };
    std::optional<Resposta> ultima; // none when nothing answered
    QString erro; // the socket failure that ended it, as the operator reads it; empty when none
};

// The data module of the program's run, for its entry, which holds it for the whole run and
// hands it to the window: created on the calling thread with its stored settings, nothing
// connected.
class ModuloDeDados {
public:
    ModuloDeDados();
    ~ModuloDeDados();
    ModuloDeDados(const ModuloDeDados &) = delete;
    ModuloDeDados &operator=(const ModuloDeDados &) = delete;

    TDM &dm() { return *m_dm; }

private:
    std::unique_ptr<TDM> m_dm;
};

// The engine's front door, and the window's only way to it: it builds the transfer engine (on
// its own thread, with the data module), the watch on the database and server discovery (each
// on a thread of its own), connects them to each other, and ends them. Each of them, and the
// settings dialog's test, is a worker of one shape (vak::Job: start, kill, result). The window asks
// for work through the requests below, which return at once, and shows what the engine reports
// (relatos(), on the engine's thread) and what the front door's own signals report (on this
// object's thread).
class Motor : public QObject {
    Q_OBJECT
public:
    // dm must outlive the front door; it lives on the engine's thread until the engine has ended
    // and goes back to the calling thread then. The threads start at once.
    explicit Motor(TDM &dm, QObject *parent = nullptr);
    // Kills discovery, the engine's work (as a close does) and the watch at once, then waits for
    // their threads.
    ~Motor() override;

    // ---- The engine's work: each runs as the only work in progress ----

    // "Enviar": a cycle now, or once the running work has ended (several presses meanwhile: one).
    void pedeCiclo();
    // A tick of the cycle timer; nothing while other work runs (the timer ticks again).
    void pedeCicloDoTimer();
    // A per-table button; nothing while other work runs.
    void pedeTransferencia(Tabela tabela);
    // The connect step of the start-up.
    void pedeConexao();
    // The site check on its own.
    void pedeVerificacao();
    // The end of the run: nothing starts any more, the post in flight is abandoned at once (its
    // record stays pending) and the running work ends at its next step, the status line saying
    // "Encerrando..."; the watch's look that waits ends at once and no other reaches the server;
    // encerrado() follows once nothing runs.
    void pedeFechamento();
    // Whether the grids are on screen. While they are, gradeAlterada() gives what they show at
    // once and after each piece of work that changed it; while they are not, nothing is copied.
    void defineGradesVisiveis(bool visiveis);

    // ---- Server discovery ----

    // Broadcasts "PING" on `porta` and waits up to `esperaMs` for each answer, on discovery's
    // thread; descobertaTerminada() follows.
    void descobre(quint16 porta, int esperaMs);

    // ---- The settings dialog's tests, one at a time, each on a thread of its own ----

    // Connects to the database with `banco`, then disconnects. testeConcluido() says whether it
    // connected, or the error's message.
    void testaBanco(const DbSettings &banco);
    // The site check the transfers make, at `urlBase`, with these limits in milliseconds.
    // testeConcluido() says whether the site answered, with the first line of its reply as the
    // reply box shows it, or the error's message; both bounded as the operator is shown them.
    void testaSite(const QString &urlBase, int leituraMs, int envioMs);
    // From a test's start until its outcome has been reported. A test asked meanwhile is ignored.
    bool testando() const;
    // Ends the test that runs (its connect or post ends within one slice of its wait) without
    // waiting for it: its thread ends by itself, and its outcome is not reported.
    void cancelaTeste();

    // The run's settings as the engine and the watch read them: the settings dialog loads and
    // saves through it, so that they hear of a saved change at once.
    SettingsOwner &configuracao() { return m_configuracao; }

    // What the engine reports, each declared once there: subscribe to it for the run (the engine
    // lives until this object ends).
    const RelatosDoMotor &relatos() const;

    // The watch on the database, for the tests that follow its looks: it lives on its own thread.
    Vigia &vigia() { return *m_vigia; }

signals:
    // ---- The front door's own reports, on this object's thread ----

    void descobertaTerminada(const vak::ResultadoDescoberta &resultado);
    // The first look of the watch that failed after one that worked (or the very first), with
    // the message; the first that worked after one that failed.
    void vigiaSemResposta(const QString &mensagem);
    void vigiaRespondendo();
    void testeConcluido(bool ok, const QString &texto);

private:
    void montaMotor(TDM &dm);
    void montaVigia();
    void montaDescoberta();

    // The settings as last read or saved; the watch follows their changes.
    SettingsOwner m_configuracao;
    QThread m_linhaMotor;
    Transferencia *m_transferencia; // deleted on its thread as that ends: requests only
    QThread m_linhaVigia;
    Vigia *m_vigia; // deleted on its thread as that ends
    QThread m_linhaDescoberta;
    Descoberta *m_descoberta; // deleted on its thread as that ends
    std::optional<ResultadoDescoberta::Resposta> m_ultimaResposta; // of the discovery that runs
    std::unique_ptr<TesteDeConfiguracao> m_teste;
};

} // namespace vak

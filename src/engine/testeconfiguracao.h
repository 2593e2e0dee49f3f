#pragma once

#include "base/dbsettings.h"
#include "base/job.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>

namespace vak {

// The settings dialog's tests of the values typed: a connect to the database, and the site check
// the transfers make. Each runs on a thread of its own, never the caller's, so the window goes on
// processing its events while the database or the site keeps it waiting; its outcome comes back
// by result() (vak::Job), queued to the thread this object lives on. One test at a time. The
// front door (engine/motor.h) holds the one the dialog uses.
class TesteDeConfiguracao : public Job {
    Q_OBJECT
public:
    explicit TesteDeConfiguracao(QObject *parent = nullptr);
    // cancela()
    ~TesteDeConfiguracao() override;

    // Connects to the database with `banco`, then disconnects. Result: the error's kind and
    // message when it did not connect.
    void testaBanco(const DbSettings &banco);
    // Posts the site check to `urlBase` with these limits in milliseconds. Result: the site's reply
    // as a person reads it (respostaLegivel), or the error's kind and message, both bounded as the
    // operator is shown what the site says (trechoDoSite).
    void testaSite(const QString &urlBase, int leituraMs, int envioMs);
    // From a test's start until its result has been reported. A test asked meanwhile is ignored.
    bool testando() const { return m_linha != nullptr; }
    // From any thread: the test that runs ends within one slice of its wait (its connect or
    // post), and its result is not reported.
    void kill() override;
    // On this object's thread: kill(), without waiting for the test: its thread ends by itself
    // and is deleted then. The next test may start at once.
    void cancela();

private:
    // What a test's thread shares with this object, and keeps when this object is done with it.
    struct Estado {
        JobResult resultado; // written by the test's thread before it ends
        std::mutex mutex;
        std::function<void()> cancelamento; // under mutex
        bool cancelado = false;             // under mutex

        // While a test runs: how to end what it waits for. Called at once when the cancel came
        // first.
        void defineCancelamento(std::function<void()> novo);
        void cancela();
    };
    // Runs `teste` on a new thread; `teste` registers how to cancel what it waits for.
    void inicia(std::function<JobResult(Estado &estado)> teste);
    // The test's thread, left to end by itself and be deleted then.
    static void solta(QThread *linha);

    QThread *m_linha = nullptr;       // of the test that runs
    std::shared_ptr<Estado> m_estado; // of the test that runs, under m_mutexEstado
    mutable std::mutex m_mutexEstado;
};

} // namespace vak

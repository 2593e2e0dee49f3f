#pragma once

#include "base/dbsettings.h"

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
// by testeConcluido(), queued to the thread this object lives on. One test at a time.
class TesteDeConfiguracao : public QObject {
    Q_OBJECT
public:
    explicit TesteDeConfiguracao(QObject *parent = nullptr);
    // Cancels the test that runs (its connect or post ends within one slice of its wait) without
    // waiting for it: its thread ends by itself, and its outcome is not reported.
    ~TesteDeConfiguracao() override;

    // Connects to the database with `banco`, then disconnects. Outcome: whether it connected,
    // and the error's message when it did not.
    void testaBanco(const DbSettings &banco);
    // Posts the site check to `urlBase` with these limits in milliseconds. Outcome: whether the
    // site answered, and its reply as the reply box shows it, or the error's message.
    void testaSite(const QString &urlBase, int leituraMs, int envioMs);
    // From a test's start until its outcome has been reported. A test asked meanwhile is ignored.
    bool testando() const { return m_linha != nullptr; }

signals:
    void testeConcluido(bool ok, const QString &texto);

private:
    struct Desfecho {
        bool ok = false;
        QString texto;
    };
    // What a test's thread shares with this object, and keeps when this object goes first.
    struct Estado {
        Desfecho desfecho; // written by the test's thread before it ends
        std::mutex mutex;
        std::function<void()> cancelamento; // under mutex
        bool cancelado = false;             // under mutex

        // While a test runs: how to end what it waits for. Called at once when the cancel came
        // first.
        void defineCancelamento(std::function<void()> novo);
        void cancela();
    };
    // Runs `teste` on a new thread; `teste` registers how to cancel what it waits for.
    void inicia(std::function<Desfecho(Estado &estado)> teste);
    void aoTerminar();

    std::unique_ptr<QThread> m_linha;
    std::shared_ptr<Estado> m_estado;
};

} // namespace vak

#pragma once

#include "base/dbsettings.h"
#include "base/job.h"
#include "base/settingsowner.h"
#include "db/dbconnection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>

namespace vak {

// What one look at the open event's scope found, per table in the cycle's order (championship,
// categories, event, vehicles, results; the event is never listed: every cycle sends it).
struct PendentesVistos {
    // The records a cycle would send that were not pending with the same mark at the previous
    // look: a new result, a result corrected to "A", a vehicle set back to pending. At the first
    // look, every one (before the first site check the engine starts nothing for them).
    std::array<QList<qint32>, 5> novos;
    // How many records a cycle would send; the event's count is -1 (not looked at).
    std::array<int, 5> pendentes{};
    // When the statement was sent: what the site confirmed after it may be listed as still new.
    std::chrono::steady_clock::time_point lidoEm;
    // When its result had been read whole: a cycle that began after it reads every record listed.
    std::chrono::steady_clock::time_point respondidoEm;

    bool temNovo() const;
};

// The watch on the timing system's database: every interval it asks, on a connection of its own,
// whether the open event's scope holds a record a cycle would send that it did not hold before.
// It lives on a thread of its own (moveToThread) and talks only through its queued slots and
// signals, so a slow or absent server never holds up the window or the engine.
//
// To cost the server nearly nothing while nothing happens, each tick first reads InnoDB's log
// sequence number (SHOW GLOBAL STATUS, no privilege needed), which moves with every change and
// every commit of an InnoDB table's rows; the scoped statement runs only when it moved since the
// tick before, and once more on the tick after (a commit moves it just before its rows become
// visible). A server that does not report it, and a scope with a table of another engine (whose
// changes do not move it), get the scoped statement on every tick. Which engines the tables have
// is read on a new connection and whenever the position moved (a change of engine moves it).
//
// A worker (vak::Job): start() begins watching as the settings say, kill() ends a look that waits
// for the server, and result() reports a change in how the looks end: the first that failed after
// one that worked (or the very first), with its error, and the first that worked after one that
// failed, without one.
class Vigia : public Job {
    Q_OBJECT
public:
    explicit Vigia(QObject *parent = nullptr);

    // Watches `banco` every `intervaloMs` from now on; 0 stops watching and forgets what was
    // pending. A changed login reconnects; the same settings again change nothing.
    void configura(const vak::DbSettings &banco, int intervaloMs);
    // Follows the database's settings and the watch's interval as `configuracao` reads them
    // (configura() at each change); it must outlive this object.
    void start(const SettingsOwner &configuracao);
    // One tick, as the interval gives them.
    void olha();
    // While the engine works, what a look finds waits for that work's end, and a cycle reads the
    // records itself: the ticks read nothing meanwhile (a backlog's cycle would have the whole
    // scope read twice a second for nothing), and one that was left out looks at once when the
    // work has ended.
    void suspende();
    void retoma();
    // From any thread, once the run is ending: a look waiting for the server ends at once, and no
    // later look reaches it (a tick, or the look left out while the engine worked); none of them
    // reports.
    void kill() override;

signals:
    // After each tick that ran the scoped statement.
    void pendentesVistos(const vak::PendentesVistos &vistos);

private:
    // Innodb_lsn_current, empty when the server does not report it.
    QByteArray posicaoDoLog();
    // Whether a table the scoped statement reads is not InnoDB (or not a table).
    bool foraDoLog();
    PendentesVistos lePendentes();

    // A record's mark as the watch keeps it, without a heap block per record: the mark's bytes
    // with their length when they fit (the timing system's marks are one character), else a hash
    // of them; NULL apart from every text.
    using Marca = quint64;
    static Marca marcaDe(const char *bytes, unsigned long tamanho);
    // A pending record at the latest look that saw it.
    struct Pendente {
        Marca marca = 0;
        quint32 olhada = 0; // 0: not seen yet
    };

    DbConnection m_banco;
    QTimer m_timer;
    QByteArray m_posicao;
    bool m_mudouAntes = false;
    bool m_foraDoLog = false; // as read at the latest move of the position
    bool m_falhando = false;
    bool m_suspensa = false;
    bool m_olhaAoRetomar = false;          // a tick came while suspended
    std::atomic<bool> m_encerrada = false; // set by kill(), from any thread
    // Per table: CODIGO -> the records pending at the latest look, updated in place as the next
    // look reads its rows (a cycle's backlog can be ten thousand of them). Emptied when a look
    // fails halfway: the next lists every pending record as new, as the first does.
    std::array<QHash<qint32, Pendente>, 5> m_pendentes;
    quint32 m_olhada = 0; // the latest look's number
};

} // namespace vak

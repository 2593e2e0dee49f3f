#pragma once

#include "base/datasetsnapshot.h"
#include "base/job.h"
#include "base/tabela.h"

#include <QObject>
#include <QString>

namespace vak {

// What the transfer engine reports, each report declared here once. The engine (vak::Transferencia)
// emits them; the window subscribes to them through the front door (vak::Motor::relatos()), the
// watch to the work's start and end. A new report is a signal here, its emission in the engine and
// its subscriber in the window.
//
// All are emitted on the engine's thread, in the order the work made them: connect them queued
// (the default across threads) or through a vak::ReportQueue. result() (vak::Job) follows each
// piece of work asked for, with what escaped it; trabalhoTerminado() follows that.
class RelatosDoMotor : public Job {
    Q_OBJECT
public:
    using Job::Job;

signals:
    // An operator log line's text (without its time of day).
    void logAdicionado(const QString &texto);
    void statusAlterado(const QString &texto);
    void diagnosticoAdicionado(const QString &texto);
    void diagnosticoLimpo();
    // The reply box's new content; empty clears it.
    void respostaAlterada(const QString &texto);
    // Whether the site answered the latest post, a check or an upload; `duracao` is how long
    // that post took when it did.
    void siteVerificado(bool online, const QString &duracao);
    // Before the records of a table transfer: none of `total` done yet (0 of 0 for an empty table).
    void tabelaIniciada(int total);
    // Before each record of a table transfer.
    void registroIniciado(vak::Tabela tabela, int feitos, int total);
    // The run has ended: a close was asked for and nothing runs (nor will).
    void encerrado();
    // The cycle timer: stop it; start it for a full period unless it runs; give it this period
    // unless it has it already (only the first tick changes it).
    void timerParado();
    void timerHabilitado();
    void periodoDoTimer(int ms);
    // What a grid shows of a table's dataset, after the work that changed it.
    void gradeAlterada(vak::Tabela tabela, const vak::DatasetSnapshot &instantaneo);
    // After each cycle that reached its stages, after each record the site confirmed, and when
    // the watch counted anew between cycles.
    void pendentesAlterados(const vak::Pendentes &pendentes);
    // A piece of work asked for (or that the watch started) begins; result() then
    // trabalhoTerminado() follow, whatever its outcome (result() not when it failed once a close
    // was asked for).
    void trabalhoIniciado();
    void trabalhoTerminado();
};

} // namespace vak

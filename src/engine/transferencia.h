#pragma once

#include "base/datasetsnapshot.h"
#include "base/regional.h"
#include "base/settings.h"
#include "base/settingsowner.h"
#include "dados/tabelas.h"
#include "engine/conferenciadavigia.h"
#include "engine/estadodosite.h"
#include "engine/formularios.h"
#include "engine/grades.h"
#include "engine/pedidos.h"
#include "engine/recusas.h"
#include "engine/relatos.h"
#include "engine/vigia.h"
#include "net/formpost.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTime>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class TDM;

namespace vak {

struct DesfechoDaMarca;

// The transfer engine: the site check, the upload of one record, the transfer of a table, the
// cycle over the five tables and the requests that start them. It reads the data module and
// posts to the site; it tells what the operator should see through the reports it emits
// (vak::RelatosDoMotor, where each is declared) and reads no widget.
//
// It lives on a worker thread of its own with the data module, for the whole run (moveToThread):
// the requests below may be called from any thread and return at once; the work runs on the
// engine's thread, one piece at a time, and everything it reports reaches the window through
// queued signals. The cycle timer is the window's: the engine asks for it to stop, to start and
// to change its period by signal.
//
// Errors the operator must see as failures of the work (the database, a settings file that
// cannot be read) escape the operations below as vak::Error; the site's failures are caught
// where the record stays pending and reported as diagnostic entries. A request's work reports
// what escapes it through result(), so nothing escapes into the event loop. A close is no error:
// the work looks for it at each step and returns, and what fails once it was asked for is not
// reported.
//
// It is a worker (vak::Job): the requests below start its work, kill() ends the run, and result()
// follows each piece of work asked for, with what escaped it.
class Transferencia : public RelatosDoMotor {
    Q_OBJECT
public:
    // dm must outlive the engine and live on the engine's thread; the engine reads the settings
    // through `configuracao`, which must outlive it too.
    Transferencia(TDM &dm, SettingsOwner &configuracao, QObject *parent = nullptr);

    // ---- Requests, from any thread: each runs its work as the only work in progress ----

    // "Enviar": a cycle now, or once the running work has ended (several presses meanwhile: one).
    void pedeCiclo();
    // A tick of the cycle timer; nothing while other work runs (the timer ticks again).
    void pedeCicloDoTimer();
    // A per-table button; nothing while other work runs.
    void pedeTransferencia(Tabela tabela);
    // The connect step of the start-up.
    void pedeConexao();
    // The site check on its own, as a request.
    void pedeVerificacao();
    // The end of the run: nothing starts any more, the post in flight is abandoned at once (its
    // record stays pending, nothing is marked) and the running work ends at its next step, the
    // status line saying "Encerrando..."; encerrado() follows once nothing runs.
    void kill() override;
    bool ocupado() const { return m_ocupado; }
    // Whether the grids are on screen. While they are, gradeAlterada() gives what they show at
    // once and after each piece of work that changed it; while they are not, nothing is copied.
    void defineGradesVisiveis(bool visiveis);
    // How often the site's name was looked up: on the engine's thread, or after its work ended.
    int consultasDeNome() const { return m_http.lookups(); }

    // What the database watch saw (a queued slot). New records start a cycle at once ("Novo
    // registro pendente") when nothing runs and the latest post reached the site; seen while
    // other work ran, they start one as soon as it has ended, unless that work confirmed them
    // all or a cycle has begun since the look was answered (that cycle read them after the watch
    // did; what it left pending, the timer retries). While the site is off the watch starts
    // nothing: the timer retries. Between cycles the counts are shown.
    void pendentesVistos(const vak::PendentesVistos &vistos);

    // ---- The operations, on the engine's thread ----

    // The operator's cycle ("Enviar"): reconnects, stops the timer, sends the five tables in
    // order and ends at the first that is still pending after its transfer (with the silent
    // abort); enables the timer. A record the site refused, and one whose form names a record the
    // site refused and lacks, do not hold the cycle: they go again in the next, and what does not
    // depend on them goes on. A record refused three times in a row goes at most every five
    // minutes in the other cycles; in this one, at once. The site is checked once, before the
    // cycle's first post, and again before the next post after one that failed: a post the site
    // answered, a server error on one record included, is proof enough for the next. The cycle
    // ends at its stage when the site fails as a whole (three server errors in a row, none
    // taken between; a wait the site asked for), and without "Finalizou" when the site took
    // nothing and refused what it was sent.
    void ciclo();
    // The timer's cycle: sets the period to 30 s on the first tick, then runs a cycle.
    void cicloDoTimer();
    // The watch's cycle: the timer keeps its period. When the previous cycle's latest post reached
    // the site at the same address, it needs no check of its own; and it does not post the event
    // again while the event row is marked "S" and the site confirmed this very row earlier in the
    // run (the timer's and the operator's cycles still post it).
    void cicloDaVigia();
    // Sends the records of one table that the site lacks, as its button does, with the settings
    // read when the current cycle or standalone transfer started; a record whose form names one
    // the site refused in this run and lacks waits for it.
    void transfere(Tabela tabela);
    // Reads the settings, connects to the database and scopes the datasets to the open event.
    void conectabanco();
    // The site check on its own, with the settings read now: decides siteOn.
    void checkconex();

private:
    void pede(FilaDePedidos::Pedido pedido);
    // On the engine's thread: runs the most urgent request waiting, or reports the end of the run.
    void atendePedidos();
    void executaSozinho(const std::function<void()> &trabalho);
    void habilitaTimer();
    // Sends what the grids show of the datasets the work changed.
    void mostraGrades();
    // After work has ended: the cycle the watch asked for meanwhile, when the site is on.
    void pedeCicloDaVigia();
    void leConfiguracao();
    void verificaSite();
    void transfereLinhaAtual(const TabelaWeb &tabela);
    void transfereTodos(const TabelaWeb &tabela);
    // Checks the site and uploads the current record; true when the site confirmed it holds this
    // version. The site's failures are diagnostic entries and the record stays pending. The check
    // runs only when no post of this work has proved the site yet, or the latest failed. A reply
    // that is neither word, or a server error, is the site's refusal: the record stays pending
    // (see recusado() and erroDoSite()). A post given up because the link dropped while its
    // answer was awaited goes again once, unless `depoisDaQueda` (it is that second try).
    bool tentaEnviar(const TabelaWeb &tabela, bool depoisDaQueda = false);
    // The site refused the current record with `palavras` (as the operator reads them): the
    // status line says which record and the site's words, the operator log too when the record
    // was not refused before or the words changed, and from its third refusal in a row on when
    // it goes next; while the site lacks the record, what names it waits.
    void recusado(const TabelaWeb &tabela, const QString &palavras);
    // An HTTP error reply to the current record's upload: a server error is its refusal, unless
    // it is the third in a row, none taken between (the site fails as a whole: those refusals are
    // withdrawn and the work ends); a wait the site asks for ends the work too.
    void erroDoSite(const TabelaWeb &tabela, const PostError &erro);
    // The Retry-After of `erro` granted: the log says until when nothing goes to the site.
    void aguardaOSite(const PostError &erro);
    // An HTTP error reply as the operator reads it (textoDoErroDoSite), the organiser's control
    // value left out.
    QString palavrasDoErro(const PostError &erro) const;
    // Throws when the site asked for a wait that has not ended: no request goes to it, and the
    // work ends.
    void respeitaEsperaDoSite();
    // The site serves nothing: the light turns red and the next post goes after a check.
    void siteNaoServe();
    // Whether the current record, refused three times in a row, waits for its turn (never in the
    // operator's work): the status line says when it goes.
    bool aguardaSuaVez(const TabelaWeb &tabela);
    // The time of day `daqui` from now, as the log shows it.
    QString horaDaqui(std::chrono::steady_clock::duration daqui) const;
    // The site took the current record: the log says so when it had refused it.
    void aceito(const TabelaWeb &tabela);
    // Whether the current record's form names a record the site refused and lacks: it waits.
    bool aguardaRecusado(const TabelaWeb &tabela) const;
    // The current record, as the operator reads it named.
    Registro registroAtual(const TabelaWeb &tabela) const;
    QString nomeDoRegistro(const TabelaWeb &tabela) const;
    // Tells the window the refused records' counts.
    void mostraRecusados();
    // "existe" to an insert of a table that takes changes: the site holds some version of the
    // record, perhaps an older one. Marks the current row "A" while it holds what was read, then
    // uploads it again, now as a change; true when the site confirmed that.
    bool reenviaComoAlteracao(const TabelaWeb &tabela);
    // Posts a form to the site. The status light and its time follow the post: green with the
    // post's duration when the site answered, red when it did not (thrown on).
    QByteArray posta(const QString &url, const QList<QByteArray> &formulario);
    // What the site state and the status light take from a post (a check or an upload) that the
    // site answered or did not, begun at `inicio`.
    void registraPost(bool respondeu, const QElapsedTimer &inicio);
    // The cycle proper, of the timer or the operator, or one the watch started.
    enum class Ciclo { DoOperador, DoTimer, DaVigia };
    void executaCiclo(Ciclo ciclo);
    // The time limits of the site's posts, from the settings read for this work.
    void aplicaLimitesDoSite();
    // The event as it would be posted now: its address and form.
    struct EnvioDoEvento {
        QString url;
        QList<QByteArray> formulario;
        bool operator==(const EnvioDoEvento &) const = default;
    };
    // None when the form cannot be built: the attempt that follows says why.
    std::optional<EnvioDoEvento> envioDoEvento(const TabelaWeb &tabela) const;

    // Stores the current row's mark behind (TDM::marcaAtras): the next record is checked and
    // uploaded meanwhile (the store takes most of a record's time). The previous record's mark
    // is finished first. When the store cannot start, a diagnostic entry says so and the row stays
    // in edit.
    void marcaEnviadoAtras(const TabelaWeb &tabela);
    // The same for a lone record, finished at once; a failed store is a diagnostic entry and the
    // record stays pending.
    void marcaEnviado(const TabelaWeb &tabela);
    // Finishes the mark running behind, if any, and decides from what it came to: counts it, or
    // says why the record stays pending. A failed store is thrown on, after its diagnostic entry:
    // it ends the transfer as a store that fails on the spot does at the next move.
    void concluiMarca();
    QString mudouNoBanco(const DesfechoDaMarca &desfecho) const;
    void contaConfirmado(const DesfechoDaMarca &desfecho);
    // A diagnostic entry, unless a close was asked for: the work then ends at its next step,
    // where it looks at m_encerrando, with nothing said.
    void relataFalha(const QString &mensagem);
    // Counts anew what the site lacks, at the start and the end of a cycle; refusals of records
    // no longer pending are forgotten.
    void contaPendentes();
    QString mensagem(const TabelaWeb &tabela, const char *texto, const char *coluna) const;

    TDM &m_dm;
    SettingsOwner &m_leitor;
    Regional m_regional;
    Formularios m_formularios;
    FormPost m_http;

    ToolSettings m_configuracao;
    QString m_erroConfiguracao; // why the settings could not be read, empty when they could
    EstadoDoSite m_site;
    bool m_cicloDaVigia = false;     // the running work is a cycle the watch started
    bool m_pedidoDoOperador = false; // the running work is the operator's: Enviar or a button
    bool m_siteFalhou = false;       // the site failed as a whole: the running work ends
    // The event as the site last confirmed it in this run; none before, and after a post of it
    // that the site did not confirm.
    std::optional<EnvioDoEvento> m_eventoNoSite;

    ConferenciaDaVigia m_conferencia;
    RecusasDoSite m_recusas; // for the run
    RespostasDoSite m_respostas;
    FilaDePedidos m_pedidos;
    std::atomic<bool> m_ocupado{false};
    std::atomic<bool> m_encerrando{false};
    bool m_encerrado = false;
    InstantaneosDasGrades m_grades;
};

} // namespace vak

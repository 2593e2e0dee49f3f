#pragma once

#include "base/regional.h"
#include "base/settings.h"
#include "base/settingsowner.h"
#include "dados/tabelas.h"
#include "engine/conferenciadavigia.h"
#include "engine/despacho.h"
#include "engine/formularios.h"
#include "engine/grades.h"
#include "engine/marcas.h"
#include "engine/pedidos.h"
#include "engine/recusados.h"
#include "engine/relatos.h"
#include "engine/site.h"
#include "engine/vigia.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <optional>

class TDM;

namespace vak {

// The transfer engine: the upload of one record, the transfer of a table and the cycle over the
// five tables, with the request dispatch (Despacho), the site (Site), the refusals (Recusados) and
// the marks (MarcasDoEnvio) each in a room of its own. It reads the records from the data module
// as values and posts them to the site; it tells what the operator should see through the reports
// it emits (vak::RelatosDoMotor, where each is declared) and reads no widget.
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
    bool ocupado() const { return m_despacho.ocupado(); }
    // Whether the grids are on screen. While they are, gradeAlterada() gives what they show at
    // once and after each piece of work that changed it; while they are not, nothing is copied.
    void defineGradesVisiveis(bool visiveis);
    // How often the site's name was looked up: on the engine's thread, or after its work ended.
    int consultasDeNome() const { return m_site.consultasDeNome(); }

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
    // On the engine's thread: runs the work of a request the dispatch serves.
    void atende(const FilaDePedidos::Proximo &proximo);
    // Runs `trabalho` as the only work in progress (Despacho::executa), what escapes it reported
    // by result().
    void executaSozinho(const std::function<void()> &trabalho);
    void habilitaTimer();
    // Sends what the grids show of the datasets the work changed.
    void mostraGrades();
    // After work has ended: the cycle the watch asked for meanwhile, when the site is on.
    void pedeCicloDaVigia();
    void leConfiguracao();
    void transfereLinhaAtual(const TabelaWeb &tabela);
    void transfereTodos(const TabelaWeb &tabela);
    // What one attempt at a record is, and what it came to: the next attempt, or the end.
    enum class Tentativa {
        Nova,          // the record as read
        Alteracao,     // "existe" to an insert of a table that takes changes: again as a change
        DepoisDaQueda, // the link dropped while the answer was awaited: again, once
        Confirmada,    // the site holds this version
        Recusada,      // the site refused it: it stays pending (recusado())
        Pendente,      // the post failed, or the site is off: it stays pending
    };
    // One record on its way to the site: the record as it goes (a change once "A" is stored),
    // its attempt, and after a drop, what the post given up came to.
    struct Envio {
        RegistroLido registro;
        Tentativa tentativa = Tentativa::Nova;
        std::optional<PostPool::Outcome> abandonado;
    };
    // Uploads the records `proximo` gives, until it gives none, up to the site's connections at
    // once; each record attempt after attempt, until the site confirmed it holds this version
    // (handed to `confirmado` as its reply comes, while the posts after it fly) or it stays
    // pending. The site is checked only while nothing is in flight. A post given up because the
    // link dropped while its answer was awaited goes again once, after the site had the time to
    // finish the first; "existe" to an insert of a table that takes changes stores "A" (the
    // value then reads it) and the record goes again as a change. What the posts came to is
    // taken in the order the site answers. A close or the site's failure as a whole ends it once
    // the posts in flight have ended; what escapes (the database) ends them first.
    void envia(const std::function<std::optional<RegistroLido>()> &proximo,
               const std::function<void(RegistroLido &registro)> &confirmado);
    // A lone record: true when the site confirmed it (the value as the site holds it).
    bool envia(RegistroLido &registro);
    // Starts the post of an attempt, after the check when no post of this work has proved the
    // site yet, or the latest failed (only while nothing is in flight), and after the site
    // could have answered the post a drop gave up. Nothing starts when the check fails or the
    // form cannot be built: the record stays pending, the check or a diagnostic entry says why.
    void inicia(Envio envio);
    // What an attempt's post came to: the attempt that follows. A reply that is neither word, or
    // a server error, is the site's refusal (see Recusados and erroDoSite()).
    Tentativa conclui(const RegistroLido &registro, Tentativa tentativa,
                      const PostPool::Outcome &resposta);
    // An HTTP error reply to the record's upload: a server error is its refusal, unless it is
    // the third in a row, none taken between (the site fails as a whole: those refusals are
    // withdrawn and the work ends); a wait the site asks for ends the work too.
    void erroDoSite(const RegistroLido &registro, const PostError &erro);
    // The cycle proper, of the timer or the operator, or one the watch started.
    enum class Ciclo { DoOperador, DoTimer, DaVigia };
    void executaCiclo(Ciclo ciclo);
    // The event as it would be posted now: its address and form.
    struct EnvioDoEvento {
        QString url;
        QList<QByteArray> formulario;
        bool operator==(const EnvioDoEvento &) const = default;
    };
    // None when the form cannot be built: the attempt that follows says why.
    std::optional<EnvioDoEvento> envioDoEvento(const RegistroLido &registro) const;

    // A diagnostic entry, unless a close was asked for: the work then ends at its next step,
    // where it looks at the close, with nothing said.
    void relataFalha(const QString &mensagem);
    // Counts anew what the site lacks, at the start and the end of a cycle; refusals of records
    // no longer pending are forgotten.
    void contaPendentes();
    // A status text and the column it appends (RegistroLido), as the operator reads them.
    static QString mensagem(const char *texto, const QByteArray &coluna);

    TDM &m_dm;
    SettingsOwner &m_leitor;
    Regional m_regional;
    Formularios m_formularios;
    Despacho m_despacho;
    Site m_site;

    ToolSettings m_configuracao;
    QString m_erroConfiguracao;      // why the settings could not be read, empty when they could
    bool m_cicloDaVigia = false;     // the running work is a cycle the watch started
    bool m_pedidoDoOperador = false; // the running work is the operator's: Enviar or a button
    // The event as the site last confirmed it in this run; none before, and after a post of it
    // that the site did not confirm.
    std::optional<EnvioDoEvento> m_eventoNoSite;

    // The posts in flight, by the tag their post was started with.
    std::map<quint64, Envio> m_emEnvio;
    quint64 m_ultimaEtiqueta = 0;

    ConferenciaDaVigia m_conferencia;
    MarcasDoEnvio m_marcas;
    Recusados m_recusados;
    InstantaneosDasGrades m_grades;
};

} // namespace vak

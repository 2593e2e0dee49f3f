#pragma once

#include "base/regional.h"
#include "base/settings.h"
#include "engine/estadodosite.h"
#include "net/postpool.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

class QObject;

namespace vak {

class RelatosDoMotor;

// The site as the engine's work reaches it, on the engine's thread: the link (PostPool: up to
// `conexoes_site` posts in flight, each on a connection of its own), the check, every post with
// what it tells of the site (EstadoDoSite: the status light and its time follow the latest
// answer), the wait the site asks for, and whether it failed as a whole in the running work. It
// tells the operator through the engine's reports.
class Site {
public:
    // `encerrando` says a close was asked for; `controleWeb` gives the organiser's key, left out
    // of what is shown. All must outlive this.
    Site(RelatosDoMotor &relatos, const Regional &regional, const std::atomic<bool> &encerrando,
         std::function<QByteArray()> controleWeb);

    EstadoDoSite &estado() { return m_estado; }
    const EstadoDoSite &estado() const { return m_estado; }

    // A piece of work begins: it checks the site before its first post, and the site has not
    // failed in it.
    void trabalhoIniciado();
    // The site failed as a whole (three server errors in a row, a wait it asked for): the running
    // work ends.
    bool falhou() const { return m_falhou; }
    void falha() { m_falhou = true; }

    // A cycle begins: as many connections as the settings allow, whatever the site took in the
    // previous one.
    void cicloIniciado() { m_envios.beginCycle(); }
    // The time limits of the site's posts and how many go at once, from `configuracao`; while
    // nothing is in flight.
    void aplicaLimites(const ToolSettings &configuracao);
    // The site's name is looked up again by the next post; while nothing is in flight.
    void esqueceEnderecos() { m_envios.forgetAddresses(); }
    // How often the site's name was looked up; while nothing is in flight.
    int consultasDeNome() const { return m_envios.lookups(); }
    // Abandons every post in flight and refuses every later one: the run ends. From any thread.
    void cancela() { m_envios.cancel(); }
    // The check, with `configuracao` (`erroConfiguracao`: why the settings could not be read,
    // empty when they could): decides whether the site is on. Its failures are a diagnostic
    // entry and the status line's "OFFLINE"; one a close cut short says nothing.
    void verifica(const ToolSettings &configuracao, const QString &erroConfiguracao);
    // Whether another post may start now, and how many are in flight.
    bool livre() const { return m_envios.canStart(); }
    int emEnvio() const { return m_envios.outstanding(); }
    // Starts posting a form, `etiqueta` the caller's name for it; returns at once. Throws, and
    // the site fails, while the wait the site asked for lasts.
    void iniciaPost(quint64 etiqueta, const QString &url, const QList<QByteArray> &formulario);
    // Waits for the next post in flight to end and gives what it came to, in the order the site
    // answers. The status light and its time follow it: green with the post's duration when the
    // site answered (a server error on one record included), red when it did not.
    PostPool::Outcome proximaResposta();
    // Blocks until the site could have answered a post given up (its outcome; see
    // PostPool::waitUntilSiteCouldHaveAnswered); a close ends the wait with a PostError of kind
    // Closing.
    void esperaResposta(const PostPool::Outcome &abandonado) {
        m_envios.waitUntilSiteCouldHaveAnswered(abandonado);
    }
    // The operator's line when the site took fewer connections than asked for in this cycle,
    // once in the run (PostPool::takeNotice); once nothing is in flight.
    std::optional<QString> avisoDeConexoes() { return m_envios.takeNotice(); }
    // The Retry-After of `erro` granted: the log says until when nothing goes to the site.
    void aguarda(const PostError &erro);
    // The site serves nothing: the light turns red and the next post goes after a check.
    void naoServe();
    // An HTTP error reply as the operator reads it (textoDoErroDoSite), the organiser's control
    // value left out.
    QString palavrasDoErro(const PostError &erro) const;

private:
    // Throws when the site asked for a wait that has not ended: no request goes to it, and the
    // work ends.
    void respeitaEspera();
    // What the site state and the status light take from a post (a check or an upload) that the
    // site answered or did not, after `duracaoMs`.
    void registraPost(bool respondeu, qint64 duracaoMs);

    RelatosDoMotor &m_relatos;
    const Regional &m_regional;
    const std::atomic<bool> &m_encerrando;
    std::function<QByteArray()> m_controleWeb;
    PostPool m_envios;
    EstadoDoSite m_estado;
    bool m_falhou = false;
};

} // namespace vak

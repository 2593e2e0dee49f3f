#pragma once

#include "base/regional.h"
#include "base/settings.h"
#include "engine/estadodosite.h"
#include "net/formpost.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

class QObject;

namespace vak {

class RelatosDoMotor;

// The site as the engine's work reaches it, on the engine's thread: the link (FormPost), the
// check, every post with what it tells of the site (EstadoDoSite: the status light and its
// time follow the latest), the wait the site asks for, and whether it failed as a whole in the
// running work. It tells the operator through the engine's reports.
class Site {
public:
    // The link is a child of `dono` (it moves to the engine's thread with it). `encerrando` says
    // a close was asked for; `controleWeb` gives the organiser's key, left out of what is shown.
    // All must outlive this.
    Site(QObject *dono, RelatosDoMotor &relatos, const Regional &regional,
         const std::atomic<bool> &encerrando, std::function<QByteArray()> controleWeb);

    FormPost &http() { return m_http; }
    const FormPost &http() const { return m_http; }
    EstadoDoSite &estado() { return m_estado; }
    const EstadoDoSite &estado() const { return m_estado; }

    // A piece of work begins: it checks the site before its first post, and the site has not
    // failed in it.
    void trabalhoIniciado();
    // The site failed as a whole (three server errors in a row, a wait it asked for): the running
    // work ends.
    bool falhou() const { return m_falhou; }
    void falha() { m_falhou = true; }

    // The time limits of the site's posts, from `configuracao`.
    void aplicaLimites(const ToolSettings &configuracao);
    // The check, with `configuracao` (`erroConfiguracao`: why the settings could not be read,
    // empty when they could): decides whether the site is on. Its failures are a diagnostic
    // entry and the status line's "OFFLINE"; one a close cut short says nothing.
    void verifica(const ToolSettings &configuracao, const QString &erroConfiguracao);
    // Posts a form. The status light and its time follow the post: green with the post's
    // duration when the site answered, red when it did not (thrown on). Throws, and the site
    // fails, while the wait the site asked for lasts.
    QByteArray posta(const QString &url, const QList<QByteArray> &formulario);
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
    // site answered or did not, begun at `inicio`.
    void registraPost(bool respondeu, const QElapsedTimer &inicio);

    RelatosDoMotor &m_relatos;
    const Regional &m_regional;
    const std::atomic<bool> &m_encerrando;
    std::function<QByteArray()> m_controleWeb;
    FormPost m_http;
    EstadoDoSite m_estado;
    bool m_falhou = false;
};

} // namespace vak

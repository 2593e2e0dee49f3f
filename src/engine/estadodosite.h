#pragma once

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <optional>

namespace vak {

// What the run knows of the site, on the engine's thread: whether the latest post (a check or an
// upload) reached it, whether the running work's next post may go without a check, how many
// posts the latest cycle has made and at which address, and until when it asked to be sent
// nothing.
class EstadoDoSite {
public:
    // The one place a post's outcome is recorded: the site answered it or not. A post the site
    // answered is proof enough for the next; after one it did not, the next goes after a check.
    void registraPost(bool respondeu) {
        m_online = respondeu;
        m_provado = respondeu;
    }
    void contaPost() { ++m_postsDoCiclo; }

    // Whether the latest post reached the site.
    bool online() const { return m_online; }
    // Whether the next post may go without a check first.
    bool provado() const { return m_provado; }
    // Each piece of work checks the site before its first post.
    void exigeVerificacao() { m_provado = false; }
    // A cycle that follows one whose latest post reached the site at this address: its first
    // upload tells as much as a check would.
    void dispensaVerificacao() { m_provado = true; }

    // At a cycle's start: whether the previous cycle's latest post reached the site; the posts
    // are counted anew.
    bool cicloAnteriorAlcancou() {
        const bool alcancou = m_postsDoCiclo > 0 && m_online;
        m_postsDoCiclo = 0;
        return alcancou;
    }

    using Relogio = std::chrono::steady_clock;
    // The longest wait a site's Retry-After is granted: a site that asks for hours must not hold
    // an event's results that long.
    static constexpr std::chrono::seconds maxEsperaPedida{600};
    // The site asked, by Retry-After, that nothing go to it for `segundos` from now: no request
    // before then, or before maxEsperaPedida, whichever comes first. The wait granted.
    std::chrono::seconds aguarda(qint64 segundos) {
        const std::chrono::seconds concedida{
            std::clamp<qint64>(segundos, 0, maxEsperaPedida.count())};
        m_aguardaAte = std::max(m_aguardaAte, Relogio::now() + concedida);
        return concedida;
    }
    // How long the site's wait still lasts; none once it has ended.
    std::optional<Relogio::duration> espera() const {
        const Relogio::duration resta = m_aguardaAte - Relogio::now();
        if (resta <= Relogio::duration::zero())
            return std::nullopt;
        return resta;
    }

    // The address the latest check went to; the uploads go under it.
    QString url;

private:
    bool m_online = false;
    bool m_provado = false;
    int m_postsDoCiclo = 0;
    Relogio::time_point m_aguardaAte;
};

} // namespace vak

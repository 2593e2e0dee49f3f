#pragma once

#include <QString>

namespace vak {

// What the run knows of the site, on the engine's thread: whether the latest post (a check or an
// upload) reached it, whether the running work's next post may go without a check, and how many
// posts the latest cycle has made and at which address.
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

    // The address the latest check went to; the uploads go under it.
    QString url;

private:
    bool m_online = false;
    bool m_provado = false;
    int m_postsDoCiclo = 0;
};

} // namespace vak

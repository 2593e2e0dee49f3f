#pragma once

#include "base/tabela.h"

#include <QList>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vak {

class PostError;

// What an HTTP error reply to a post says of the site: a 503 or 429 with a readable Retry-After
// asks for a wait before any request (Espera); any other server error (5xx) is the site's answer
// about that record (DoRegistro); every other failure is a failed post (Outro).
enum class ErroDoSite { Outro, DoRegistro, Espera };
ErroDoSite leErroDoSite(const PostError &erro);

// The records the site refused in this run, on the engine's thread: a reply that was neither
// "ok" nor "existe" from a site that answered, or a server error (5xx) on that record alone.
// Such a record stays pending; it does not hold the cycle back, but what names it waits for it
// while the site lacks it. Each cycle posts it once; after recusasAteEspacar refusals in a row
// it goes at most every intervaloEspacado, but when the operator asks (Enviar). Kept until the
// site takes the record, or the record is no longer pending; at most one entry per record, its
// words bounded by whoever records them.
class RecusasDoSite {
public:
    using Relogio = std::chrono::steady_clock;
    static constexpr int recusasAteEspacar = 3;
    static constexpr std::chrono::minutes intervaloEspacado{5};

    // `agora` tells the time the spacing counts by.
    explicit RecusasDoSite(std::function<Relogio::time_point()> agora = &Relogio::now);

    // What a refusal comes to for the operator.
    struct Aviso {
        bool novo = false; // the record was not refused before, or the site's words changed
        int seguidas = 0;  // refusals since the site last took it, this one included
        // From the recusasAteEspacar-th refusal in a row on: how long until it goes again.
        std::optional<Relogio::duration> proximoEnvioEm;
    };
    // The site refused `registro` with `palavras`. `faltaNoSite`: the site lacks the record (an
    // insert of a pending record), so what names it waits; a refused change, or the event sent
    // again while the site holds it, holds nothing.
    Aviso recusa(Registro registro, const QString &palavras, bool faltaNoSite);
    // The site took `registro`: true when it had refused it.
    bool aceita(Registro registro);
    // The refusal was the site's own failure, not the record's: it is forgotten, as if the
    // record had never been refused.
    void retira(Registro registro) { m_recusas.erase(registro); }
    // Keeps only the refusals of the table's records that are still pending, by their keys.
    void mantemPendentes(Tabela tabela, QList<qint32> pendentes);

    bool vazia() const { return m_recusas.empty(); }
    bool recusado(Registro registro) const { return m_recusas.contains(registro); }
    // Whether what names `registro` waits for it.
    bool seguraQuemReferir(Registro registro) const;
    // How long until a refused record's next post is due, when it is not due yet: refused
    // recusasAteEspacar times in a row or more, intervaloEspacado after the latest.
    std::optional<Relogio::duration> esperaParaEnviar(Registro registro) const;
    // The refused records, per table in Tabela's order.
    std::array<int, 5> porTabela() const;

private:
    struct Recusa {
        QString palavras;
        bool faltaNoSite;
        int seguidas; // refusals since the site last took it
        Relogio::time_point ultima;
    };
    std::function<Relogio::time_point()> m_agora;
    std::map<Registro, Recusa> m_recusas;
};

// What the site made of one piece of work's uploads (a cycle, or a table's transfer), and of the
// latest cycles': whether it takes anything, and whether its server errors are its own failure.
class RespostasDoSite {
public:
    static constexpr int errosQueDerrubam = 3;

    // A piece of work begins: nothing posted yet.
    void trabalhoIniciado();
    // The site took a record ("ok", "existe").
    void aceito();
    // The site refused a record with `palavras` (as the operator reads them).
    void recusado(const QString &palavras);
    // A refused record was not posted, its next post not due yet.
    void adiado() { m_adiados = true; }
    // A server error (5xx) on `registro`, a record that goes on as refused. True when it is the
    // errosQueDerrubam-th in a row with none taken between: the site's own failure, and those
    // records (this one included) were never the records' fault: seguidosDoServidor() names them.
    bool erroDoServidor(Registro registro);
    const std::vector<Registro> &seguidosDoServidor() const { return m_seguidos; }
    // Once, at the end of a work that ran its course: the site's words when it took nothing.
    // Every record the work posted was refused; or it posted none, refused records waiting their
    // turn, while the latest work that posted any had them all refused too. None when it took
    // something, or there was nothing to tell.
    std::optional<QString> recusouTudo();

private:
    int m_aceitos = 0;
    int m_recusados = 0;
    bool m_adiados = false;
    std::vector<Registro> m_seguidos; // the server errors in a row, since the last record taken
    // The site's words when the latest work that posted had every record refused.
    std::optional<QString> m_recusouTudoAntes;
    QString m_ultimasPalavras;
};

} // namespace vak

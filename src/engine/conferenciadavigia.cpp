#include "engine/conferenciadavigia.h"

#include "base/localclock.h"

#include <algorithm>

namespace vak {

void ConferenciaDaVigia::confirmado(Tabela tabela, qint32 codigo, bool jaMarcado) {
    int &pendentes = m_pendentes.porTabela[static_cast<std::size_t>(tabela)];
    if (!jaMarcado && pendentes > 0)
        --pendentes;
    m_pendentes.ultimoOk = localClock::currentTime();
    // A look read before now may still have read the record as pending, its store not yet
    // committed: what that look saw of it is on the site.
    m_confirmados.push_back({{int(tabela), codigo}, Relogio::now()});
}

void ConferenciaDaVigia::cicloIniciado(Relogio::time_point inicio) {
    // A look answered before now lists nothing this cycle does not read; one read after now was
    // read after every record confirmed so far.
    m_inicioDoCiclo = inicio;
    m_confirmados.clear();
}

ConferenciaDaVigia::Conclusao ConferenciaDaVigia::confere(const PendentesVistos &vistos) {
    Conclusao conclusao;
    // Those whose store ended after the watch read them: what it saw of them is on the site.
    const auto desdeALeitura =
        std::lower_bound(m_confirmados.begin(), m_confirmados.end(), vistos.lidoEm,
                         [](const Confirmado &c, auto lidoEm) { return c.terminadaEm < lidoEm; });
    std::vector<Chave> noSite;
    noSite.reserve(std::size_t(m_confirmados.end() - desdeALeitura));
    for (auto c = desdeALeitura; c != m_confirmados.end(); ++c)
        noSite.push_back(c->chave);
    std::sort(noSite.begin(), noSite.end());
    // A cycle begun after the look was answered read every record it lists: that cycle sent them,
    // or left them to the timer. Looks that queued up during a long cycle start no other.
    if (vistos.respondidoEm >= m_inicioDoCiclo) {
        for (std::size_t t = 0; t < vistos.novos.size(); ++t) {
            for (const qint32 codigo : vistos.novos[t]) {
                if (!std::binary_search(noSite.begin(), noSite.end(), Chave{int(t), codigo}))
                    conclusao.cicloDaVigia = true;
            }
        }
    }
    // Every later look was read later still.
    m_confirmados.erase(m_confirmados.begin(), desdeALeitura);
    // Looks wait for the running work: one read while it ran is older than the counts it made at
    // its end, and what it saw new and the work did not confirm gets a cycle now.
    if (vistos.lidoEm < m_fimDoTrabalho)
        return conclusao;
    std::array<int, 5> contados = m_pendentes.porTabela;
    for (std::size_t t = 0; t < vistos.pendentes.size(); ++t) {
        if (vistos.pendentes[t] >= 0)
            contados[t] = vistos.pendentes[t];
    }
    conclusao.pendentesMudaram = contados != m_pendentes.porTabela;
    m_pendentes.porTabela = contados;
    return conclusao;
}

} // namespace vak

#include "engine/recusas.h"

#include <algorithm>

namespace vak {

bool RecusasDoSite::recusa(Registro registro, const QString &palavras, bool faltaNoSite) {
    const auto [recusa, nova] = m_recusas.try_emplace(registro, Recusa{palavras, faltaNoSite});
    if (nova)
        return true;
    recusa->second.faltaNoSite = faltaNoSite;
    return std::exchange(recusa->second.palavras, palavras) != palavras;
}

bool RecusasDoSite::aceita(Registro registro) {
    return m_recusas.erase(registro) > 0;
}

void RecusasDoSite::mantemPendentes(Tabela tabela, QList<qint32> pendentes) {
    // Sorted: a site that refuses everything leaves as many refusals as pending records.
    std::sort(pendentes.begin(), pendentes.end());
    std::erase_if(m_recusas, [&](const auto &recusa) {
        return recusa.first.tabela == tabela &&
               !std::binary_search(pendentes.begin(), pendentes.end(), recusa.first.codigo);
    });
}

bool RecusasDoSite::seguraQuemReferir(Registro registro) const {
    const auto recusa = m_recusas.find(registro);
    return recusa != m_recusas.end() && recusa->second.faltaNoSite;
}

std::array<int, 5> RecusasDoSite::porTabela() const {
    std::array<int, 5> contagem{};
    for (const auto &recusa : m_recusas)
        ++contagem[static_cast<std::size_t>(recusa.first.tabela)];
    return contagem;
}

} // namespace vak

#include "engine/grades.h"

#include "dados/uDM.h"
#include "db/snapshot.h"

#include <utility>

namespace vak {

InstantaneosDasGrades::InstantaneosDasGrades(TDM &dm) : m_dm(dm) {
    for (Tabela tabela : tabelasWeb) {
        bool &mudou = m_mudou[static_cast<std::size_t>(tabela)];
        m_dm.acompanhaMudancas(tabela, [&mudou] { mudou = true; });
    }
}

void InstantaneosDasGrades::envia(
    const std::function<void(Tabela tabela, const DatasetSnapshot &instantaneo)> &mostra) {
    if (!m_visiveis)
        return;
    for (Tabela tabela : tabelasWeb) {
        if (std::exchange(m_mudou[static_cast<std::size_t>(tabela)], false))
            mostra(tabela, snapshotOf(m_dm.leitura(tabela)));
    }
}

} // namespace vak

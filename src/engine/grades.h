#pragma once

#include "base/datasetsnapshot.h"
#include "base/tabela.h"

#include <array>
#include <atomic>
#include <functional>

class TDM;

namespace vak {

// What the hidden grids show of the five uploaded tables' datasets: copies made on the engine's
// thread after the work that changed them, and only while the grids are on screen (copying the
// rows costs memory and time).
class InstantaneosDasGrades {
public:
    // Follows the changes of dm's datasets from now on; dm must outlive this.
    explicit InstantaneosDasGrades(TDM &dm);

    // From any thread: whether the grids are on screen.
    void defineVisiveis(bool visiveis) { m_visiveis = visiveis; }
    // Every grid is sent again at the next envia(), changed or not: they have just come into
    // view.
    void todasMudaram() { m_mudou.fill(true); }
    // Hands `mostra` a copy of each dataset that changed since its last one, while the grids are
    // on screen.
    void
    envia(const std::function<void(Tabela tabela, const DatasetSnapshot &instantaneo)> &mostra);

private:
    TDM &m_dm;
    std::array<bool, 5> m_mudou{}; // the tables whose dataset changed since their last copy
    std::atomic<bool> m_visiveis{false};
};

} // namespace vak

#pragma once

#include "base/tabela.h"
#include "engine/vigia.h"

#include <array>
#include <chrono>
#include <vector>

namespace vak {

// The engine's side of the watch, on the engine's thread: what the site still lacks as the
// operator is shown it, and whether what a look of the watch saw calls for a cycle. A look runs
// beside the engine's work, so it may list records that work has sent since, or that a cycle
// begun after it read anyway: those start nothing.
class ConferenciaDaVigia {
public:
    using Relogio = std::chrono::steady_clock;

    const Pendentes &pendentes() const { return m_pendentes; }
    // The counts of a cycle's stages, as the datasets hold them now.
    void conta(const std::array<int, 5> &porTabela) { m_pendentes.porTabela = porTabela; }
    // The records the site refused, per table (RecusasDoSite).
    void recusados(const std::array<int, 5> &porTabela) { m_pendentes.recusados = porTabela; }
    // The site confirmed a record whose mark is now stored: one fewer to send unless it was not
    // pending when read; a look read before now may still have listed it.
    void confirmado(Tabela tabela, qint32 codigo, bool jaMarcado);
    // A cycle got past its connect step at `inicio`: a look answered before then listed nothing
    // that cycle did not read after it.
    void cicloIniciado(Relogio::time_point inicio);
    // A piece of work ended: a look read before now is older than that work's counts.
    void trabalhoTerminado() { m_fimDoTrabalho = Relogio::now(); }

    // What a look calls for: a cycle of the watch when it saw new records that the site has not
    // confirmed since and no cycle has read since it was answered; and new counts when it was
    // read after the latest work ended and counted differently.
    struct Conclusao {
        bool cicloDaVigia = false;
        bool pendentesMudaram = false;
    };
    Conclusao confere(const PendentesVistos &vistos);

private:
    // A record: its table and CODIGO.
    using Chave = std::pair<int, qint32>;
    // Records the site confirmed, with when their store had ended, in that order, until the
    // watch's next look or the next cycle. A vector, not a hash: a cycle's backlog confirms ten
    // thousand of them.
    struct Confirmado {
        Chave chave;
        Relogio::time_point terminadaEm;
    };

    Pendentes m_pendentes;
    std::vector<Confirmado> m_confirmados;
    Relogio::time_point m_fimDoTrabalho;
    Relogio::time_point m_inicioDoCiclo;
};

} // namespace vak

#pragma once

#include <QTime>
#include <array>

namespace vak {

// The five uploaded tables, in the order the cycle sends them: the engine's requests and reports
// name a table by this, the data module describes each (dados/tabelas.h).
enum class Tabela { Campeonato, Categoria, Evento, Veiculo, Resultado };
inline constexpr Tabela tabelasWeb[] = {Tabela::Campeonato, Tabela::Categoria, Tabela::Evento,
                                        Tabela::Veiculo, Tabela::Resultado};

// What the site still lacks: per table (in Tabela's order) the records of the open event's
// scope the cycle would send, as counted at the end of the latest cycle less those the site has
// confirmed since; and when the site last confirmed a record (null before the first).
struct Pendentes {
    std::array<int, 5> porTabela{};
    QTime ultimoOk;
};

} // namespace vak

#pragma once

#include <QTime>
#include <QtGlobal>
#include <array>
#include <compare>

namespace vak {

// The five uploaded tables, in the order the cycle sends them: the engine's requests and reports
// name a table by this, the data module describes each (dados/tabelas.h).
enum class Tabela { Campeonato, Categoria, Evento, Veiculo, Resultado };
inline constexpr Tabela tabelasWeb[] = {Tabela::Campeonato, Tabela::Categoria, Tabela::Evento,
                                        Tabela::Veiculo, Tabela::Resultado};

// One record of an uploaded table: its table and its key (CODIGO).
struct Registro {
    Tabela tabela;
    qint32 codigo;
    auto operator<=>(const Registro &) const = default;
};

// What the site still lacks: per table (in Tabela's order) the records of the open event's
// scope the cycle would send, as counted at the end of the latest cycle less those the site has
// confirmed since; of those, per table, the records the site refused (sent again in every cycle,
// what names them waits for them); and when the site last confirmed a record (null before the
// first).
struct Pendentes {
    std::array<int, 5> porTabela{};
    std::array<int, 5> recusados{};
    QTime ultimoOk;
};

} // namespace vak

#pragma once

namespace vak {

// The five uploaded tables, in the order the cycle sends them: the engine's requests and reports
// name a table by this, the data module describes each (dados/tabelas.h).
enum class Tabela { Campeonato, Categoria, Evento, Veiculo, Resultado };
inline constexpr Tabela tabelasWeb[] = {Tabela::Campeonato, Tabela::Categoria, Tabela::Evento,
                                        Tabela::Veiculo, Tabela::Resultado};

} // namespace vak

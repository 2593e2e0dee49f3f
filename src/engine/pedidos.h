#pragma once

#include "base/tabela.h"

#include <atomic>
#include <optional>

namespace vak {

// The requests waiting for the engine, set from any thread and served on the engine's: at most
// one of each kind (one asked for again before it is served is still one).
class FilaDePedidos {
public:
    enum class Pedido { Conexao, Ciclo, Timer, Verificacao, Transferencia };
    struct Proximo {
        Pedido pedido;
        Tabela tabela = Tabela::Campeonato; // the table of a transfer
    };

    // From any thread; `pedido` is not a transfer, which names its table.
    void pede(Pedido pedido);
    void pedeTransferencia(Tabela tabela);
    bool vazia() const { return m_bits.load() == 0; }

    // On the engine's thread: the most urgent request waiting, taken out: the connect step, a
    // cycle, the timer's cycle, the site check, a table's transfer (in the cycle's order). A cycle
    // sends every table: the ticks and the table transfers asked for before it starts are part of
    // it, taken out with it.
    std::optional<Proximo> tira();

private:
    static unsigned bit(Pedido pedido);
    static unsigned bit(Tabela tabela);
    bool tiraBit(unsigned bits);

    std::atomic<unsigned> m_bits{0};
};

} // namespace vak

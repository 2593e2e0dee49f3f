#include "engine/pedidos.h"

namespace vak {

namespace {
// After the requests without a table; the four bits after it, in Tabela's order.
constexpr unsigned bitDaPrimeiraTabela = 1u << 5;
} // namespace

unsigned FilaDePedidos::bit(Pedido pedido) {
    return 1u << static_cast<unsigned>(pedido);
}

unsigned FilaDePedidos::bit(Tabela tabela) {
    return bitDaPrimeiraTabela << static_cast<unsigned>(tabela);
}

void FilaDePedidos::pede(Pedido pedido) {
    m_bits.fetch_or(bit(pedido));
}

void FilaDePedidos::pedeTransferencia(Tabela tabela) {
    m_bits.fetch_or(bit(tabela));
}

bool FilaDePedidos::tiraBit(unsigned bits) {
    return (m_bits.fetch_and(~bits) & bits) != 0;
}

std::optional<FilaDePedidos::Proximo> FilaDePedidos::tira() {
    const unsigned doCiclo = ~(bit(Pedido::Conexao) | bit(Pedido::Verificacao));
    const unsigned pedidos = m_bits.load();
    if (pedidos & bit(Pedido::Conexao)) {
        tiraBit(bit(Pedido::Conexao));
        return Proximo{Pedido::Conexao};
    }
    for (const Pedido ciclo : {Pedido::Ciclo, Pedido::Timer}) {
        if (pedidos & bit(ciclo)) {
            m_bits.fetch_and(~doCiclo);
            return Proximo{ciclo};
        }
    }
    if (pedidos & bit(Pedido::Verificacao)) {
        tiraBit(bit(Pedido::Verificacao));
        return Proximo{Pedido::Verificacao};
    }
    for (const Tabela tabela : tabelasWeb) {
        if (tiraBit(bit(tabela)))
            return Proximo{Pedido::Transferencia, tabela};
    }
    return std::nullopt;
}

} // namespace vak

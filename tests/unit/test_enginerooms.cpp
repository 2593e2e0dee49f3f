#include "engine/conferenciadavigia.h"
#include "engine/despacho.h"
#include "engine/pedidos.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

namespace {

using vak::ConferenciaDaVigia;
using vak::FilaDePedidos;
using vak::Tabela;
using Pedido = FilaDePedidos::Pedido;

// What the queue serves, in order, until it is empty.
std::vector<std::pair<Pedido, Tabela>> servidos(FilaDePedidos &fila) {
    std::vector<std::pair<Pedido, Tabela>> ordem;
    while (const auto proximo = fila.tira())
        ordem.emplace_back(proximo->pedido, proximo->tabela);
    return ordem;
}

TEST(FilaDePedidosTest, ServesTheMostUrgentFirstAndACycleTakesTheTicksAndTransfersWithIt) {
    const struct {
        const char *caso;
        std::function<void(FilaDePedidos &)> pede;
        std::vector<std::pair<Pedido, Tabela>> servidos;
    } casos[] = {
        {"the connect step before a cycle, the check after it",
         [](FilaDePedidos &f) {
             f.pede(Pedido::Verificacao);
             f.pede(Pedido::Ciclo);
             f.pede(Pedido::Conexao);
         },
         {{Pedido::Conexao, Tabela::Campeonato},
          {Pedido::Ciclo, Tabela::Campeonato},
          {Pedido::Verificacao, Tabela::Campeonato}}},
        {"a cycle takes a tick and the table transfers asked before it",
         [](FilaDePedidos &f) {
             f.pedeTransferencia(Tabela::Resultado);
             f.pede(Pedido::Timer);
             f.pede(Pedido::Ciclo);
         },
         {{Pedido::Ciclo, Tabela::Campeonato}}},
        {"the timer's cycle takes the transfers, not the check",
         [](FilaDePedidos &f) {
             f.pedeTransferencia(Tabela::Veiculo);
             f.pede(Pedido::Verificacao);
             f.pede(Pedido::Timer);
         },
         {{Pedido::Timer, Tabela::Campeonato}, {Pedido::Verificacao, Tabela::Campeonato}}},
        {"transfers in the cycle's order, each once",
         [](FilaDePedidos &f) {
             f.pedeTransferencia(Tabela::Resultado);
             f.pedeTransferencia(Tabela::Categoria);
             f.pedeTransferencia(Tabela::Resultado);
         },
         {{Pedido::Transferencia, Tabela::Categoria}, {Pedido::Transferencia, Tabela::Resultado}}},
    };
    for (const auto &caso : casos) {
        FilaDePedidos fila;
        caso.pede(fila);
        EXPECT_FALSE(fila.vazia()) << caso.caso;
        EXPECT_EQ(servidos(fila), caso.servidos) << caso.caso;
        EXPECT_TRUE(fila.vazia()) << caso.caso;
    }
}

// A look of the watch that lists result `codigo` as new, read at `lidoEm` and answered at
// `respondidoEm`, counting `resultados` results pending.
vak::PendentesVistos olhada(qint32 codigo, ConferenciaDaVigia::Relogio::time_point lidoEm,
                            ConferenciaDaVigia::Relogio::time_point respondidoEm,
                            int resultados = 1) {
    vak::PendentesVistos vistos;
    vistos.novos[static_cast<std::size_t>(Tabela::Resultado)] = {codigo};
    vistos.pendentes = {0, 0, -1, 0, resultados};
    vistos.lidoEm = lidoEm;
    vistos.respondidoEm = respondidoEm;
    return vistos;
}

TEST(ConferenciaDaVigiaTest, ALookCallsForACycleOnlyForWhatTheSiteHasNotConfirmedSinceItsRead) {
    using Relogio = ConferenciaDaVigia::Relogio;
    ConferenciaDaVigia conferencia;
    conferencia.cicloIniciado(Relogio::now());
    conferencia.conta({1, 2, 1, 3, 5});
    conferencia.trabalhoTerminado();

    const auto lida = Relogio::now();
    conferencia.confirmado(Tabela::Resultado, 40, false); // after the look read it
    EXPECT_EQ(conferencia.pendentes().porTabela[4], 4);
    EXPECT_TRUE(conferencia.pendentes().ultimoOk.isValid());
    EXPECT_FALSE(conferencia.confere(olhada(40, lida, lida, 4)).cicloDaVigia)
        << "the record it listed is on the site";
    EXPECT_TRUE(conferencia.confere(olhada(41, lida, lida, 4)).cicloDaVigia)
        << "a record the site has not confirmed";

    // Read before the latest work ended: no counts from it, but its new record still calls.
    const auto antesDoFim = Relogio::now() - std::chrono::milliseconds(1);
    conferencia.trabalhoTerminado();
    const ConferenciaDaVigia::Conclusao velha =
        conferencia.confere(olhada(42, antesDoFim, Relogio::now(), 9));
    EXPECT_TRUE(velha.cicloDaVigia);
    EXPECT_FALSE(velha.pendentesMudaram);
    EXPECT_EQ(conferencia.pendentes().porTabela[4], 4);

    // Answered before a cycle began: that cycle read what it listed.
    const auto antesDoCiclo = Relogio::now() - std::chrono::milliseconds(1);
    conferencia.cicloIniciado(Relogio::now());
    const ConferenciaDaVigia::Conclusao lida2 =
        conferencia.confere(olhada(43, Relogio::now(), antesDoCiclo, 7));
    EXPECT_FALSE(lida2.cicloDaVigia);
    EXPECT_TRUE(lida2.pendentesMudaram);
    // The event's count is not looked at: it keeps the cycle's.
    EXPECT_EQ(conferencia.pendentes().porTabela, (std::array<int, 5>{0, 0, 1, 0, 7}));
}

// Runs the queued calls on this thread until `feito` holds, for at most two seconds.
bool esperaAte(const std::function<bool()> &feito) {
    QDeadlineTimer prazo(2000);
    while (!feito() && !prazo.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return feito();
}

// One piece of work at a time: what is asked for while one runs is served after it, the most
// urgent first, a table's button and a tick dropped; after a close nothing starts, and the run
// ends once.
TEST(DespachoTest, ServesOnePieceOfWorkAtATimeAndEndsTheRunOnceAfterAClose) {
    QObject motor;
    std::vector<std::string> feitos;
    int encerrados = 0;
    bool primeiro = true;
    std::function<void(const FilaDePedidos::Proximo &)> atende;
    vak::Despacho despacho(
        motor, [&atende](const FilaDePedidos::Proximo &proximo) { atende(proximo); },
        [&encerrados] { ++encerrados; });
    atende = [&](const FilaDePedidos::Proximo &proximo) {
        despacho.executa(
            [&] {
                EXPECT_TRUE(despacho.ocupado());
                feitos.push_back(std::to_string(static_cast<int>(proximo.pedido)));
                if (std::exchange(primeiro, false)) {
                    despacho.pede(Pedido::Verificacao);
                    despacho.pede(Pedido::Ciclo);
                    despacho.pede(Pedido::Ciclo); // once
                    despacho.pedeTransferencia(Tabela::Veiculo);
                    despacho.pedeSeLivre(Pedido::Timer);
                }
            },
            [&] {
                EXPECT_FALSE(despacho.ocupado());
                feitos.push_back("fim");
            });
    };

    despacho.pede(Pedido::Conexao);
    const std::vector<std::string> esperados = {
        std::to_string(static_cast<int>(Pedido::Conexao)),     "fim",
        std::to_string(static_cast<int>(Pedido::Ciclo)),       "fim",
        std::to_string(static_cast<int>(Pedido::Verificacao)), "fim"};
    EXPECT_TRUE(esperaAte([&] { return feitos.size() >= esperados.size(); }));
    QCoreApplication::processEvents(); // anything more would run now
    EXPECT_EQ(feitos, esperados);

    EXPECT_TRUE(despacho.encerra());
    EXPECT_FALSE(despacho.encerra()) << "a close is asked for once";
    despacho.pede(Pedido::Ciclo);
    despacho.acorda();
    EXPECT_TRUE(esperaAte([&] { return encerrados > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(encerrados, 1);
    EXPECT_EQ(feitos.size(), esperados.size()) << "nothing starts after a close";
}

} // namespace

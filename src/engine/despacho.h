#pragma once

#include "base/tabela.h"
#include "engine/pedidos.h"

#include <atomic>
#include <functional>

class QObject;

namespace vak {

// The requests to the engine and the one piece of work at a time they start: asked for from any
// thread (FilaDePedidos holds them), served on the engine's thread, the most urgent first, once
// the running work has ended; once a close was asked for nothing starts any more, and the run
// ends when nothing runs.
class Despacho {
public:
    // The work runs on the thread of `motor`; `atende` runs the work of one request there (by
    // executa()), and `encerrado` follows the end of the run, once. All must outlive this.
    Despacho(QObject &motor, std::function<void(const FilaDePedidos::Proximo &)> atende,
             std::function<void()> encerrado);

    // ---- From any thread ----

    // Served once the running work has ended (several times meanwhile: once).
    void pede(FilaDePedidos::Pedido pedido);
    // Nothing while other work runs (no transfer ever starts inside other work; the timer ticks
    // again).
    void pedeSeLivre(FilaDePedidos::Pedido pedido);
    void pedeTransferencia(Tabela tabela);
    // A close: nothing starts any more. True the first time.
    bool encerra() { return !m_encerrando.exchange(true); }
    // Looks at what waits on the engine's thread: the end of the run, once a close was asked for
    // and nothing runs.
    void acorda();
    bool ocupado() const { return m_ocupado; }
    bool encerrando() const { return m_encerrando; }
    const std::atomic<bool> &encerramento() const { return m_encerrando; }

    // ---- On the engine's thread ----

    // Runs `trabalho` (which lets nothing escape) as the only work in progress, then `terminado`
    // once it no longer counts as running; then what was asked for meanwhile ("Enviar" first), or
    // the end of the run.
    void executa(const std::function<void()> &trabalho, const std::function<void()> &terminado);

private:
    // Runs the most urgent request waiting, or ends the run.
    void atendePedidos();

    QObject &m_motor;
    std::function<void(const FilaDePedidos::Proximo &)> m_atende;
    std::function<void()> m_encerrado;
    FilaDePedidos m_pedidos;
    std::atomic<bool> m_ocupado{false};
    std::atomic<bool> m_encerrando{false};
    bool m_fimAvisado = false;
};

} // namespace vak

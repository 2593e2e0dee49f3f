#include "engine/despacho.h"

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace vak {

Despacho::Despacho(QObject &motor, std::function<void(const FilaDePedidos::Proximo &)> atende,
                   std::function<void()> encerrado)
    : m_motor(motor), m_atende(std::move(atende)), m_encerrado(std::move(encerrado)) {}

void Despacho::pede(FilaDePedidos::Pedido pedido) {
    m_pedidos.pede(pedido);
    acorda();
}

void Despacho::pedeSeLivre(FilaDePedidos::Pedido pedido) {
    if (!m_ocupado)
        pede(pedido);
}

void Despacho::pedeTransferencia(Tabela tabela) {
    if (m_ocupado)
        return;
    m_pedidos.pedeTransferencia(tabela);
    acorda();
}

void Despacho::acorda() {
    QMetaObject::invokeMethod(
        &m_motor, [this] { atendePedidos(); }, Qt::QueuedConnection);
}

void Despacho::atendePedidos() {
    if (m_ocupado) // delivered inside the running work: served when it ends
        return;
    if (m_encerrando) {
        if (!std::exchange(m_fimAvisado, true))
            m_encerrado();
        return;
    }
    if (const std::optional<FilaDePedidos::Proximo> proximo = m_pedidos.tira())
        m_atende(*proximo);
}

void Despacho::executa(const std::function<void()> &trabalho,
                       const std::function<void()> &terminado) {
    m_ocupado = true;
    trabalho();
    m_ocupado = false;
    terminado();
    if (!m_pedidos.vazia() || m_encerrando)
        acorda();
}

} // namespace vak

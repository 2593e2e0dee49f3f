/*
 * Sends one broadcast, then collects answers until a wait yields nothing, an empty datagram
 * arrives or the total time is spent. Descoberta runs that loop on its own socket, keeps the last
 * answer and any error text, and reports both in one signal.
 */
#include "engine/descoberta.h"

#include "db/codepage.h"

#include <QElapsedTimer>

namespace vak {

namespace {
constexpr int duracaoMaximaMs = 30000;
}

std::optional<RespostaDescoberta> respostaDescoberta(const QByteArray &datagrama,
                                                     const QHostAddress &remetente) {
    if (datagrama.isEmpty())
        return std::nullopt;
    return RespostaDescoberta{CodePage::ansiToUnicode(datagrama), remetente};
}

void descobreServidor(DiscoverySocket &socket, quint16 porta, int esperaMs,
                      const std::function<void(const RespostaDescoberta &resposta)> &aoResponder) {
    socket.sendBroadcast("PING", porta);
    QElapsedTimer duracao;
    duracao.start();
    // Tested only between waits: with esperaMs at 2000, a wait begun at 29,900 ms may still last
    // until about 31,900.
    while (duracao.elapsed() < duracaoMaximaMs) {
        QHostAddress remetente;
        const std::optional<QByteArray> datagrama = socket.receive(esperaMs, &remetente);
        // A wait without a datagram and an empty datagram both become nullopt, so one test ends
        // the loop.
        const std::optional<RespostaDescoberta> resposta =
            datagrama ? respostaDescoberta(*datagrama, remetente) : std::nullopt;
        if (!resposta)
            break;
        aoResponder(*resposta);
    }
}

Descoberta::Descoberta(QObject *parent) : QObject(parent) {}

void Descoberta::descobre(quint16 porta, int esperaMs) {
    ResultadoDescoberta resultado;
    try {
        descobreServidor(
            m_socket, porta, esperaMs,
            [&resultado](const RespostaDescoberta &resposta) { resultado.ultima = resposta; });
    } catch (const std::exception &e) {
        resultado.erro = QString::fromUtf8(e.what());
    }
    emit terminou(resultado);
}

} // namespace vak

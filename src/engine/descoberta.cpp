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

Descoberta::Descoberta(QObject *parent) : Job(parent) {}

void Descoberta::start(quint16 porta, int esperaMs) {
    QMetaObject::invokeMethod(this, [this, porta, esperaMs] {
        JobResult resultado;
        try {
            descobreServidor(m_socket, porta, esperaMs, [this](const RespostaDescoberta &resposta) {
                emit respondeu(resposta);
            });
        } catch (const std::exception &e) {
            resultado = JobResult::of(e);
        }
        emit result(resultado);
    });
}

} // namespace vak

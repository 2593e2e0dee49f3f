#include "engine/descoberta.h"

#include "db/codepage.h"

#include <QElapsedTimer>

namespace vak {

namespace {
constexpr int duracaoMaximaMs = 30000;
}

std::optional<RespostaDescoberta> descobreServidor(DiscoverySocket &socket, quint16 porta,
                                                   int esperaMs) {
    socket.sendBroadcast("PING", porta);
    std::optional<RespostaDescoberta> servidor;
    QElapsedTimer duracao;
    duracao.start();
    while (duracao.elapsed() < duracaoMaximaMs) {
        QHostAddress remetente;
        const std::optional<QByteArray> resposta = socket.receive(esperaMs, &remetente);
        if (!resposta || resposta->isEmpty())
            break;
        servidor = RespostaDescoberta{CodePage::ansiToUnicode(*resposta), remetente};
    }
    return servidor;
}

} // namespace vak

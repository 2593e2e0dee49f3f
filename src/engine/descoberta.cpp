#include "engine/descoberta.h"

#include "db/codepage.h"

#include <QElapsedTimer>

namespace vak {

namespace {
constexpr int duracaoMaximaMs = 30000;
}

std::optional<QString> descobreServidor(DiscoverySocket &socket, quint16 porta, int esperaMs) {
    socket.sendBroadcast("PING", porta);
    std::optional<QString> servidor;
    QElapsedTimer duracao;
    duracao.start();
    while (duracao.elapsed() < duracaoMaximaMs) {
        const std::optional<QByteArray> resposta = socket.receive(esperaMs);
        if (!resposta || resposta->isEmpty())
            break;
        servidor = CodePage::ansiToUnicode(*resposta);
    }
    return servidor;
}

} // namespace vak

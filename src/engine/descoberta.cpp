#include "engine/descoberta.h"

#include "db/codepage.h"

#include <QElapsedTimer>
#include <optional>

namespace vak {

namespace {
constexpr int duracaoMaximaMs = 30000;
}

void descobreServidor(DiscoverySocket &socket, quint16 porta, int esperaMs,
                      const std::function<void(const RespostaDescoberta &resposta)> &aoResponder) {
    socket.sendBroadcast("PING", porta);
    QElapsedTimer duracao;
    duracao.start();
    while (duracao.elapsed() < duracaoMaximaMs) {
        QHostAddress remetente;
        const std::optional<QByteArray> resposta = socket.receive(esperaMs, &remetente);
        if (!resposta || resposta->isEmpty())
            break;
        aoResponder(RespostaDescoberta{CodePage::ansiToUnicode(*resposta), remetente});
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

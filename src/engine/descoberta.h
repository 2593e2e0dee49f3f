#pragma once

#include "engine/motor.h"
#include "net/discoverysocket.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vak {

// What one datagram of an answer says: its bytes as Windows-1252 text, one character each, and
// where it came from. Nothing for an empty datagram, which ends the wait.
std::optional<RespostaDescoberta> respostaDescoberta(const QByteArray &datagrama,
                                                     const QHostAddress &remetente);

// Server discovery: broadcasts "PING" on `porta` and waits up to `esperaMs` for each answer,
// until one does not come in time or 30 s have passed in all (a chatty machine on the network
// cannot hold start-up forever). Each answer is handed to `aoResponder` as it arrives, so what
// came before a failure stays with the caller. An empty datagram ends the wait. Socket failures
// throw vak::Error.
void descobreServidor(DiscoverySocket &socket, quint16 porta, int esperaMs,
                      const std::function<void(const RespostaDescoberta &resposta)> &aoResponder);

// Server discovery for the window, whose thread never waits for it: this object lives on a
// thread of its own (moveToThread, by the front door) with its discovery socket, which stays
// open, idle, for the object's life. Talk to it through queued calls only, but for encerra().
class Descoberta : public QObject {
    Q_OBJECT
public:
    explicit Descoberta(QObject *parent = nullptr);

    // Runs descobreServidor on the socket, then reports terminou().
    void descobre(quint16 porta, int esperaMs);
    // From any thread: the wait in progress ends within one slice, as if nothing had come, and
    // every later one at once. The program is closing.
    void encerra() { m_socket.cancel(); }

signals:
    void terminou(const vak::ResultadoDescoberta &resultado);

private:
    DiscoverySocket m_socket{this};
};

} // namespace vak

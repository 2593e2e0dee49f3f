#pragma once

#include "base/job.h"
#include "net/discoverysocket.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vak {

// The latest answer to the discovery broadcast.
struct RespostaDescoberta {
    QString texto;          // what the datagram says, as Windows-1252 text
    QHostAddress remetente; // the address it came from
};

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

// Server discovery for the window, whose thread never waits for it: a worker (vak::Job) that
// lives on a thread of its own (moveToThread, by the front door) with its discovery socket, which
// stays open, idle, for the object's life.
class Descoberta : public Job {
    Q_OBJECT
public:
    explicit Descoberta(QObject *parent = nullptr);

    // From any thread: runs descobreServidor on the socket, on this object's thread; each answer
    // is reported by respondeu() as it comes, then how it ended by result(): a socket failure is
    // an error, with its words.
    void start(quint16 porta, int esperaMs);
    // The wait in progress ends within one slice, as if nothing more had come, and every later
    // one at once. The program is closing.
    void kill() override { m_socket.cancel(); }

signals:
    void respondeu(const vak::RespostaDescoberta &resposta);

private:
    DiscoverySocket m_socket{this};
};

} // namespace vak

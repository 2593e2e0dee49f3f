#pragma once

#include "net/discoverysocket.h"

#include <QHostAddress>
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

} // namespace vak

#pragma once

#include "net/discoverysocket.h"

#include <QHostAddress>
#include <QString>
#include <optional>

namespace vak {

// The latest answer to the discovery broadcast.
struct RespostaDescoberta {
    QString texto;          // what the datagram says, as Windows-1252 text
    QHostAddress remetente; // the address it came from
};

// Server discovery: broadcasts "PING" on `porta` and waits up to `esperaMs` for each answer,
// until one does not come in time or 30 s have passed in all (a chatty machine on the network
// cannot hold start-up forever). Returns the latest answer, or nothing when no server answered.
// An empty datagram ends the wait. Socket failures throw vak::Error.
std::optional<RespostaDescoberta> descobreServidor(DiscoverySocket &socket, quint16 porta,
                                                   int esperaMs);

} // namespace vak

#pragma once

#include "net/discoverysocket.h"

#include <QString>
#include <optional>

namespace vak {

// Server discovery: broadcasts "PING" on `porta` and waits up to `esperaMs` for each answer,
// until one does not come in time or 30 s have passed in all (a chatty machine on the network
// cannot hold start-up forever). Returns the latest answer, as Windows-1252 text, or nothing when
// no server answered. An empty datagram ends the wait. Socket failures throw vak::Error.
std::optional<QString> descobreServidor(DiscoverySocket &socket, quint16 porta, int esperaMs);

} // namespace vak

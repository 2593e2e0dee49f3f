#pragma once

#include "net/discoverysocket.h"

#include <QString>
#include <functional>

namespace vak {

// Server discovery: broadcasts "PING" on `porta` and waits up to `esperaMs` for each answer,
// until one does not come in time or 30 s have passed in all (a chatty machine on the network
// cannot hold start-up forever). Each answer, as Windows-1252 text, is handed to `aoResponder` as
// it arrives, so what came before a failure stays with the caller. An empty datagram ends the
// wait. Socket failures throw vak::Error.
void descobreServidor(DiscoverySocket &socket, quint16 porta, int esperaMs,
                      const std::function<void(const QString &resposta)> &aoResponder);

} // namespace vak

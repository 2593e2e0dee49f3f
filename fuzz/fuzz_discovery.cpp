#include "db/codepage.h"
#include "engine/descoberta.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// An answer to the discovery broadcast: the first four bytes are the IPv4 address it came from
// (anyone on the network may answer, from any address), the rest is the datagram as the socket
// hands it over (at most its receive buffer: a longer one is refused there, never cut short).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size - 4 > vak::DiscoverySocket::receiveBufferSize)
        return 0;
    quint32 ipv4 = 0;
    std::memcpy(&ipv4, data, 4);
    const QHostAddress sender(ipv4);
    const QByteArray datagram(reinterpret_cast<const char *>(data + 4),
                              static_cast<qsizetype>(size - 4));

    const std::optional<vak::RespostaDescoberta> answer = vak::respostaDescoberta(datagram, sender);
    // Only an empty datagram ends the wait; every other one is an answer.
    if (answer.has_value() == datagram.isEmpty())
        std::abort();
    if (!answer)
        return 0;
    // The text is the datagram, one character per byte, and goes back to the same bytes: nothing
    // is dropped, added or cut at a zero byte.
    if (answer->texto.size() != datagram.size() ||
        vak::CodePage::unicodeToAnsi(answer->texto) != datagram)
        std::abort();
    // The sender is kept as it came, and its text (offered as the database host) reads back as
    // the same address.
    if (answer->remetente != sender || QHostAddress(answer->remetente.toString()) != sender)
        std::abort();
    return 0;
}

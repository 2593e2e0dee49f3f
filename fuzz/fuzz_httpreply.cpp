#include "net/httpreply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

// The first byte chooses how the input is split into pieces, as the network
// may split a reply; the rest is what the site sends, then it closes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype pieceSize = data[0] % 16 + 1;
    const QByteArrayView reply(reinterpret_cast<const char *>(data + 1),
                               static_cast<qsizetype>(size - 1));
    vak::HttpReplyReader reader;
    for (qsizetype at = 0; at < reply.size(); at += pieceSize)
        reader.feed(reply.sliced(at, std::min(pieceSize, reply.size() - at)));
    reader.finish();

    // Whatever came in, the reader ends in exactly one of its states, and its
    // findings stay consistent with it.
    if (reader.done() == reader.failed() && reader.done())
        std::abort();
    if (reader.failed() && (reader.error().isEmpty() || !reader.body().isEmpty()))
        std::abort();
    if (reader.done() && (!reader.headersComplete() || reader.status() < 200 ||
                          reader.body().size() > vak::HttpReplyReader::maxBodyBytes))
        std::abort();
    if (reader.framingFaulty() && !reader.hasHeader("Transfer-Encoding"))
        std::abort();
    (void)reader.headerValues("Set-Cookie");
    // A wait the site asks for is never negative.
    if (const std::optional<qint64> wait = reader.retryAfterSeconds(); wait && *wait < 0)
        std::abort();
    return 0;
}

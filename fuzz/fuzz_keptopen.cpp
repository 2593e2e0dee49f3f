#include "net/httpreply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Several replies one after another on a connection kept open, in pieces as the network splits
// them (the first byte chooses the size), then the site closes. Each reader takes one reply; the
// bytes after its end start the next reader.

namespace {

using vak::HttpReplyReader;

struct Reply {
    bool done = false;
    bool failed = false;
    int status = 0;
    QByteArray statusLine;
    QList<HttpReplyReader::Header> headers;
    QByteArray body;
    QString error;
    bool operator==(const Reply &) const = default;
};

Reply outcomeOf(const HttpReplyReader &reader) {
    return {reader.done(),    reader.failed(), reader.status(), reader.statusLine(),
            reader.headers(), reader.body(),   reader.error()};
}

// Whatever a reader ended in, its findings agree with it and keep within the bounds.
void checkEnded(const HttpReplyReader &reader) {
    if (reader.done() == reader.failed())
        std::abort();
    if (reader.failed() &&
        (reader.error().isEmpty() || !reader.body().isEmpty() || !reader.leftover().isEmpty()))
        std::abort();
    qsizetype headerBytes = 0;
    for (const auto &[name, value] : reader.headers())
        headerBytes += name.size() + value.size();
    if (headerBytes > HttpReplyReader::maxHeaderBytes ||
        reader.body().size() > HttpReplyReader::maxBodyBytes)
        std::abort();
    if (reader.done() && (!reader.headersComplete() || reader.status() < 200))
        std::abort();
    // Faulty framing is found only in a reply that names a transfer coding.
    if (reader.framingFaulty() && !reader.hasHeader("Transfer-Encoding"))
        std::abort();
}

// A finished reply written again with its length reads as the same reply, and nothing is left.
void checkRewritten(const HttpReplyReader &reader) {
    QByteArray again = reader.statusLine() + "\r\n";
    for (const auto &[name, value] : reader.headers()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0 &&
            name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0)
            again += name + ": " + value + "\r\n";
    }
    again += "Content-Length: " + QByteArray::number(reader.body().size()) + "\r\n\r\n";
    again += reader.body();
    HttpReplyReader rewritten;
    rewritten.feed(again);
    if (!rewritten.done() || !rewritten.leftover().isEmpty() ||
        rewritten.status() != reader.status() || rewritten.body() != reader.body())
        std::abort();
}

// Reads the connection's bytes in pieces of `pieceSize` (0: whole), a reader per reply.
QList<Reply> readConnection(QByteArrayView stream, qsizetype pieceSize) {
    QList<Reply> replies;
    HttpReplyReader reader;
    QByteArray carried; // the bytes after the previous reply's end, while the next reads them
    const auto take = [&](QByteArrayView piece) {
        reader.feed(piece);
        while (reader.done()) {
            const QByteArray leftover = reader.leftover();
            // What is left over is the end of the piece that ended the reply, never the whole.
            if (leftover.size() >= piece.size() || !piece.endsWith(leftover))
                std::abort();
            checkEnded(reader);
            checkRewritten(reader);
            // A reply that ended takes nothing more.
            const Reply ended = outcomeOf(reader);
            reader.feed("HTTP/1.1 200 OK\r\n\r\n");
            if (outcomeOf(reader) != ended || reader.leftover() != leftover)
                std::abort();
            replies.append(ended);
            reader = HttpReplyReader();
            carried = leftover;
            piece = carried;
            reader.feed(piece);
        }
    };
    const qsizetype step = pieceSize > 0 ? pieceSize : std::max<qsizetype>(stream.size(), 1);
    for (qsizetype at = 0; at < stream.size() && !reader.failed(); at += step)
        take(stream.sliced(at, std::min(step, stream.size() - at)));
    reader.finish();
    if (reader.done() || reader.failed()) {
        checkEnded(reader);
        if (!reader.leftover().isEmpty())
            std::abort();
        replies.append(outcomeOf(reader));
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1),
                                static_cast<qsizetype>(size - 1));
    // However the network splits the bytes, the connection carries the same replies.
    if (readConnection(stream, data[0] % 32 + 1) != readConnection(stream, 0))
        std::abort();
    return 0;
}

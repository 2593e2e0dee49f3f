#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace vak {

// Reads one HTTP/1.x reply as its bytes arrive, in pieces of any size.
// The web site is not ours: every size is bounded, and whatever it sends ends
// in a finished reply or in an error, never in unbounded memory.
class HttpReplyReader {
public:
    static constexpr qsizetype maxLineBytes = 64 * 1024;
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 16 * 1024 * 1024;

    using Header = std::pair<QByteArray, QByteArray>;

    // Takes the next bytes that arrived. Once the reply has ended (done() or failed()) it takes
    // nothing more: a reader reads one reply.
    void feed(QByteArrayView bytes);
    // The site closed the connection; this ends a body that runs until close.
    void finish();

    // True once the final reply's header block is complete (interim 1xx
    // replies are skipped).
    bool headersComplete() const { return m_headersComplete; }
    bool done() const { return m_stage == Stage::Done; }
    bool failed() const { return m_stage == Stage::Failed; }
    // The operator-facing reason when failed().
    const QString &error() const { return m_error; }

    // The status line as received, without its line break.
    const QByteArray &statusLine() const { return m_statusLine; }
    int status() const { return m_status; }
    // The header lines in the order received, values trimmed.
    const QList<Header> &headers() const { return m_headers; }
    // Every value of the named header; names compare without regard to case.
    QList<QByteArray> headerValues(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const { return !headerValues(name).isEmpty(); }
    const QByteArray &body() const { return m_body; }
    // The wait the reply's first Retry-After asks for, in seconds from now (RFC 9110 10.2.3):
    // its delay in seconds (at most 10 digits), or its date (the IMF-fixdate form, "Sun, 06 Nov
    // 1994 08:49:37 GMT") less the reply's own Date when that is readable, else less `now`; 0
    // for a date past. None when absent or unreadable. How long a wait to grant is the caller's.
    std::optional<qint64>
    retryAfterSeconds(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // True when the reply was read but its framing is faulty (RFC 9112 6.1, 6.3): it carries both
    // Transfer-Encoding and Content-Length, or Transfer-Encoding in an HTTP/1.0 reply. Its body
    // is read by Transfer-Encoding; what follows it on the connection cannot be trusted to start
    // where the reply ends, so the connection is closed after it.
    bool framingFaulty() const { return m_framingFaulty; }
    // Once done(), the bytes that came after the reply's end in the piece that ended it: on a
    // connection kept open, the start of whatever the site sent next, for the next reply's reader
    // (empty when the site sent nothing more). Empty while the reply is unfinished, when it failed
    // and when its body ran until close. Never longer than that last piece.
    QByteArray leftover() const { return done() ? m_pending : QByteArray(); }

    // The keep-alive policy the reply carries. Whether the site lets the connection carry the
    // next request: HTTP/1.1 unless it says "close", HTTP/1.0 only when it says "keep-alive", and
    // never when the reply is unfinished, brought more than itself or was framed faultily.
    bool keepsConnection() const;
    // The idle time the site announces with "Keep-Alive: timeout=N", in milliseconds, at most a
    // day; 0 when it announces none.
    qint64 announcedIdleMs() const;

private:
    enum class Stage {
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Done,
        Failed,
    };

    bool step();
    bool takeLine(QByteArrayView &line);
    bool takeHeaderLine(QByteArrayView &line);
    void readStatusLine(QByteArrayView line);
    void readHeaderLine(QByteArrayView line);
    void startBody();
    void readChunkSize(QByteArrayView line);
    void takeBodyBytes();
    void fail(const QString &message);

    Stage m_stage = Stage::StatusLine;
    QByteArray m_pending;
    qsizetype m_pos = 0;
    qsizetype m_scanFrom = 0;
    qsizetype m_headerBytes = 0;
    qint64 m_remaining = 0;
    bool m_untilClose = false;
    bool m_headersComplete = false;
    bool m_framingFaulty = false;
    QByteArray m_statusLine;
    int m_status = 0;
    QList<Header> m_headers;
    QByteArray m_body;
    QString m_error;
};

} // namespace vak

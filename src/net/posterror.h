#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "base/errors.h"

namespace vak {

// What ended a post, apart from the words the operator is shown: code decides
// on cause() and systemCode(), never on the message. Its kind() is Closing for
// a post the program's close cut short (Cancelled), General otherwise.
class PostError : public Error {
public:
    enum class Cause {
        Address,        // the address names no place a post can go
        Busy,           // another post still waits
        Cancelled,      // the program is closing
        Lookup,         // the site's name did not resolve
        Connect,        // no connection: refused, unreachable, or no socket
        ConnectTimeout, // no connection within the connect limit
        Tls,            // the secure connection could not be set up
        Certificate,    // the site's certificate was refused
        Transfer,       // sending the request or receiving the reply failed
        ReadTimeout,    // the site stayed silent longer than the read limit
        PostTimeout,    // the post did not end within its own limit
        BrokenReply,    // the reply was cut short or is not HTTP
        Refused,        // a reply other than a plain success; the message is its status line
        LinkLost,       // the link dropped while the reply was awaited, and is back: the
                        // connection, dead since, was given up; the site may hold the post
    };

    PostError(Cause cause, const QString &message, int systemCode = 0)
        : Error(message, cause == Cause::Cancelled ? Kind::Closing : Kind::General), m_cause(cause),
          m_systemCode(systemCode) {}

    Cause cause() const { return m_cause; }
    // The system's error number, or the resolver's code for Lookup; 0 when none.
    int systemCode() const { return m_systemCode; }
    // True when the request, or a part of it, went out before the post
    // failed: the site may have acted on it, so it is not repeated blindly.
    bool requestSent() const { return m_requestSent; }
    void setRequestSent() { m_requestSent = true; }
    // True when the site ended the post's connection, by a close or a reset, before a byte of
    // its reply: what a host that limits the connections per address does to one too many.
    bool unanswered() const { return m_unanswered; }
    void setUnanswered() { m_unanswered = true; }

    // For Cause::Refused, what the site answered: the reply's status code (0 for any other
    // cause), the first maxKeptBodyBytes of its body, and the wait its Retry-After asks for, in
    // seconds, as the site wrote it (none when absent or unreadable).
    static constexpr qsizetype maxKeptBodyBytes = 64 * 1024;
    int status() const { return m_status; }
    const QByteArray &replyBody() const { return m_replyBody; }
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }
    void setReply(int status, const QByteArray &body, std::optional<qint64> retryAfterSeconds) {
        m_status = status;
        m_replyBody = body.left(maxKeptBodyBytes);
        m_retryAfterSeconds = retryAfterSeconds;
    }

private:
    Cause m_cause;
    int m_systemCode;
    bool m_requestSent = false;
    bool m_unanswered = false;
    int m_status = 0;
    QByteArray m_replyBody;
    std::optional<qint64> m_retryAfterSeconds;
};

// The errors a post ends with, worded as the operator reads them (each built only when needed:
// a cycle posts thousands of times).
// A close cut the post short: "Envio ao site interrompido: ...", of the kind Closing.
PostError postCancelled();
// No connection within the connect limit: "Connect timed out.".
PostError connectTimedOut();
// The site stayed silent for readTimeoutMs: "Read timed out." and the limit.
PostError readTimedOut(int readTimeoutMs);
// The words of a failure numbered `code`: "Socket Error # N", a line break, `description`.
QString socketErrorMessage(int code, const QString &description);
// A failure of the system's, by its number, with the system's text.
PostError systemFailure(PostError::Cause cause, int code);
// The post's connection proved itself dead: its keep-alive, or its unacknowledged bytes.
PostError connectionDied();
// The link dropped under the post and is back: the post was given up (Cause::LinkLost).
PostError linkLost();

} // namespace vak

#include "net/httpreply.h"

#include <algorithm>

namespace vak {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A Content-Length value: decimal digits only, short enough not to overflow.
qint64 parseLength(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An HTTP-date in its IMF-fixdate form; invalid for anything else. Qt reads RFC 2822 dates,
// which say "+0000" where HTTP says "GMT".
QDateTime httpDate(QByteArrayView text) {
    constexpr QByteArrayView gmt(" GMT");
    if (text.size() > 40 || !text.endsWith(gmt))
        return {};
    return QDateTime::fromString(QString::fromLatin1(text.chopped(gmt.size())) + " +0000",
                                 Qt::RFC2822Date);
}

QString bodyTooLarge() {
    return QStringLiteral("Resposta do site com corpo maior que %1 bytes.")
        .arg(HttpReplyReader::maxBodyBytes);
}

} // namespace

std::optional<qint64> HttpReplyReader::retryAfterSeconds(const QDateTime &now) const {
    const QList<QByteArray> values = headerValues("Retry-After");
    if (values.isEmpty())
        return std::nullopt;
    const QByteArray &value = values.first();
    if (value.size() <= 10) {
        if (const qint64 seconds = parseLength(value); seconds >= 0)
            return seconds;
    }
    const QDateTime until = httpDate(value);
    if (!until.isValid())
        return std::nullopt;
    const QList<QByteArray> dates = headerValues("Date");
    const QDateTime sent = dates.isEmpty() ? QDateTime() : httpDate(dates.first());
    return std::max<qint64>(0, (sent.isValid() ? sent : now).secsTo(until));
}

void HttpReplyReader::feed(QByteArrayView bytes) {
    if (done() || failed())
        return;
    m_pending.append(bytes);
    while (step()) {
    }
    m_pending.remove(0, m_pos);
    m_scanFrom = std::max<qsizetype>(0, m_scanFrom - m_pos);
    m_pos = 0;
}

void HttpReplyReader::finish() {
    switch (m_stage) {
    case Stage::StatusLine:
    case Stage::Headers:
        fail(
            QStringLiteral("Conexao encerrada pelo site antes do fim dos cabecalhos da resposta."));
        break;
    case Stage::Body:
        if (m_untilClose)
            m_stage = Stage::Done;
        else
            fail(QStringLiteral("Conexao encerrada pelo site antes do fim do corpo da resposta."));
        break;
    case Stage::ChunkSize:
    case Stage::ChunkData:
    case Stage::ChunkEnd:
    case Stage::Trailers:
        fail(QStringLiteral("Conexao encerrada pelo site antes do fim do corpo da resposta."));
        break;
    case Stage::Done:
    case Stage::Failed:
        break;
    }
}

QList<QByteArray> HttpReplyReader::headerValues(QByteArrayView name) const {
    QList<QByteArray> values;
    for (const auto &[headerName, value] : m_headers) {
        if (QByteArrayView(headerName).compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

// Moves one step on; false when more bytes are needed or the reply ended.
bool HttpReplyReader::step() {
    QByteArrayView line;
    switch (m_stage) {
    case Stage::StatusLine:
        if (!takeHeaderLine(line))
            return false;
        // Blank lines before a status line are tolerated, as browsers do.
        if (!line.isEmpty())
            readStatusLine(line);
        return true;
    case Stage::Headers:
        if (!takeHeaderLine(line))
            return false;
        if (!line.isEmpty()) {
            readHeaderLine(line);
        } else if (m_status < 200) {
            // An interim reply: the final one follows.
            m_stage = Stage::StatusLine;
        } else {
            startBody();
        }
        return true;
    case Stage::Body:
    case Stage::ChunkData:
        if (m_pos == m_pending.size())
            return false;
        takeBodyBytes();
        return true;
    case Stage::ChunkSize:
        if (!takeLine(line))
            return false;
        readChunkSize(line);
        return true;
    case Stage::ChunkEnd:
        if (!takeLine(line))
            return false;
        if (line.isEmpty())
            m_stage = Stage::ChunkSize;
        else
            fail(QStringLiteral("Resposta do site com bloco chunked invalido."));
        return true;
    case Stage::Trailers:
        if (!takeHeaderLine(line))
            return false;
        // Trailer fields carry nothing the tool uses.
        if (line.isEmpty())
            m_stage = Stage::Done;
        return true;
    case Stage::Done:
    case Stage::Failed:
        return false;
    }
    return false;
}

// Takes the next complete line, without its CR LF (a bare LF is accepted).
bool HttpReplyReader::takeLine(QByteArrayView &line) {
    const qsizetype end = m_pending.indexOf('\n', std::max(m_pos, m_scanFrom));
    if ((end < 0 ? m_pending.size() : end) - m_pos > maxLineBytes) {
        fail(QStringLiteral("Resposta do site com linha maior que %1 bytes.").arg(maxLineBytes));
        return false;
    }
    if (end < 0) {
        // Remembered so that a line dripping in is not searched again from its start.
        m_scanFrom = m_pending.size();
        return false;
    }
    line = QByteArrayView(m_pending).sliced(m_pos, end - m_pos);
    if (line.endsWith('\r'))
        line.chop(1);
    m_pos = end + 1;
    return true;
}

// Takes a line of a header block, which is bounded as a whole.
bool HttpReplyReader::takeHeaderLine(QByteArrayView &line) {
    const qsizetype start = m_pos;
    if (!takeLine(line))
        return false;
    m_headerBytes += m_pos - start;
    if (m_headerBytes > maxHeaderBytes) {
        fail(QStringLiteral("Resposta do site com cabecalhos maiores que %1 bytes.")
                 .arg(maxHeaderBytes));
        return false;
    }
    return true;
}

// "HTTP/" digit "." digit, a blank, three digits, then a blank and a reason or nothing.
void HttpReplyReader::readStatusLine(QByteArrayView line) {
    const bool wellFormed = line.size() >= 12 && line.startsWith("HTTP/") && isDigit(line[5]) &&
                            line[6] == '.' && isDigit(line[7]) && line[8] == ' ' &&
                            isDigit(line[9]) && isDigit(line[10]) && isDigit(line[11]) &&
                            line[9] != '0' && (line.size() == 12 || line[12] == ' ');
    if (!wellFormed) {
        fail(QStringLiteral("Resposta do site com linha de status invalida: %1")
                 .arg(QString::fromLatin1(line.first(std::min<qsizetype>(line.size(), 80)))));
        return;
    }
    m_statusLine = line.toByteArray();
    m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    m_headers.clear();
    m_stage = Stage::Headers;
}

void HttpReplyReader::readHeaderLine(QByteArrayView line) {
    if (isBlank(line.front())) {
        // An obsolete folded line continues the previous value.
        if (!m_headers.isEmpty())
            m_headers.last().second += ' ' + line.trimmed().toByteArray();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = line.first(std::max<qsizetype>(colon, 0));
    // Lines that are not "name: value" are skipped, as browsers do.
    if (name.isEmpty() || std::any_of(name.begin(), name.end(), isBlank))
        return;
    m_headers.append({name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
}

// Decides how the body ends once the final header block is complete.
void HttpReplyReader::startBody() {
    m_headersComplete = true;
    if (m_status == 204 || m_status == 304) {
        m_stage = Stage::Done;
        return;
    }
    if (const QList<QByteArray> codings = headerValues("Transfer-Encoding"); !codings.isEmpty()) {
        m_framingFaulty = hasHeader("Content-Length") || m_statusLine.startsWith("HTTP/1.0");
        // The last coding applied decides; anything but chunked runs until close.
        const QByteArray last = codings.last().split(',').last().trimmed();
        if (QByteArrayView(last).compare("chunked", Qt::CaseInsensitive) == 0) {
            m_stage = Stage::ChunkSize;
        } else {
            m_untilClose = true;
            m_stage = Stage::Body;
        }
        return;
    }
    const QList<QByteArray> lengths = headerValues("Content-Length");
    if (lengths.isEmpty()) {
        m_untilClose = true;
        m_stage = Stage::Body;
        return;
    }
    // Repeated values are accepted only when they agree.
    qint64 length = -1;
    for (const QByteArray &value : lengths) {
        for (const QByteArray &part : value.split(',')) {
            const qint64 parsed = parseLength(part.trimmed());
            if (parsed < 0 || (length >= 0 && parsed != length)) {
                fail(QStringLiteral("Resposta do site com Content-Length invalido."));
                return;
            }
            length = parsed;
        }
    }
    if (length > maxBodyBytes) {
        fail(bodyTooLarge());
        return;
    }
    m_remaining = length;
    m_stage = length > 0 ? Stage::Body : Stage::Done;
}

// A size in hexadecimal, then blanks and chunk extensions, which are ignored.
void HttpReplyReader::readChunkSize(QByteArrayView line) {
    qsizetype i = 0;
    qint64 size = 0;
    for (; i < line.size() && hexValue(line[i]) >= 0; ++i) {
        size = size * 16 + hexValue(line[i]);
        if (m_body.size() + size > maxBodyBytes) {
            fail(bodyTooLarge());
            return;
        }
    }
    const bool hasDigits = i > 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (!hasDigits || (i < line.size() && line[i] != ';')) {
        fail(QStringLiteral("Resposta do site com bloco chunked invalido."));
        return;
    }
    m_remaining = size;
    m_stage = size > 0 ? Stage::ChunkData : Stage::Trailers;
}

void HttpReplyReader::takeBodyBytes() {
    const qsizetype available = m_pending.size() - m_pos;
    const qsizetype count =
        m_untilClose ? available : static_cast<qsizetype>(std::min<qint64>(available, m_remaining));
    if (m_body.size() + count > maxBodyBytes) {
        fail(bodyTooLarge());
        return;
    }
    m_body.append(QByteArrayView(m_pending).sliced(m_pos, count));
    m_pos += count;
    if (m_untilClose)
        return;
    m_remaining -= count;
    if (m_remaining == 0)
        m_stage = m_stage == Stage::ChunkData ? Stage::ChunkEnd : Stage::Done;
}

// A failed reply is worth nothing more, so its memory goes at once.
void HttpReplyReader::fail(const QString &message) {
    m_stage = Stage::Failed;
    m_error = message;
    m_body.clear();
    m_pending.clear();
    m_pos = 0;
    m_scanFrom = 0;
}

bool HttpReplyReader::keepsConnection() const {
    if (!done() || !leftover().isEmpty() || framingFaulty())
        return false;
    bool close = false;
    bool keepAlive = false;
    for (const QByteArray &value : headerValues("Connection")) {
        for (const QByteArray &token : value.split(',')) {
            const QByteArrayView option = QByteArrayView(token).trimmed();
            close = close || option.compare("close", Qt::CaseInsensitive) == 0;
            keepAlive = keepAlive || option.compare("keep-alive", Qt::CaseInsensitive) == 0;
        }
    }
    if (close)
        return false;
    return statusLine().startsWith("HTTP/1.0") ? keepAlive : true;
}

qint64 HttpReplyReader::announcedIdleMs() const {
    for (const QByteArray &value : headerValues("Keep-Alive")) {
        for (const QByteArray &part : value.split(',')) {
            const QByteArray parameter = part.trimmed();
            if (parameter.startsWith("timeout=")) {
                bool ok = false;
                const qint64 seconds = parameter.sliced(8).toLongLong(&ok);
                if (ok && seconds >= 0)
                    return std::min(seconds, qint64(24 * 3600)) * 1000;
            }
        }
    }
    return 0;
}

} // namespace vak

#include "net/httpreply.h"

#include <gtest/gtest.h>

namespace vak {
namespace {

// What a reader holds once it has been given an input.
struct Outcome {
    bool done = false;
    bool failed = false;
    int status = 0;
    QByteArray statusLine;
    QByteArray body;
    QString error;
    bool framingFaulty = false; // read, but the connection closes after it

    // The defaulted comparison covers every field, so a row also checks the ones it leaves at
    // their defaults.
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
    *os << "{done=" << o.done << " failed=" << o.failed << " status=" << o.status
        << " statusLine=\"" << o.statusLine.toStdString() << "\" body=\""
        << o.body.left(80).toStdString() << "\" error=\"" << o.error.toStdString()
        << "\" framingFaulty=" << o.framingFaulty << "}";
}

Outcome readPieces(const QList<QByteArrayView> &pieces, bool closed) {
    HttpReplyReader reader;
    for (QByteArrayView piece : pieces)
        reader.feed(piece);
    if (closed)
        reader.finish();
    return {reader.done(), reader.failed(), reader.status(),       reader.statusLine(),
            reader.body(), reader.error(),  reader.framingFaulty()};
}

struct Case {
    const char *name;
    QByteArray input;
    // Decides the outcome when the length is unknown or not reached: a reply without a length is
    // complete at the close, while one that promised more bytes fails.
    bool closed; // the site closes the connection after the input
    Outcome expected;
};

Outcome ok(int status, const QByteArray &statusLine, const QByteArray &body) {
    return {true, false, status, statusLine, body, {}};
}

// Read by its Transfer-Encoding, with framing that forbids reusing the connection.
Outcome faultyFraming(int status, const QByteArray &statusLine, const QByteArray &body) {
    return {true, false, status, statusLine, body, {}, true};
}

// The defaults describe a failure before any status line was accepted; failures in headers or body
// pass the status and line that were already read.
Outcome failedWith(const QString &error, int status = 0, const QByteArray &statusLine = {}) {
    return {false, true, status, statusLine, {}, error};
}

// The messages are compared in full. They are defined above the table because namespace-scope
// objects of a file are initialized in order of definition, and the table copies them.
const QString headersCut =
    QStringLiteral("Conexao encerrada pelo site antes do fim dos cabecalhos da resposta.");
const QString bodyCut =
    QStringLiteral("Conexao encerrada pelo site antes do fim do corpo da resposta.");
const QString bodyTooLarge = QStringLiteral("Resposta do site com corpo maior que 16777216 bytes.");

// Builds 70 header lines of 1014 or 1015 bytes, about 71000 bytes together. Each line is far below
// the limit of 65536 for one line, so only the limit on the whole header block can refuse the
// reply.
QByteArray manyHeaders() {
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 70; ++i)
        head += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'a') + "\r\n";
    return head + "\r\n";
}

const Case cases[] = {
    {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
     ok(200, "HTTP/1.1 200 OK", "hello")},
    {"BytesAfterTheLengthIgnored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokMORE", false,
     ok(200, "HTTP/1.1 200 OK", "ok")},
    {"RepeatedEqualLengths",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\nok", false,
     ok(200, "HTTP/1.1 200 OK", "ok")},
    {"ZeroLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false,
     ok(200, "HTTP/1.1 200 OK", "")},
    {"ChunkedWithExtensionsAndTrailers",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=value\r\nWiki\r\n5 ; x=\"y\"\r\n"
     "pedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nExpires: never\r\nX-Other: 1\r\n\r\n",
     false, ok(200, "HTTP/1.1 200 OK", "Wikipedia in\r\n\r\nchunks.")},
    {"ChunkedCodingCaseAndList",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n2\r\nok\r\n0\r\n\r\n", false,
     ok(200, "HTTP/1.1 200 OK", "ok")},
    {"ChunkedWinsOverLength",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: "
     "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     false, faultyFraming(200, "HTTP/1.1 200 OK", "ok")},
    {"ChunkedThenLength",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: "
     "2\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     false, faultyFraming(200, "HTTP/1.1 200 OK", "ok")},
    {"ChunkedInHttp10",
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: "
     "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     false, faultyFraming(200, "HTTP/1.0 200 OK", "ok")},
    {"OtherCodingInHttp10", "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", true,
     faultyFraming(200, "HTTP/1.0 200 OK", "zz")},
    {"UntilClose", "HTTP/1.0 200 OK\r\n\r\nup to\r\nthe close", true,
     ok(200, "HTTP/1.0 200 OK", "up to\r\nthe close")},
    {"UntilCloseStillOpen",
     "HTTP/1.0 200 OK\r\n\r\nso far",
     false,
     {false, false, 200, "HTTP/1.0 200 OK", "so far", {}}},
    {"OtherCodingUntilClose", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", true,
     ok(200, "HTTP/1.1 200 OK", "zz")},
    {"InterimRepliesSkipped",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     false, ok(200, "HTTP/1.1 200 OK", "ok")},
    {"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\n", false,
     ok(204, "HTTP/1.1 204 No Content", "")},
    {"NotModifiedIgnoresLength", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", false,
     ok(304, "HTTP/1.1 304 Not Modified", "")},
    {"StatusWithoutReason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", false,
     ok(200, "HTTP/1.1 200", "ok")},
    {"BareLineFeeds", "\r\nHTTP/1.1 404 Not Found\nContent-Length: 3\n\nnot", false,
     ok(404, "HTTP/1.1 404 Not Found", "not")},
    {"NothingAtAll", "", true, failedWith(headersCut)},
    {"HeadersCut", "HTTP/1.1 200 OK\r\nContent-Le", true,
     failedWith(headersCut, 200, "HTTP/1.1 200 OK")},
    {"StatusLineCut", "HTTP/1.1 20", true, failedWith(headersCut)},
    {"ClosedAfterInterimReply", "HTTP/1.1 100 Continue\r\n\r\n", true,
     failedWith(headersCut, 100, "HTTP/1.1 100 Continue")},
    {"BodyShorterThanLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true,
     failedWith(bodyCut, 200, "HTTP/1.1 200 OK")},
    {"ChunkedCut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
     failedWith(bodyCut, 200, "HTTP/1.1 200 OK")},
    {"ChunkedWithoutLastChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
     true, failedWith(bodyCut, 200, "HTTP/1.1 200 OK")},
    {"NotHttp", "<html>hello</html>\r\n", false,
     failedWith("Resposta do site com linha de status invalida: <html>hello</html>")},
    {"StatusNotNumeric", "HTTP/1.1 2OO OK\r\n\r\n", false,
     failedWith("Resposta do site com linha de status invalida: HTTP/1.1 2OO OK")},
    {"StatusTooShort", "HTTP/1.1 20 OK\r\n\r\n", false,
     failedWith("Resposta do site com linha de status invalida: HTTP/1.1 20 OK")},
    {"StatusBelow100", "HTTP/1.1 099 Low\r\n\r\n", false,
     failedWith("Resposta do site com linha de status invalida: HTTP/1.1 099 Low")},
    {"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false,
     failedWith("Resposta do site com Content-Length invalido.", 200, "HTTP/1.1 200 OK")},
    {"LengthsDisagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
     false, failedWith("Resposta do site com Content-Length invalido.", 200, "HTTP/1.1 200 OK")},
    {"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false,
     failedWith("Resposta do site com Content-Length invalido.", 200, "HTTP/1.1 200 OK")},
    {"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
     failedWith("Resposta do site com bloco chunked invalido.", 200, "HTTP/1.1 200 OK")},
    {"ChunkSizeMissing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n ;x\r\n", false,
     failedWith("Resposta do site com bloco chunked invalido.", 200, "HTTP/1.1 200 OK")},
    {"ChunkNotFollowedByLineBreak",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n", false,
     failedWith("Resposta do site com bloco chunked invalido.", 200, "HTTP/1.1 200 OK")},
    {"HeaderLineTooLong", "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70000, 'a') + "\r\n\r\n",
     false,
     failedWith("Resposta do site com linha maior que 65536 bytes.", 200, "HTTP/1.1 200 OK")},
    {"EndlessLineWithoutBreak", QByteArray(70000, 'H'), false,
     failedWith("Resposta do site com linha maior que 65536 bytes.")},
    {"HeaderBlockTooLarge", manyHeaders(), false,
     failedWith("Resposta do site com cabecalhos maiores que 65536 bytes.", 200,
                "HTTP/1.1 200 OK")},
    {"EndlessInterimReplies", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3000), false,
     failedWith("Resposta do site com cabecalhos maiores que 65536 bytes.", 100,
                "HTTP/1.1 100 Continue")},
    {"LengthAboveBound", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n", false,
     failedWith(bodyTooLarge, 200, "HTTP/1.1 200 OK")},
    {"LengthAtBound",
     "HTTP/1.1 200 OK\r\nContent-Length: 16777216\r\n\r\n" + QByteArray(16777216, 'b'), false,
     ok(200, "HTTP/1.1 200 OK", QByteArray(16777216, 'b'))},
    {"ChunkAboveBound",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\n", false,
     failedWith(bodyTooLarge, 200, "HTTP/1.1 200 OK")},
    {"UntilCloseAboveBound", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(16777217, 'b'), true,
     failedWith(bodyTooLarge, 200, "HTTP/1.0 200 OK")},
};

// Prints just the name, so that a failure report does not dump the whole input of the row.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// The fixture keeps no state; each row of the table runs as a test of its own.
class HttpReplyReaderCases : public ::testing::TestWithParam<Case> {};

// The reply reads the same however the network splits it: whole, cut in
// two at every byte, and one byte at a time (large inputs: in fixed pieces).
TEST_P(HttpReplyReaderCases, ReadsTheSameWhateverTheSplits) {
    const Case &c = GetParam();
    // The view shares the table's memory, so slicing it below copies nothing, even for the 16 MiB
    // rows.
    const QByteArrayView input(c.input);

    EXPECT_EQ(readPieces({input}, c.closed), c.expected) << "whole";
    // Trying every cut reads the input once for each of its bytes, which grows with the square of
    // the size. Large inputs therefore get a single pass in pieces.
    if (input.size() > 4096) {
        QList<QByteArrayView> pieces;
        // The last piece takes what remains, since sliced must stay inside the view: 70000 bytes
        // give pieces of 65521 and 4479.
        for (qsizetype at = 0; at < input.size(); at += 65521)
            pieces.append(input.sliced(at, std::min<qsizetype>(65521, input.size() - at)));
        EXPECT_EQ(readPieces(pieces, c.closed), c.expected) << "in pieces";
        return;
    }
    // The cut runs from 1 to size - 1, so both halves hold at least one byte. For the empty input
    // of NothingAtAll the loop does not run.
    for (qsizetype cut = 1; cut < input.size(); ++cut) {
        EXPECT_EQ(readPieces({input.first(cut), input.sliced(cut)}, c.closed), c.expected)
            << "cut at " << cut;
    }
    QList<QByteArrayView> bytes;
    for (qsizetype at = 0; at < input.size(); ++at)
        bytes.append(input.sliced(at, 1));
    // For an empty input the list is empty too, and the reader sees nothing but finish.
    EXPECT_EQ(readPieces(bytes, c.closed), c.expected) << "byte by byte";
}

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Http, HttpReplyReaderCases, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The wait a Retry-After asks for: seconds, or a date counted from the reply's own Date (so that
// the computer's clock does not matter) or else from now; anything else is no wait.
TEST(HttpReplyReader, RetryAfterInSecondsOrAsADate) {
    const QDateTime now = QDateTime::fromString("2027-01-04T22:00:00Z", Qt::ISODate);
    const struct {
        const char *name;
        QByteArray headers;
        std::optional<qint64> seconds;
    } cases[] = {
        {"none", "", std::nullopt},
        {"seconds", "Retry-After: 120\r\n", 120},
        {"seconds among blanks", "Retry-After:   7  \r\n", 7},
        {"zero", "Retry-After: 0\r\n", 0},
        {"ten digits", "Retry-After: 9999999999\r\n", 9999999999},
        {"eleven digits", "Retry-After: 99999999999\r\n", std::nullopt},
        {"negative", "Retry-After: -5\r\n", std::nullopt},
        {"a fraction", "Retry-After: 1.5\r\n", std::nullopt},
        {"the first of two", "Retry-After: 3\r\nRetry-After: 900\r\n", 3},
        {"a date after the reply's Date",
         "Date: Wed, 21 Oct 2015 07:28:00 GMT\r\nRetry-After: Wed, 21 Oct 2015 07:28:02 GMT\r\n",
         2},
        {"a date, no Date: from now", "Retry-After: Mon, 04 Jan 2027 22:01:30 GMT\r\n", 90},
        {"a date, an unreadable Date: from now",
         "Date: ontem\r\nRetry-After: Mon, 04 Jan 2027 22:00:05 GMT\r\n", 5},
        {"a date past", "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 0},
        {"another zone than GMT", "Retry-After: Mon, 04 Jan 2027 22:01:30 +0000\r\n", std::nullopt},
        {"an impossible date", "Retry-After: Mon, 31 Feb 2027 22:01:30 GMT\r\n", std::nullopt},
        {"words", "Retry-After: logo\r\n", std::nullopt},
        {"a long value", "Retry-After: " + QByteArray(2000, '1') + "\r\n", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReplyReader reader;
        reader.feed("HTTP/1.1 503 Service Unavailable\r\n" + c.headers +
                    "Content-Length: 0\r\n\r\n");
        ASSERT_TRUE(reader.done());
        EXPECT_EQ(reader.retryAfterSeconds(now), c.seconds);
    }
}

TEST(HttpReplyReader, HeadersKeepOrderRepeatsAndAnyCase) {
    HttpReplyReader reader;
    reader.feed("HTTP/1.1 200 OK\r\n"
                "Set-Cookie: a=1; Path=/\r\n"
                "content-length:   2  \r\n"
                "not a header line\r\n"
                "X-Folded: first\r\n"
                "\t second\r\n"
                "SET-COOKIE: b=2\r\n"
                "\r\n"
                "ok");
    ASSERT_TRUE(reader.done());
    // Lookup ignores case and gives repeated headers in order of arrival. Each stays a value of
    // its own and is not split at the semicolon.
    EXPECT_EQ(reader.headerValues("set-cookie"), (QList<QByteArray>{"a=1; Path=/", "b=2"}));
    // Spaces around the value are dropped, so the padded 2 still counts as a valid length.
    EXPECT_EQ(reader.headerValues("Content-Length"), QList<QByteArray>{"2"});
    // A line that starts with a space or tab continues the one before it; the line break and the
    // tab become one space.
    EXPECT_EQ(reader.headerValues("x-folded"), QList<QByteArray>{"first second"});
    EXPECT_TRUE(reader.hasHeader("CONTENT-LENGTH"));
    EXPECT_FALSE(reader.hasHeader("Location"));
    // Two cookies, the length and the folded header make four. The line without a colon is skipped
    // and does not fail the reply.
    EXPECT_EQ(reader.headers().size(), 4);
}

TEST(HttpReplyReader, HeadersCompleteBeforeTheBody) {
    HttpReplyReader reader;
    reader.feed("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n");
    // The blank line that ends the headers has not arrived yet, although both header lines are
    // whole.
    EXPECT_FALSE(reader.headersComplete());
    reader.feed("\r\nno");
    EXPECT_TRUE(reader.headersComplete());
    // Two of the four promised body bytes are there.
    EXPECT_FALSE(reader.done());
    reader.feed("pe");
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(reader.body(), "nope");
}

TEST(HttpReplyReader, NothingIsTakenAfterTheEnd) {
    HttpReplyReader reader;
    reader.feed("HTTP/1.1 500 Oops\r\n");
    reader.feed("\r\n");
    // With neither a length nor chunked coding the body runs until the close, so finish completes
    // the reply with an empty body.
    reader.finish();
    ASSERT_TRUE(reader.done());
    // Once the reply has ended, further calls must leave body, status line and leftover as they
    // were.
    reader.feed("more bytes");
    reader.finish();
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(reader.body(), "");
    EXPECT_EQ(reader.statusLine(), "HTTP/1.1 500 Oops");
    EXPECT_EQ(reader.leftover(), "");
}

// Replies one after another on a connection kept open, read as the tool reads them: each reader
// takes one reply, and the bytes after its end start the next reader.
struct ChainedReply {
    int status = 0;
    QByteArray body;
    bool operator==(const ChainedReply &) const = default;
};

void PrintTo(const ChainedReply &r, std::ostream *os) {
    *os << "{" << r.status << " \"" << r.body.toStdString() << "\"}";
}

// Reads as many replies as the pieces hold. A reply still incomplete at the end is not reported,
// as finish is never called.
QList<ChainedReply> readChained(const QList<QByteArrayView> &pieces) {
    QList<ChainedReply> replies;
    HttpReplyReader reader;
    for (QByteArrayView piece : pieces) {
        reader.feed(piece);
        // A loop and not a single check, because one piece can hold several replies. It ends when
        // the new reader has too few bytes for a whole reply, or none.
        while (reader.done()) {
            replies.append({reader.status(), reader.body()});
            // Taken before the reader is replaced in the next line, which discards the old
            // reader's state.
            const QByteArray next = reader.leftover();
            reader = HttpReplyReader();
            reader.feed(next);
        }
    }
    return replies;
}

TEST(HttpReplyReader, BytesAfterTheEndStartTheNextReply) {
    // Starts with an interim reply, which belongs to the 200 after it: the stream has six heads
    // but only five expected replies.
    const QByteArray second = "HTTP/1.1 100 Continue\r\n\r\n"
                              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "3\r\nabc\r\n0\r\n\r\n";
    const QByteArray stream = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + second +
                              "HTTP/1.1 204 No Content\r\n\r\n"
                              "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"
                              "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
    const QList<ChainedReply> expected{
        {200, "ok"}, {200, "abc"}, {204, ""}, {302, ""}, {404, "nope"}};

    HttpReplyReader first;
    first.feed(stream);
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.body(), "ok");
    // The leftover is everything after "ok", not just the next reply, and starts right where
    // second begins in the stream.
    EXPECT_EQ(first.leftover(), stream.sliced(stream.indexOf(second)));

    const QByteArrayView input(stream);
    EXPECT_EQ(readChained({input}), expected) << "whole";
    // Some of these cuts fall inside a later reply's head, so a leftover may be only part of a
    // head that the next piece completes.
    for (qsizetype cut = 1; cut < input.size(); ++cut) {
        EXPECT_EQ(readChained({input.first(cut), input.sliced(cut)}), expected) << "cut at " << cut;
    }
    QList<QByteArrayView> bytes;
    for (qsizetype at = 0; at < input.size(); ++at)
        bytes.append(input.sliced(at, 1));
    EXPECT_EQ(readChained(bytes), expected) << "byte by byte";
}

// Nothing is left over from a reply that has not ended, that failed, or whose body runs until
// the connection closes (it takes every byte that follows).
TEST(HttpReplyReader, NoLeftoverWithoutAnEnd) {
    HttpReplyReader unfinished;
    unfinished.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc");
    EXPECT_FALSE(unfinished.done());
    EXPECT_EQ(unfinished.leftover(), "");

    HttpReplyReader failed;
    // The bytes after the bad header block look like a reply of their own, but after a failure the
    // reader cannot tell where the next one starts.
    failed.feed("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nHTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(failed.leftover(), "");

    HttpReplyReader untilClose;
    untilClose.feed("HTTP/1.0 200 OK\r\n\r\nabc");
    untilClose.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    untilClose.finish();
    ASSERT_TRUE(untilClose.done());
    // Without a length the second head is body text, even though it would be a valid reply by
    // itself.
    EXPECT_EQ(untilClose.body(), "abcHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(untilClose.leftover(), "");
}

// The connection's keep-alive policy, as the reply carries it.
TEST(HttpReplyReader, SaysWhetherTheConnectionServesTheNextRequestAndForHowLong) {
    const struct {
        const char *name;
        QByteArray bytes;
        bool keeps;
        qint64 idleMs;
    } cases[] = {
        {"HTTP/1.1 by default", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 0},
        {"HTTP/1.1 with close",
         "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", false, 0},
        {"HTTP/1.0 by default", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 0},
        {"HTTP/1.0 with keep-alive and its time-out",
         "HTTP/1.0 200 OK\r\nConnection: x, Keep-Alive\r\nKeep-Alive: max=5, timeout=7\r\n"
         "Content-Length: 2\r\n\r\nok",
         true, 7000},
        {"a time-out past a day",
         "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=999999\r\nContent-Length: 0\r\n\r\n", true,
         24 * 3600 * 1000},
        {"more than itself", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP", false, 0},
        {"unfinished", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok", false, 0},
        {"faulty framing",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
         "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReplyReader reply;
        reply.feed(c.bytes);
        EXPECT_EQ(reply.keepsConnection(), c.keeps);
        EXPECT_EQ(reply.announcedIdleMs(), c.idleMs);
    }
}

} // namespace
} // namespace vak

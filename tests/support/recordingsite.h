#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vak {

class MappedPages;
struct SiteTls;

// A web site for the tests: a real HTTP server on 127.0.0.1 that records
// the exact bytes of every request and answers as the test scripts it. It
// runs on its own threads with plain sockets, so it answers while the test's
// thread is blocked in a post or inside nested event loops. Over https it
// speaks TLS with a certificate for 127.0.0.1 and localhost, issued by a
// certificate authority made when the process first needs one; from the first
// https site on, Qt's default TLS configuration of the process trusts it.
// Unless told to keep connections open, it closes each after one reply, which
// then says "Connection: close" (when it says nothing of the connection, is
// not cut short and not held open), as such HTTP/1.1 servers do.
class RecordingSite {
public:
    using Header = std::pair<QByteArray, QByteArray>;
    enum class Scheme { Http, Https };

    struct Request {
        QByteArray raw;         // every byte received: request line, headers, body
        QByteArray requestLine; // without its CR LF
        QByteArray method;
        QByteArray path;
        QList<Header> headers; // in the order received, values trimmed
        QByteArray body;       // as many bytes as Content-Length says
        int connection = 0;    // the connection it came on, counted from 1 as accepted

        // The first value of the named header (any case of letters); null when absent.
        QByteArray header(const QByteArray &name) const;
        QList<QByteArray> headerNames() const;
    };

    // What the site does with one request. The modifiers return a changed copy.
    struct Reply {
        QByteArray bytes;                  // written as given: status line, headers, body
        int delayMs = 0;                   // wait before the first byte
        std::chrono::microseconds drip{0}; // when set, one byte every drip
        qsizetype cutAfter = -1;           // when set, stop after this many bytes...
        bool reset = false;                // ...and end with a reset instead of a close
        bool never = false;                // answer nothing; hold the connection until released
        bool keepAlive = false; // hold the connection open after the reply until released
        // Answer nothing, and the connection is dead for good as a drop kills it (see
        // dropLink()), it alone: the site's other connections go on.
        bool dies = false;

        Reply delayed(int ms) const;
        Reply dripping(std::chrono::microseconds perByte) const;
        Reply closedAfter(qsizetype byteCount) const;
        Reply resetAfter(qsizetype byteCount) const;
        Reply keptAlive() const;
    };

    // status with its usual reason phrase, the headers given, Content-Length
    // (unless given) and the body.
    static Reply reply(int status, const QByteArray &body = {}, const QList<Header> &headers = {});
    // status, the headers given, "Transfer-Encoding: chunked" and the chunks.
    static Reply chunked(int status, const QList<QByteArray> &chunks,
                         const QList<Header> &headers = {});
    static Reply raw(const QByteArray &bytes);
    static Reply neverAnswer();
    // The request's connection dies with it, alone (Reply::dies).
    static Reply connectionDies();

    using Handler = std::function<Reply(const Request &)>;

    // The uploads as the event's site keeps them: each record by its form's path and CODIGO. A
    // new code is kept ("ok"); an insert of a code it holds is answered "existe" and changes
    // nothing; a change ("alterar=sim", or a vehicle's own mark "WEB=A") replaces the copy
    // ("ok"). Used from the site's threads and the test's. The copies live in pages mapped for
    // them alone, apart from the process's heap: a measure of the heap (heapInUseBytes) leaves
    // out what the site keeps, which grows with every record an event has.
    class Records {
    public:
        Records();
        ~Records();
        Records(const Records &) = delete;
        Records &operator=(const Records &) = delete;

        // Takes an upload as the site does; the reply word. A request that came to the site
        // (its connection counted) keeps the record at work until the site has answered it.
        QByteArray take(const Request &request);
        // The body the site keeps for the path and code; null when it keeps none.
        QByteArray copy(const QByteArray &path, int codigo) const;
        // The bytes of the pages that hold the copies.
        std::size_t bytesMapped() const;
        // Inserts of a code it already held: a record sent again as new.
        int repeatedInserts() const;
        // Inserts of a code that came while the site was still answering an earlier upload of
        // it that it took: a site that looks a code up, works, then inserts keeps two copies of
        // each such record. Answered "existe" here, as an insert after the site has answered is.
        int duplicateInserts() const;
        // The site has answered the request on `connection` (or the connection ended).
        void answered(int connection);

    private:
        mutable std::mutex m_mutex;
        std::unique_ptr<MappedPages> m_pages;
        std::pmr::unsynchronized_pool_resource m_pool;
        // By "path CODIGO".
        std::pmr::map<std::pmr::string, std::pmr::string, std::less<>> m_copies;
        int m_repeatedInserts = 0;
        // The records taken by a request still being answered, with its connection's number.
        std::map<std::string, int, std::less<>> m_atWork;
        int m_duplicateInserts = 0;
    };

    // Starts listening on port, or on one the system chooses when 0, of the IPv4 `address`
    // (127.0.0.1, or the far end of a PacketLink); answers 200 "ok" until told otherwise.
    explicit RecordingSite(quint16 port = 0, Scheme scheme = Scheme::Http,
                           const char *address = "127.0.0.1");
    explicit RecordingSite(Scheme scheme) : RecordingSite(0, scheme) {}
    ~RecordingSite();
    RecordingSite(const RecordingSite &) = delete;
    RecordingSite &operator=(const RecordingSite &) = delete;

    quint16 port() const { return m_port; }
    Scheme scheme() const { return m_scheme; }
    QString baseUrl() const; // "http://<address>:<port>", or https
    // Writes the certificate authority of the https sites into `directory` as OpenSSL's hashed
    // certificate directories hold one (PEM, named by its subject's hash), for another process
    // to trust; the file's path, or throws std::runtime_error.
    static QString writeAuthorityInto(const QString &directory);

    // Answers every request that the queue does not.
    void setHandler(Handler handler);
    // From now on answers uploads ("/server/cad_...") as records() keeps them, anything else
    // "ok" (the site check included); setHandler() replaces it.
    void keepRecordsByCode();
    Records &records() { return m_records; }
    // Replies used once each, in order, before the handler.
    void enqueue(const Reply &reply);

    QList<Request> requests() const;
    void clear();
    // Waits until at least count requests were recorded; false after timeoutMs.
    bool waitForRequests(qsizetype count, int timeoutMs) const;
    // Waits until the site has answered every request it received, to the reply's last byte (a
    // reply held open by never-answering or keep-alive counts until release()), or the
    // request's connection ended; false after timeoutMs.
    bool waitUntilAnswered(int timeoutMs) const;

    // Ends the connections held by never-answering and keep-alive replies.
    void release();

    // From now on a connection carries one request after another, as HTTP/1.1
    // servers do, until a reply ends it (cut short, reset, never answered,
    // "Connection: close", or a body that runs until the close) or the client
    // sends nothing for idleTimeoutMs; then the site closes it.
    void keepConnectionsOpen(int idleTimeoutMs);
    // Connections accepted since the start.
    int connectionsAccepted() const;
    // Requests being answered now, and the most at once since the start: requests received
    // and not yet answered to their reply's last byte.
    int answering() const;
    int mostAnsweringAtOnce() const;
    // The most connections the site held open at once since the start, those it turned away
    // left out.
    int mostConnectionsAtOnce() const;

    // How a site that takes at most so many connections from the client treats one more.
    enum class Excess {
        Reset,       // reads its first request, then resets it without a byte of reply
        Unavailable, // answers its first request "503 Service Unavailable" and closes it
    };
    // From now on, a connection opened while `most` are open (0: no limit) is turned away as
    // `excess` says, its request neither recorded nor answered by the handler: a host with a
    // limit per address.
    void limitConnections(int most, Excess excess);
    // Connections turned away by that limit.
    int connectionsTurnedAway() const;
    // From now on a kept-open connection carries at most `count` requests (0: no limit); the
    // last one's reply says "Connection: close", as Apache's MaxKeepAliveRequests does.
    void closeAfterRequests(int count);
    // Connections whose TLS handshake resumed an earlier session.
    int tlsResumptions() const;
    // Closes the listening socket, so connections are refused, and opens it
    // again on the same port (throws std::runtime_error when it cannot).
    void stopListening();
    void resumeListening();
    // A drop of the site's link, as a mobile link drops: every connection open at dropLink() or
    // accepted before restoreLink() is dead for good. Nothing more that the client sends reaches
    // the site and nothing of the site's reaches the client (a request not yet whole is lost, a
    // reply not yet sent too); the site neither closes nor resets it, and lets it go only at the
    // client's close. Connections accepted after restoreLink() work. From any thread.
    void dropLink();
    void restoreLink();
    // Connections the drops and connectionDies() replies have killed since the start.
    int connectionsCut() const;

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<bool> finished;
        std::shared_ptr<std::atomic<bool>> dead; // killed by a drop of the link
    };

    void acceptLoop();
    class Channel;

    void serve(int fd, std::shared_ptr<const std::atomic<bool>> dead);
    // False when a reply killed the connection (Reply::dies).
    bool converse(Channel &channel);
    bool readRequest(Channel &channel, Request &request, int idleTimeoutMs);
    bool answer(Channel &channel, const Reply &reply);
    // Turns away a connection over the limit, as m_excess says.
    void turnAway(Channel &channel, Excess excess);
    bool pause(const Channel &channel, std::chrono::microseconds time);
    void hold(Channel &channel);
    bool stopping() const;
    void wake();
    void openListener();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    quint16 m_port = 0;
    const Scheme m_scheme;
    const QByteArray m_address;
    std::shared_ptr<SiteTls> m_tls; // over https only
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    bool m_wantListening = true;
    bool m_listenFailed = false;
    bool m_stopping = false;
    bool m_linkDropped = false;
    unsigned m_releases = 0;
    int m_idleTimeoutMs = -1; // keeps connections open when >= 0
    int m_accepted = 0;
    int m_open = 0;
    int m_mostOpen = 0;
    int m_connectionLimit = 0;
    Excess m_excess = Excess::Reset;
    int m_turnedAway = 0;
    int m_requestsPerConnection = 0;
    int m_resumptions = 0;
    int m_cut = 0;
    int m_answering = 0; // requests received and not yet answered
    int m_mostAnswering = 0;
    Handler m_handler;
    Records m_records;
    std::deque<Reply> m_queue;
    QList<Request> m_requests;
    std::list<Connection> m_connections;
    std::thread m_acceptThread;
};

// The tests' certificate authority and the certificate it gave 127.0.0.1 and localhost, as PEM
// files, for a server of another kind to use (see writeTestCertificates).
struct TestCertificateFiles {
    QString authority;
    QString certificate;
    QString key;
    QByteArray certificateSha256; // of the certificate's DER form, as hex digits
    // From the same authority, with the same key, for the name "outro.exemplo" only: what a
    // server of another name can show.
    QString otherNameCertificate;
};
// Writes them into `directory`; throws std::runtime_error when it cannot.
TestCertificateFiles writeTestCertificates(const QString &directory);

} // namespace vak

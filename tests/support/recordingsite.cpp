#include "recordingsite.h"

#include "mappedpages.h"

#include <QFile>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vak {

// The TLS side of an https site: its server context.
struct SiteTls {
    SSL_CTX *context = nullptr;
    // SSL_CTX_free() takes null, so a context that could not be made needs no check.
    ~SiteTls() { SSL_CTX_free(context); }
};

namespace {

// How often blocked socket calls look whether the site is being destroyed.
constexpr int sliceMs = 50;
// A request larger than this is not a request of the tool under test.
constexpr qsizetype maxRequestBytes = 64 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool sameName(const QByteArray &a, const QByteArray &b) {
    // HTTP header names are the same in upper and lower case.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const QList<RecordingSite::Header> &headers, const QByteArray &name) {
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

// The status line and the headers, without the empty line that ends a head: the callers add it.
QByteArray headBytes(int status, const QList<RecordingSite::Header> &headers) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head;
}

void fail(const char *what) {
    throw std::runtime_error(std::string("RecordingSite: ") + what);
}

// A certificate for `key` named commonName, with the extensions given as
// OpenSSL's configuration text, signed by the issuer (itself when none).
X509 *issue(EVP_PKEY *key, const char *commonName,
            const std::initializer_list<std::pair<int, const char *>> &extensions,
            X509 *issuer = nullptr, EVP_PKEY *issuerKey = nullptr) {
    // An issuer must not use a serial number twice. No lock is needed, since issue() runs only
    // while the one Authority is being made.
    static long serial = 1;
    X509 *certificate = X509_new();
    // Versions count from 0, so 2 is X.509 version 3, the one that has extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    // Valid from an hour ago until 30 days from now, so that a client's clock may be up to an hour
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // A certificate without an issuer is its own. This must be settled before the issuer's name is
    // copied and the extensions are made.
    if (!issuer) {
        issuer = certificate;
        issuerKey = key;
    }
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Gives "hash" and "keyid" the certificates they are worked out from. The public key must be
    // set by now, and for "keyid" the issuer must already have its own key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    for (const auto &[nid, value] : extensions) {
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension || !X509_add_ext(certificate, extension, -1))
            fail("cannot add a certificate extension");
        // X509_add_ext() added a copy, so this one is still ours to free.
        X509_EXTENSION_free(extension);
    }
    // Signed last, because the signature covers everything set above.
    if (!X509_sign(certificate, issuerKey, EVP_sha256()))
        fail("cannot sign a certificate");
    return certificate;
}

// The tests' certificate authority and the certificate it gave the sites,
// made once for the process and kept for its whole life.
struct Authority {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = issue(key, "VAK Test Authority",
                              {{NID_basic_constraints, "critical,CA:TRUE"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"}});
    EVP_PKEY *siteKey = EVP_EC_gen("P-256");
    X509 *siteCertificate =
        issue(siteKey, "127.0.0.1",
              {{NID_basic_constraints, "critical,CA:FALSE"},
               {NID_key_usage, "critical,digitalSignature"},
               {NID_ext_key_usage, "serverAuth"},
               {NID_subject_alt_name, "IP:127.0.0.1,IP:10.77.0.2,DNS:localhost"},
               {NID_authority_key_identifier, "keyid"}},
              certificate, key);
    X509 *otherNameCertificate = issue(siteKey, "outro.exemplo",
                                       {{NID_basic_constraints, "critical,CA:FALSE"},
                                        {NID_key_usage, "critical,digitalSignature"},
                                        {NID_ext_key_usage, "serverAuth"},
                                        {NID_subject_alt_name, "DNS:outro.exemplo"},
                                        {NID_authority_key_identifier, "keyid"}},
                                       certificate, key);

    // The authority as Qt reads it.
    QSslCertificate forQt() const {
        // Given a null pointer, i2d_X509() allocates the buffer itself. QByteArray copies it, so
        // it can be freed below.
        unsigned char *der = nullptr;
        const int size = i2d_X509(certificate, &der);
        QSslCertificate converted(QByteArray(reinterpret_cast<const char *>(der), size), QSsl::Der);
        OPENSSL_free(der);
        return converted;
    }
};

const Authority &authority() {
    // The first caller runs this while other threads wait for it. When it throws, the next call
    // tries again.
    static const Authority made = [] {
        Authority fresh;
        if (!fresh.key || !fresh.siteKey)
            fail("cannot make a key");
        // Trusted by every TLS socket the process makes from now on.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(fresh.forQt());
        QSslConfiguration::setDefaultConfiguration(tls);
        // A TLS write to a client that has gone raises SIGPIPE: a plain send
        // here says MSG_NOSIGNAL, OpenSSL's cannot.
        std::signal(SIGPIPE, SIG_IGN);
        return fresh;
    }();
    return made;
}

std::shared_ptr<SiteTls> serverTls() {
    const Authority &made = authority();
    // One context for each site. OpenSSL counts its own references to the certificate and the key,
    // so freeing a context leaves the authority's in place.
    auto tls = std::make_shared<SiteTls>();
    tls->context = SSL_CTX_new(TLS_server_method());
    if (!tls->context || SSL_CTX_use_certificate(tls->context, made.siteCertificate) != 1 ||
        SSL_CTX_use_PrivateKey(tls->context, made.siteKey) != 1)
        fail("cannot set up TLS");
    return tls;
}

} // namespace

// One client's connection, plain or over TLS. Reads wait at most a slice, so
// that the site's threads keep looking whether they should stop.
class RecordingSite::Channel {
public:
    Channel(int fd, SSL_CTX *tls, std::shared_ptr<const std::atomic<bool>> dead)
        : m_fd(fd), m_dead(std::move(dead)) {
        const timeval slice{0, sliceMs * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        if (tls) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, fd);
        }
    }
    ~Channel() {
        if (m_ssl && !m_reset && !cut())
            SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        ::close(m_fd);
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Completes the TLS handshake, if any; false when the client went or
    // `stopping` came true meanwhile.
    bool open(const std::function<bool()> &stopping) {
        // A plain connection skips the loop. With TLS, "want read" means that a slice passed
        // before the client's next handshake bytes came, so the call is made again.
        while (m_ssl) {
            const int result = SSL_accept(m_ssl);
            if (result == 1)
                return true;
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || stopping())
                return false;
        }
        return true;
    }

    // True when bytes may be read: arrived, or decrypted and waiting.
    bool readable(int timeoutMs) const {
        // Bytes OpenSSL has already taken from the socket no longer show in poll(), which could
        // then wait although there is something to read.
        if (m_ssl && SSL_pending(m_ssl) > 0)
            return true;
        pollfd entry{m_fd, POLLIN, 0};
        // A closed connection counts as readable too: receive() then returns 0 and the caller
        // learns of the close.
        return ::poll(&entry, 1, timeoutMs) > 0;
    }

    // Bytes read (> 0), 0 at the client's close or an error, or -1 when a
    // slice passed without a whole piece.
    ssize_t receive(char *buffer, qsizetype size) {
        if (!m_ssl) {
            const ssize_t received = ::recv(m_fd, buffer, static_cast<size_t>(size), 0);
            // A passed slice or a signal is not the end, so the caller is told to try again. Other
            // errors are turned into 0, like a close.
            return received < 0 && (errno == EAGAIN || errno == EINTR)
                       ? -1
                       : std::max<ssize_t>(received, 0);
        }
        const int received = SSL_read(m_ssl, buffer, static_cast<int>(size));
        if (received > 0)
            return received;
        // Part of a TLS record, or one that carries no data, makes the socket readable without
        // giving any bytes: that is -1 too.
        return SSL_get_error(m_ssl, received) == SSL_ERROR_WANT_READ ? -1 : 0;
    }

    // False when the client has gone or the link's drop cut the connection; what it missed is
    // its own business.
    bool sendAll(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            if (cut())
                return false;
            const ssize_t sent =
                m_ssl ? SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()))
                      : ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && !m_ssl && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes = bytes.sliced(sent);
        }
        return true;
    }

    // Known only once open() has completed the handshake.
    bool resumedSession() const { return m_ssl && SSL_session_reused(m_ssl); }

    // Ends the connection with a reset instead of a close.
    void resetOnClose() {
        // Closing with a zero linger time sends a reset instead of a close.
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        m_reset = true;
    }

    // True once a drop of the link has killed the connection.
    bool cut() const { return m_dead->load(); }

    // A dead connection's end of the site: reads and forgets whatever comes until the client
    // closes or `stopping` comes true, sending nothing.
    void swallow(const std::function<bool()> &stopping) const {
        char buffer[4096];
        while (!stopping()) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, sliceMs) <= 0)
                continue;
            const ssize_t received = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }

private:
    int m_fd;
    SSL *m_ssl = nullptr;
    bool m_reset = false;
    std::shared_ptr<const std::atomic<bool>> m_dead;
};

QByteArray RecordingSite::Request::header(const QByteArray &name) const {
    // The first match counts. Without one the result is null, which toLongLong() reads as 0:
    // readRequest() relies on that for requests without a Content-Length.
    for (const auto &[headerName, value] : headers) {
        if (sameName(headerName, name))
            return value;
    }
    return {};
}

QList<QByteArray> RecordingSite::Request::headerNames() const {
    // In the order and the spelling they were sent, repeated names included.
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

RecordingSite::Reply RecordingSite::Reply::delayed(int ms) const {
    // Like the other modifiers below, this changes a copy, so calls can be chained, as in
    // reply(200, "ok").delayed(100).resetAfter(5).
    Reply changed = *this;
    changed.delayMs = ms;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::dripping(std::chrono::microseconds perByte) const {
    Reply changed = *this;
    changed.drip = perByte;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::closedAfter(qsizetype byteCount) const {
    Reply changed = *this;
    // Counts from the first byte of the status line, not of the body; 0 closes without sending
    // anything.
    changed.cutAfter = byteCount;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::resetAfter(qsizetype byteCount) const {
    Reply changed = *this;
    changed.cutAfter = byteCount;
    changed.reset = true;
    return changed;
}

RecordingSite::Reply RecordingSite::Reply::keptAlive() const {
    Reply changed = *this;
    // Makes answer() hold the connection open after the reply until release(), the client's close
    // or the site's end. No further request is read from it.
    changed.keepAlive = true;
    return changed;
}

RecordingSite::Reply RecordingSite::reply(int status, const QByteArray &body,
                                          const QList<Header> &headers) {
    QList<Header> all = headers;
    // Replies with these codes have no body in HTTP, so they get no length. A Content-Length the
    // test gives itself stands, whether it fits the body or not.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless && !hasHeader(all, "Content-Length") && !hasHeader(all, "Transfer-Encoding"))
        all.append(Header("Content-Length", QByteArray::number(body.size())));
    return raw(headBytes(status, all) + "\r\n" + body);
}

RecordingSite::Reply RecordingSite::chunked(int status, const QList<QByteArray> &chunks,
                                            const QList<Header> &headers) {
    QList<Header> all = headers;
    all.append(Header("Transfer-Encoding", "chunked"));
    QByteArray bytes = headBytes(status, all) + "\r\n";
    // Sizes are in hexadecimal: 26 bytes are announced as "1a". A chunk must not be empty, since a
    // size of 0 ends the body.
    for (const QByteArray &chunk : chunks)
        bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return raw(bytes + "0\r\n\r\n");
}

RecordingSite::Reply RecordingSite::raw(const QByteArray &bytes) {
    Reply reply;
    // Sent as they are, but for the "Connection: close" that closing() may add to a complete head.
    reply.bytes = bytes;
    return reply;
}

RecordingSite::Reply RecordingSite::neverAnswer() {
    Reply reply;
    // The request is still recorded; then the connection stays silent until release(), the
    // client's close or the site's end.
    reply.never = true;
    return reply;
}

RecordingSite::Reply RecordingSite::connectionDies() {
    Reply reply;
    reply.dies = true;
    return reply;
}

RecordingSite::RecordingSite(quint16 port, Scheme scheme, const char *address)
    : m_port(port), m_scheme(scheme), m_address(address),
      m_tls(scheme == Scheme::Https ? serverTls() : nullptr),
      m_handler([](const Request &) { return reply(200, "ok"); }) {
    openListener();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("RecordingSite: pipe failed");
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

RecordingSite::~RecordingSite() {
    {
        // Set under the lock, so that the change cannot fall between the check and the wait in
        // pause() and go unnoticed.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    wake();
    // Once the accept thread has ended, nothing else changes m_connections, so the list is walked
    // without the lock. The connection threads need that lock to end.
    m_acceptThread.join();
    // Every connection thread ends within a slice once it sees m_stopping.
    for (Connection &connection : m_connections)
        connection.thread.join();
    // Already closed when stopListening() came last.
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

QString RecordingSite::baseUrl() const {
    return QStringLiteral("%1://%2:%3")
        .arg(m_scheme == Scheme::Https ? "https" : "http", QString::fromLatin1(m_address))
        .arg(m_port);
}

QString RecordingSite::writeAuthorityInto(const QString &directory) {
    const X509 *certificate = authority().certificate;
    // The name OpenSSL looks for in a directory of authorities: the hash of the subject in eight
    // hexadecimal digits, then ".0". A hash of 0x1a2b3c gives "001a2b3c.0".
    const QString path = QStringLiteral("%1/%2.0").arg(directory).arg(
        X509_subject_name_hash(const_cast<X509 *>(certificate)), 8, 16, QChar('0'));
    QFile file(path);
    // The flush brings out a write error here, where it can still be reported.
    if (!file.open(QIODevice::WriteOnly) || file.write(authority().forQt().toPem()) < 0 ||
        !file.flush())
        fail("cannot write the certificate authority");
    return path;
}

void RecordingSite::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    // Counts from the next request that finds the queue empty; a call already under way keeps its
    // own copy.
    m_handler = std::move(handler);
}

namespace {

// A field of a form body as sent; null when absent.
QByteArray bodyField(const QByteArray &body, const QByteArray &name) {
    // Compared together with the "=", so that CODIGO does not match "CODIGOX=5". For CODIGO,
    // "CODIGO=7&WEB=A" gives "7".
    for (const QByteArray &pair : body.split('&')) {
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return {};
}

} // namespace

namespace {

std::string recordKey(const QByteArray &path, int codigo) {
    return path.toStdString() + ' ' + std::to_string(codigo);
}

} // namespace

RecordingSite::Records::Records()
    : m_pages(std::make_unique<MappedPages>()), m_pool(m_pages.get()), m_copies(&m_pool) {}

RecordingSite::Records::~Records() = default;

QByteArray RecordingSite::Records::take(const Request &request) {
    const std::string key = recordKey(request.path, bodyField(request.body, "CODIGO").toInt());
    const bool change =
        bodyField(request.body, "alterar") == "sim" || bodyField(request.body, "WEB") == "A";
    const std::string_view body(request.body.constData(), request.body.size());
    std::lock_guard lock(m_mutex);
    const auto atWork = m_atWork.find(key);
    if (!change && atWork != m_atWork.end() && atWork->second != request.connection)
        ++m_duplicateInserts;
    const auto found = m_copies.find(std::string_view(key));
    if (found != m_copies.end() && !change) {
        ++m_repeatedInserts;
        return "existe";
    }
    if (request.connection > 0)
        m_atWork[key] = request.connection;
    if (found == m_copies.end())
        m_copies.emplace(std::string_view(key), body);
    else
        found->second = body;
    return "ok";
}

int RecordingSite::Records::duplicateInserts() const {
    std::lock_guard lock(m_mutex);
    return m_duplicateInserts;
}

void RecordingSite::Records::answered(int connection) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_atWork, [connection](const auto &work) { return work.second == connection; });
}

QByteArray RecordingSite::Records::copy(const QByteArray &path, int codigo) const {
    const std::string key = recordKey(path, codigo);
    std::lock_guard lock(m_mutex);
    const auto found = m_copies.find(std::string_view(key));
    if (found == m_copies.end())
        return {};
    return QByteArray(found->second.data(), static_cast<qsizetype>(found->second.size()));
}

int RecordingSite::Records::repeatedInserts() const {
    std::lock_guard lock(m_mutex);
    return m_repeatedInserts;
}

std::size_t RecordingSite::Records::bytesMapped() const {
    std::lock_guard lock(m_mutex);
    return m_pages->bytesMapped();
}

void RecordingSite::keepRecordsByCode() {
    // Connections may call this at the same time; Records has a lock of its own for that.
    setHandler([this](const Request &request) {
        if (!request.path.startsWith("/server/cad_"))
            return reply(200, "ok");
        return reply(200, m_records.take(request));
    });
}

void RecordingSite::enqueue(const Reply &reply) {
    std::lock_guard lock(m_mutex);
    // Queued replies go before the handler, one for each request, whichever connection it comes
    // on.
    m_queue.push_back(reply);
}

QList<RecordingSite::Request> RecordingSite::requests() const {
    std::lock_guard lock(m_mutex);
    // A list of its own, not one sharing the site's: the site's threads move their list's
    // entries as it grows, once they see it unshared, and that sight orders nothing before.
    return QList<Request>(m_requests.cbegin(), m_requests.cend());
}

void RecordingSite::clear() {
    std::lock_guard lock(m_mutex);
    // Only the record is emptied: queued replies, the handler and the connection counters stay.
    m_requests.clear();
}

bool RecordingSite::waitForRequests(qsizetype count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    // Counts the requests since the last clear(), and returns at once when there are enough
    // already.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

bool RecordingSite::waitUntilAnswered(int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_answering == 0; });
}

void RecordingSite::release() {
    {
        std::lock_guard lock(m_mutex);
        // A count and not a flag: hold() compares it with the value at its own start, so a call
        // frees the connections held now and not those held later.
        ++m_releases;
    }
    m_changed.notify_all();
}

void RecordingSite::stopListening() {
    std::unique_lock lock(m_mutex);
    // The accept thread does the closing, since it is the one that polls the socket. The wait
    // below lets go of the lock, which that thread needs. Connections already open go on.
    m_wantListening = false;
    wake();
    m_changed.wait(lock, [&] { return m_listenFd < 0; });
}

void RecordingSite::resumeListening() {
    std::unique_lock lock(m_mutex);
    m_wantListening = true;
    // Cleared so that acceptLoop() tries once more. The wait ends on either outcome, so a port
    // taken meanwhile throws instead of blocking.
    m_listenFailed = false;
    wake();
    m_changed.wait(lock, [&] { return m_listenFd >= 0 || m_listenFailed; });
    if (m_listenFailed)
        throw std::runtime_error("RecordingSite: cannot listen again on the same port");
}

void RecordingSite::dropLink() {
    {
        std::lock_guard lock(m_mutex);
        m_linkDropped = true;
        for (const Connection &connection : m_connections) {
            if (!*connection.finished && !connection.dead->exchange(true))
                ++m_cut;
        }
    }
    m_changed.notify_all();
}

int RecordingSite::connectionsCut() const {
    std::lock_guard lock(m_mutex);
    return m_cut;
}

void RecordingSite::restoreLink() {
    std::lock_guard lock(m_mutex);
    m_linkDropped = false;
}

void RecordingSite::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &byte, 1);
}

// Binds the site's address on the port chosen at the first opening.
void RecordingSite::openListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    ::inet_pton(AF_INET, m_address.constData(), &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("RecordingSite: cannot listen on " + m_address.toStdString());
    }
    if (m_port == 0)
        m_port = ntohs(address.sin_port);
    m_listenFd = fd;
}

void RecordingSite::acceptLoop() {
    for (;;) {
        int listenFd = -1;
        std::list<Connection> finished;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            if (!m_wantListening && m_listenFd >= 0) {
                ::close(m_listenFd);
                m_listenFd = -1;
                m_changed.notify_all();
            } else if (m_wantListening && m_listenFd < 0 && !m_listenFailed) {
                try {
                    openListener();
                } catch (const std::runtime_error &) {
                    m_listenFailed = true;
                }
                m_changed.notify_all();
            }
            listenFd = m_listenFd;
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                const auto next = std::next(it);
                if (*it->finished)
                    finished.splice(finished.end(), m_connections, it);
                it = next;
            }
        }
        for (Connection &connection : finished)
            connection.thread.join();

        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {listenFd, POLLIN, 0}};
        if (::poll(fds, listenFd >= 0 ? 2 : 1, -1) < 0)
            continue;
        char drain[64];
        while (::read(m_wakeRead, drain, sizeof drain) > 0) {
        }
        if (listenFd < 0 || !(fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        auto done = std::make_shared<bool>(false);
        auto dead = std::make_shared<std::atomic<bool>>(m_linkDropped);
        m_cut += m_linkDropped ? 1 : 0;
        m_connections.push_back({std::thread([this, fd, done, dead] {
                                     serve(fd, dead);
                                     std::lock_guard lock(m_mutex);
                                     *done = true;
                                 }),
                                 done, dead});
    }
}

void RecordingSite::keepConnectionsOpen(int idleTimeoutMs) {
    std::lock_guard lock(m_mutex);
    // From 0 on, how long an open connection may wait for its next request; negative, a connection
    // serves one request. Open connections read it again before each request.
    m_idleTimeoutMs = idleTimeoutMs;
}

int RecordingSite::connectionsAccepted() const {
    std::lock_guard lock(m_mutex);
    // Counted before the TLS handshake, so clients that fail it are included.
    return m_accepted;
}

int RecordingSite::answering() const {
    std::lock_guard lock(m_mutex);
    return m_answering;
}

int RecordingSite::mostAnsweringAtOnce() const {
    std::lock_guard lock(m_mutex);
    return m_mostAnswering;
}

int RecordingSite::tlsResumptions() const {
    std::lock_guard lock(m_mutex);
    return m_resumptions;
}

namespace {

// True when a kept-open connection ends after `reply`, as an HTTP/1.1 server
// ends it: the reply says "close", or nothing but the close would end its body.
bool endsConnection(const RecordingSite::Reply &reply) {
    if (reply.never || reply.reset || reply.cutAfter >= 0 || reply.keepAlive)
        return true;
    // In lower case for the searches below. When the empty line is missing, the -1 becomes 0, the
    // head is empty and the reply counts as ended by the close.
    const QByteArray head =
        reply.bytes.first(std::max<qsizetype>(reply.bytes.indexOf("\r\n\r\n"), 0)).toLower();
    const bool framed = head.contains("\r\ncontent-length:") ||
                        head.contains("\r\ntransfer-encoding: chunked") ||
                        head.startsWith("http/1.1 204") || head.startsWith("http/1.1 304");
    // HTTP/1.0 closes unless told otherwise, HTTP/1.1 the other way round.
    return !framed || head.contains("\r\nconnection: close") ||
           (head.startsWith("http/1.0") && !head.contains("\r\nconnection: keep-alive"));
}

// The reply as a server that closes the connection after it sends it: with
// "Connection: close" after the status line, unless it says already how the
// connection goes, or is cut short or held open as scripted.
RecordingSite::Reply closing(const RecordingSite::Reply &reply) {
    const qsizetype statusEnd = reply.bytes.indexOf("\r\n");
    const qsizetype headEnd = reply.bytes.indexOf("\r\n\r\n");
    if (reply.never || reply.reset || reply.cutAfter >= 0 || reply.keepAlive || headEnd < 0 ||
        reply.bytes.first(headEnd + 2).toLower().contains("\r\nconnection:"))
        return reply;
    RecordingSite::Reply changed = reply;
    // Goes in just after the status line's line end: "HTTP/1.1 200 OK" is 15 characters long, so
    // the header starts at 17.
    changed.bytes.insert(statusEnd + 2, "Connection: close\r\n");
    return changed;
}

} // namespace

void RecordingSite::serve(int fd, std::shared_ptr<const std::atomic<bool>> dead) {
    Channel channel(fd, m_tls ? m_tls->context : nullptr, std::move(dead));
    const bool lives = converse(channel);
    // Killed by a drop, or alone: open and silent until the client lets go of it.
    if (channel.cut() || !lives)
        channel.swallow([this] { return stopping(); });
}

// Requests and replies until the connection ends, a drop kills it, or a reply does (false).
bool RecordingSite::converse(Channel &channel) {
    int connection = 0;
    std::optional<Excess> excess;
    {
        std::lock_guard lock(m_mutex);
        connection = ++m_accepted;
        if (m_connectionLimit > 0 && m_open >= m_connectionLimit)
            excess = m_excess;
        else
            m_mostOpen = std::max(m_mostOpen, ++m_open);
    }
    // What the site turns away it does not hold.
    const auto closed = qScopeGuard([this, held = !excess] {
        std::lock_guard lock(m_mutex);
        m_open -= held ? 1 : 0;
    });
    if (channel.cut() || !channel.open([this, &channel] { return stopping() || channel.cut(); }))
        return true;
    if (channel.resumedSession()) {
        std::lock_guard lock(m_mutex);
        ++m_resumptions;
    }
    if (excess) {
        turnAway(channel, *excess);
        return true;
    }
    for (int served = 1;; ++served) {
        const bool first = served == 1;
        int idleTimeoutMs = -1;
        bool last = false;
        {
            std::lock_guard lock(m_mutex);
            idleTimeoutMs = m_idleTimeoutMs;
            last = m_requestsPerConnection > 0 && served >= m_requestsPerConnection;
        }
        Request request;
        request.connection = connection;
        if ((!first && idleTimeoutMs < 0) ||
            !readRequest(channel, request, first ? -1 : idleTimeoutMs) || channel.cut())
            return true;
        Reply scripted;
        Handler handler;
        // However the answer ends, the request is answered: its records are no longer at work.
        const auto answeredGuard = qScopeGuard([this, connection] {
            m_records.answered(connection);
            {
                std::lock_guard lock(m_mutex);
                --m_answering;
            }
            m_changed.notify_all();
        });
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(request);
            m_mostAnswering = std::max(m_mostAnswering, ++m_answering);
            if (!m_queue.empty()) {
                scripted = m_queue.front();
                m_queue.pop_front();
            } else {
                handler = m_handler;
            }
        }
        m_changed.notify_all();
        const Reply reply = handler ? handler(request) : scripted;
        if (channel.cut())
            return true;
        if (reply.dies) {
            std::lock_guard lock(m_mutex);
            ++m_cut;
            return false;
        }
        const bool ends = idleTimeoutMs < 0 || last || endsConnection(reply);
        if (!answer(channel, ends ? closing(reply) : reply) || ends)
            return true;
    }
}

void RecordingSite::turnAway(Channel &channel, Excess excess) {
    Request request;
    if (!readRequest(channel, request, -1) || channel.cut())
        return;
    {
        std::lock_guard lock(m_mutex);
        ++m_turnedAway;
    }
    m_changed.notify_all();
    answer(channel, excess == Excess::Reset ? raw({}).resetAfter(0)
                                            : closing(reply(503, "Servico indisponivel")));
}

void RecordingSite::limitConnections(int most, Excess excess) {
    std::lock_guard lock(m_mutex);
    m_connectionLimit = most;
    m_excess = excess;
}

int RecordingSite::connectionsTurnedAway() const {
    std::lock_guard lock(m_mutex);
    return m_turnedAway;
}

void RecordingSite::closeAfterRequests(int count) {
    std::lock_guard lock(m_mutex);
    m_requestsPerConnection = count;
}

int RecordingSite::mostConnectionsAtOnce() const {
    std::lock_guard lock(m_mutex);
    return m_mostOpen;
}

bool RecordingSite::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

// Reads one request: the head up to its empty line, then the body by
// Content-Length. False when the client goes, or sends nothing for
// idleTimeoutMs (when >= 0).
bool RecordingSite::readRequest(Channel &channel, Request &request, int idleTimeoutMs) {
    qsizetype headEnd = -1;
    qsizetype wanted = -1;
    char buffer[16384];
    const auto idleUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(idleTimeoutMs, 0));
    for (;;) {
        if (wanted >= 0 && request.raw.size() >= wanted)
            break;
        const bool ready = channel.readable(sliceMs);
        if (stopping() || channel.cut())
            return false;
        if (!ready) {
            if (idleTimeoutMs >= 0 && request.raw.isEmpty() &&
                std::chrono::steady_clock::now() >= idleUntil)
                return false;
            continue;
        }
        const ssize_t received = channel.receive(buffer, sizeof buffer);
        if (received < 0)
            continue;
        if (received == 0 || request.raw.size() + received > maxRequestBytes)
            return false;
        request.raw.append(buffer, received);
        if (headEnd >= 0)
            continue;
        headEnd = request.raw.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        const QList<QByteArray> lines = request.raw.first(headEnd).split('\n');
        request.requestLine = lines.first().chopped(lines.first().endsWith('\r') ? 1 : 0);
        const QList<QByteArray> words = request.requestLine.split(' ');
        request.method = words.value(0);
        request.path = words.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.first(colon), line.sliced(colon + 1).trimmed()});
        }
        wanted = headEnd + 4 + request.header("Content-Length").toLongLong();
    }
    request.body = request.raw.sliced(headEnd + 4, wanted - headEnd - 4);
    return true;
}

// Sends the reply; false when the connection cannot carry another request.
bool RecordingSite::answer(Channel &channel, const Reply &reply) {
    if (reply.never) {
        hold(channel);
        return false;
    }
    if (!pause(channel, std::chrono::milliseconds(reply.delayMs)))
        return false;
    const QByteArrayView bytes =
        reply.cutAfter >= 0
            ? QByteArrayView(reply.bytes).first(std::min(reply.cutAfter, reply.bytes.size()))
            : QByteArrayView(reply.bytes);
    if (reply.drip.count() > 0) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (!channel.sendAll(bytes.sliced(i, 1)) || !pause(channel, reply.drip))
                return false;
        }
    } else if (!channel.sendAll(bytes)) {
        return false;
    }
    if (reply.reset)
        channel.resetOnClose();
    else if (reply.keepAlive && reply.cutAfter < 0)
        hold(channel);
    return true;
}

// Waits `time`; false when the site is being destroyed or the connection killed meanwhile.
bool RecordingSite::pause(const Channel &channel, std::chrono::microseconds time) {
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, time, [&] { return m_stopping || channel.cut(); });
}

// Keeps the connection open until release(), the site's end, or the client's close.
void RecordingSite::hold(Channel &channel) {
    unsigned releases = 0;
    {
        std::lock_guard lock(m_mutex);
        releases = m_releases;
    }
    char buffer[4096];
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_releases != releases || channel.cut())
                return;
        }
        if (channel.readable(sliceMs) && channel.receive(buffer, sizeof buffer) == 0)
            return;
    }
}

namespace {

void writePem(const QString &path, const std::function<int(BIO *)> &write) {
    BIO *file = BIO_new_file(path.toLocal8Bit().constData(), "w");
    const bool written = file && write(file) == 1;
    // Takes null, and closes the file before a failure is thrown.
    BIO_free(file);
    if (!written)
        fail("cannot write a PEM file");
}

} // namespace

TestCertificateFiles writeTestCertificates(const QString &directory) {
    const Authority &made = authority();
    TestCertificateFiles files{directory + QStringLiteral("/ca.pem"),
                               directory + QStringLiteral("/server.pem"),
                               directory + QStringLiteral("/server-key.pem"),
                               {},
                               directory + QStringLiteral("/other-name.pem")};
    writePem(files.authority,
             [&made](BIO *file) { return PEM_write_bio_X509(file, made.certificate); });
    writePem(files.certificate,
             [&made](BIO *file) { return PEM_write_bio_X509(file, made.siteCertificate); });
    writePem(files.otherNameCertificate,
             [&made](BIO *file) { return PEM_write_bio_X509(file, made.otherNameCertificate); });
    writePem(files.key, [&made](BIO *file) {
        return PEM_write_bio_PrivateKey(file, made.siteKey, nullptr, nullptr, 0, nullptr, nullptr);
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(made.siteCertificate, EVP_sha256(), digest, &length))
        fail("cannot take a certificate's fingerprint");
    files.certificateSha256 =
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex();
    return files;
}

} // namespace vak

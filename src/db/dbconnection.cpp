#include "db/dbconnection.h"

#include "db/dataset.h"

#include <QScopeGuard>
#include <memory>

namespace vak {

namespace {

// Nothing may hang forever on a server that stopped answering.
constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr unsigned int kReadWriteTimeoutSeconds = 30;
constexpr unsigned int kStandardPort = 3306;

QByteArray serverCharset(MYSQL *mysql) {
    if (mysql_query(mysql, "SELECT @@character_set_database"))
        throw sqlError(mysql_error(mysql));
    MYSQL_RES *result = mysql_store_result(mysql);
    if (!result)
        throw sqlError(mysql_error(mysql));
    const auto freeResult = qScopeGuard([result] { mysql_free_result(result); });
    const MYSQL_ROW row = mysql_fetch_row(result);
    return row && row[0] ? QByteArray(row[0]) : QByteArray();
}

} // namespace

Error sqlError(const char *libraryMessage) {
    const QString message = QString::fromUtf8(libraryMessage ? libraryMessage : "");
    return Error(QStringLiteral("SQL Error: ") +
                 (message.isEmpty() ? QStringLiteral("Cannot connect to SQL server") : message));
}

DbConnection::DbConnection() {
    m_behind.setMaxThreadCount(1);
    m_behind.setExpiryTimeout(-1); // kept for the next store: starting a thread costs more
}

DbConnection::~DbConnection() {
    close();
}

MYSQL *DbConnection::handle() const {
    waitBehind();
    return m_handle;
}

void DbConnection::runBehind(std::function<void()> statement) {
    waitBehind();
    auto ran = std::make_shared<std::promise<void>>();
    m_ran = ran->get_future();
    m_behind.start([statement = std::move(statement), ran] {
        statement();
        ran->set_value();
    });
}

void DbConnection::waitBehind() const {
    // Not QThreadPool::waitForDone: it also ends the pool's thread.
    if (m_ran.valid())
        m_ran.wait();
}

void DbConnection::setSettings(const DbSettings &settings) {
    m_settings = settings;
}

void DbConnection::setHostName(const QString &host) {
    m_settings.host = host;
}

void DbConnection::open() {
    if (m_handle)
        return;
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql)
        throw sqlError(nullptr);
    auto closeOnFailure = qScopeGuard([mysql] { mysql_close(mysql); });

    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);
    // A silent reconnect would hide a lost session; the next statement must fail.
    const my_bool reconnect = 0;
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);

    // The library's default character set, as it stands before connecting.
    const char *defaultCharset = mysql_character_set_name(mysql);
    QByteArray charset = defaultCharset ? QByteArray(defaultCharset) : QByteArray();

    const QByteArray host = m_settings.host.toUtf8();
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray database = m_settings.database.toUtf8();
    const unsigned int port =
        m_settings.port == 0 ? kStandardPort : static_cast<unsigned int>(m_settings.port);
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.constData(), port, nullptr, 0))
        throw sqlError(mysql_error(mysql));

    if (charset.isEmpty())
        charset = serverCharset(mysql);
    CodePage codePage(charset);

    if (mysql_query(mysql, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"))
        throw sqlError(mysql_error(mysql));

    closeOnFailure.dismiss();
    m_handle = mysql;
    m_codePage = codePage;
}

void DbConnection::close() {
    if (!m_handle)
        return;
    for (Dataset *dataset : m_datasets)
        dataset->close();
    waitBehind();
    mysql_close(m_handle);
    m_handle = nullptr;
    m_codePage.reset();
}

const CodePage &DbConnection::codePage() const {
    if (!m_codePage)
        throw Error(QStringLiteral("The database connection is not open"));
    return *m_codePage;
}

} // namespace vak

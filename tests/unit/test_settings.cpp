#include "base/errors.h"
#include "base/settings.h"
#include "base/settingsfile.h"
#include "base/settingsformat.h"
#include "base/settingsowner.h"
#include "environment.h"
#include "printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

using Variables = vak::EnvironmentGuard::Assignments;

// Windows keeps no variable with an empty value: setting one to "" removes it, as "set NAME="
// does. There a variable set empty is one not set.
#ifdef Q_OS_WIN
constexpr bool emptyVariablesExist = false;
#else
constexpr bool emptyVariablesExist = true;
#endif

bool setsAnEmptyVariable(const Variables &variables) {
    return std::any_of(variables.begin(), variables.end(), [](const auto &variable) {
        return variable.second && *variable.second == '\0';
    });
}

// Markers told apart by their address, not their text.
constexpr char noFile[] = "";
// Named arrays are distinct objects with distinct addresses. Plain literals with equal text may
// share one address, and the markers could then be confused.
constexpr char directoryInsteadOfFile[] = "";

// One row of the load table. A non-null error decides which half counts: the message is compared
// and expected is ignored. With a null error the settings are compared.
struct Case {
    const char *name;
    const char *file; // INI text, noFile, or directoryInsteadOfFile
    Variables environment;
    // Either the settings expected ...
    vak::ToolSettings expected{};
    // ... or the message of the error, with <file> standing for the file's path.
    const char *error = nullptr;
};

// Builds the expected result of a load. The TLS fields are not touched and keep the initial values
// of ToolSettings, so a row without TLS expects the loader to leave them so. The default of 120
// for postTimeout is what a load gives when neither source sets it.
vak::ToolSettings settings(const char *host, int port, const char *database, const char *user,
                           const char *password, const char *url, int readTimeout,
                           int postTimeout = 120) {
    vak::ToolSettings expected;
    expected.database.host = QString::fromUtf8(host);
    expected.database.port = port;
    expected.database.database = QString::fromUtf8(database);
    expected.database.user = QString::fromUtf8(user);
    expected.database.password = QString::fromUtf8(password);
    expected.siteUrl = QString::fromUtf8(url);
    expected.readTimeoutSeconds = readTimeout;
    expected.postTimeoutSeconds = postTimeout;
    return expected;
}

// Works on its own copy, so it can wrap a call to settings() and return the same values with the
// three TLS fields replaced.
vak::ToolSettings withTls(vak::ToolSettings settings, const char *tls, const char *caFile,
                          const char *fingerprint) {
    settings.database.tls = QString::fromUtf8(tls);
    settings.database.tlsCaFile = QString::fromUtf8(caFile);
    settings.database.tlsFingerprint = QString::fromUtf8(fingerprint);
    return settings;
}

// Each value differs from the default that the "empty file" row expects, so a key that is not read
// shows up as a mismatch. The # in the password must come through as part of the value and not
// start a comment.
const char *const fullFile = "[database]\n"
                             "host=db.local\n"
                             "port=3307\n"
                             "database=evento\n"
                             "user=cronometro\n"
                             "password=Segredo#123\n"
                             "[site]\n"
                             "url=http://site.example:8080\n"
                             "read_timeout=15\n"
                             "post_timeout=45\n";

// Covers the connection, the site address and both time-outs. The TLS variables are not in it and
// have rows of their own.
const Variables allVariables = {
    {"VAK_DB_HOST", "10.0.0.2"},        {"VAK_DB_PORT", "3310"},
    {"VAK_DB_NAME", "outro"},           {"VAK_DB_USER", "operador"},
    {"VAK_DB_PASSWORD", "Segredo#123"}, {"VAK_SITE_URL", "http://outro.example"},
    {"VAK_SITE_READ_TIMEOUT", "90"},    {"VAK_SITE_POST_TIMEOUT", "30"},
};

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"defaults without a file", noFile, {}, settings("127.0.0.1", 0, "vak", "vak", "", "", 60)},
        {"empty file", "", {}, settings("127.0.0.1", 0, "vak", "vak", "", "", 60)},
        {"values of the file",
         fullFile,
         {},
         settings("db.local", 3307, "evento", "cronometro", "Segredo#123",
                  "http://site.example:8080", 15, 45)},
        {"environment wins over the file", fullFile, allVariables,
         settings("10.0.0.2", 3310, "outro", "operador", "Segredo#123", "http://outro.example", 90,
                  30)},
        {"environment without a file", noFile, allVariables,
         settings("10.0.0.2", 3310, "outro", "operador", "Segredo#123", "http://outro.example", 90,
                  30)},
        {"one variable, the rest from the file",
         fullFile,
         {{"VAK_DB_HOST", "10.9.9.9"}},
         settings("10.9.9.9", 3307, "evento", "cronometro", "Segredo#123",
                  "http://site.example:8080", 15, 45)},
        {"a set but empty variable wins",
         fullFile,
         {{"VAK_DB_PASSWORD", ""}, {"VAK_SITE_URL", ""}},
         settings("db.local", 3307, "evento", "cronometro", "", "", 15, 45)},
        {"a variable hides a malformed file value",
         "[database]\nport=abc\n",
         {{"VAK_DB_PORT", "3306"}},
         settings("127.0.0.1", 3306, "vak", "vak", "", "", 60)},
        {"bounds of the port",
         "[database]\nport=65535\n",
         {},
         settings("127.0.0.1", 65535, "vak", "vak", "", "", 60)},
        {"a comma in quotes",
         "[database]\npassword=\"a,b;c\\d\"\n",
         {},
         settings("127.0.0.1", 0, "vak", "vak", "a,b;c\\d", "", 60)},
        {"a comma and a semicolon unquoted",
         "[database]\npassword=Segredo#123,x;y\n",
         {},
         settings("127.0.0.1", 0, "vak", "vak", "Segredo#123,x;y", "", 60)},
        {"a backslash before digits, quoted",
         "[database]\npassword=\"Seg\\555555redo\"\n",
         {},
         settings("127.0.0.1", 0, "vak", "vak", "Seg\\555555redo", "", 60)},
        {"quotes inside quotes",
         "[database]\npassword=\"\"a\"b\"\"\n",
         {},
         settings("127.0.0.1", 0, "vak", "vak", "\"a\"b\"", "", 60)},
        {"spaces kept inside quotes, dropped outside",
         "[database]\nhost =  db.local  \npassword= \"  dois  \" \n",
         {},
         settings("db.local", 0, "vak", "vak", "  dois  ", "", 60)},
        {"groups and keys in capitals, Windows line ends, a byte-order mark",
         "\xEF\xBB\xBF; comentario\r\n[DataBase]\r\nHOST=db.local\r\n# outro\r\nPort=3307\r\n",
         {},
         settings("db.local", 3307, "vak", "vak", "", "", 60)},
        {"TLS of the file",
         "[database]\ntls=required\ntls_ca=/etc/vak/ca.pem\ntls_fingerprint=\"AB:CD\"\n",
         {},
         withTls(settings("127.0.0.1", 0, "vak", "vak", "", "", 60), "required", "/etc/vak/ca.pem",
                 "AB:CD")},
        {"TLS of the environment",
         "[database]\ntls=required\ntls_ca=/etc/vak/ca.pem\n",
         {{"VAK_DB_TLS", "off"}, {"VAK_DB_TLS_FINGERPRINT", "00ff"}},
         withTls(settings("127.0.0.1", 0, "vak", "vak", "", "", 60), "off", "/etc/vak/ca.pem",
                 "00ff")},
        {"tls not one of its words in the file",
         "[database]\ntls=yes\n",
         {},
         {},
         "Configuracao invalida: tls em [database] no arquivo <file> deve ser off ou required, "
         "nao \"yes\"."},
        {"tls in capitals in the environment",
         noFile,
         {{"VAK_DB_TLS", "REQUIRED"}},
         {},
         "Configuracao invalida: a variavel de ambiente VAK_DB_TLS deve ser off ou required, nao "
         "\"REQUIRED\"."},
        {"post time-out out of range",
         "[site]\npost_timeout=0\n",
         {},
         {},
         "Configuracao invalida: post_timeout em [site] no arquivo <file> deve ser um numero "
         "inteiro de 1 a 86400 segundos, nao \"0\"."},
        {"port not a number in the file",
         "[database]\nport=abc\n",
         {},
         {},
         "Configuracao invalida: port em [database] no arquivo <file> deve ser um numero inteiro "
         "de 0 a 65535, nao \"abc\"."},
        {"port above the range in the file",
         "[database]\nport=65536\n",
         {},
         {},
         "Configuracao invalida: port em [database] no arquivo <file> deve ser um numero inteiro "
         "de 0 a 65535, nao \"65536\"."},
        {"negative port in the file",
         "[database]\nport=-1\n",
         {},
         {},
         "Configuracao invalida: port em [database] no arquivo <file> deve ser um numero inteiro "
         "de 0 a 65535, nao \"-1\"."},
        {"port not a number in the environment",
         fullFile,
         {{"VAK_DB_PORT", "33o6"}},
         {},
         "Configuracao invalida: a variavel de ambiente VAK_DB_PORT deve ser um numero inteiro "
         "de 0 a 65535, nao \"33o6\"."},
        {"empty port in the environment",
         noFile,
         {{"VAK_DB_PORT", ""}},
         {},
         "Configuracao invalida: a variavel de ambiente VAK_DB_PORT deve ser um numero inteiro "
         "de 0 a 65535, nao \"\"."},
        {"zero time-out in the file",
         "[site]\nread_timeout=0\n",
         {},
         {},
         "Configuracao invalida: read_timeout em [site] no arquivo <file> deve ser um numero "
         "inteiro de 1 a 86400 segundos, nao \"0\"."},
        {"fractional time-out in the file",
         "[site]\nread_timeout=1.5\n",
         {},
         {},
         "Configuracao invalida: read_timeout em [site] no arquivo <file> deve ser um numero "
         "inteiro de 1 a 86400 segundos, nao \"1.5\"."},
        {"negative time-out in the environment",
         noFile,
         {{"VAK_SITE_READ_TIMEOUT", "-5"}},
         {},
         "Configuracao invalida: a variavel de ambiente VAK_SITE_READ_TIMEOUT deve ser um numero "
         "inteiro de 1 a 86400 segundos, nao \"-5\"."},
        {"time-out whose milliseconds overflow",
         "[site]\nread_timeout=3000000\n",
         {},
         {},
         "Configuracao invalida: read_timeout em [site] no arquivo <file> deve ser um numero "
         "inteiro de 1 a 86400 segundos, nao \"3000000\"."},
        {"time-out beyond an int in the environment",
         noFile,
         {{"VAK_SITE_READ_TIMEOUT", "99999999999"}},
         {},
         "Configuracao invalida: a variavel de ambiente VAK_SITE_READ_TIMEOUT deve ser um numero "
         "inteiro de 1 a 86400 segundos, nao \"99999999999\"."},
        {"a quote that does not close",
         "[database]\npassword=\"Segredo#123\n",
         {},
         {},
         "O arquivo de configuracao <file> nao e um arquivo INI valido."},
        {"a line that is no key",
         "[database]\nSegredo#123\n",
         {},
         {},
         "O arquivo de configuracao <file> nao e um arquivo INI valido."},
        {"a file in Windows-1252",
         "[database]\nuser=Jo\xe3o\n",
         {},
         {},
         "O arquivo de configuracao <file> nao esta em UTF-8: grave-o de novo escolhendo a "
         "codificacao UTF-8."},
        {"file that cannot be read",
         directoryInsteadOfFile,
         {},
         {},
         "Nao foi possivel ler o arquivo de configuracao <file>."},
        {"file that is not INI",
         "[database\npassword=Segredo#123\n",
         {},
         {},
         "O arquivo de configuracao <file> nao e um arquivo INI valido."},
    };
    return all;
}

TEST(Settings, LoadTable) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        if (!emptyVariablesExist && setsAnEmptyVariable(c.environment))
            continue;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("transfere.ini"));
        if (c.file == directoryInsteadOfFile) {
            ASSERT_TRUE(QDir().mkdir(path));
        } else if (c.file != noFile) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        Variables variables = c.environment;
        const QByteArray config = path.toUtf8();
        variables.emplace_back("VAK_CONFIG", config.constData());
        const vak::EnvironmentGuard environment(vak::settingVariables, variables);

        if (c.error) {
            try {
                vak::loadSettings();
                ADD_FAILURE() << "no error";
            } catch (const vak::Error &error) {
                EXPECT_EQ(error.message(),
                          QString::fromUtf8(c.error).replace(QStringLiteral("<file>"),
                                                             QDir::toNativeSeparators(path)));
                EXPECT_FALSE(error.message().contains(u"Segredo#123"));
            }
            continue;
        }
        const vak::ToolSettings loaded = vak::loadSettings();
        EXPECT_EQ(loaded.database.host, c.expected.database.host);
        EXPECT_EQ(loaded.database.port, c.expected.database.port);
        EXPECT_EQ(loaded.database.database, c.expected.database.database);
        EXPECT_EQ(loaded.database.user, c.expected.database.user);
        EXPECT_EQ(loaded.database.password, c.expected.database.password);
        EXPECT_EQ(loaded.database.tls, c.expected.database.tls);
        EXPECT_EQ(loaded.database.tlsCaFile, c.expected.database.tlsCaFile);
        EXPECT_EQ(loaded.database.tlsFingerprint, c.expected.database.tlsFingerprint);
        EXPECT_EQ(loaded.siteUrl, c.expected.siteUrl);
        EXPECT_EQ(loaded.readTimeoutSeconds, c.expected.readTimeoutSeconds);
        EXPECT_EQ(loaded.postTimeoutSeconds, c.expected.postTimeoutSeconds);
    }
}

// A path as Windows writes it, in a profile of any name, reads back as it was written, quoted or
// not: a backslash is never an escape ("\t", "\n", "\x" and "\\" are in these paths), and
// saving it writes what reads back the same.
TEST(Settings, WindowsPathsReadBackAsWrittenQuotedOrNot) {
    const char *const paths[] = {
        "C:\\Users\\Jo\u00e3o\\AppData\\Roaming\\vak\\db-ca.crt",
        "C:\\Users\\Concei\u00e7\u00e3o\\x\\novo\\tls\\ca.pem",
        "C:\\Users\\Nguy\u1ec5n\\AppData\\Roaming\\vak\\007\\ca.pem",
        "\\\\servidor\\certificados\\ca.pem",
        "D:\\ca.pem\\",
    };
    for (const char *path : paths) {
        for (const char *quote : {"", "\""}) {
            SCOPED_TRACE(std::string(quote) + path);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString file = dir.filePath(QStringLiteral("transfere.ini"));
            const QByteArray config = file.toUtf8();
            const vak::EnvironmentGuard environment(vak::settingVariables,
                                                    {{"VAK_CONFIG", config.constData()}});
            QFile ini(file);
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(QByteArray("[database]\ntls=required\ntls_ca=") + quote + path + quote +
                      "\n[site]\nurl=http://x\n");
            ini.close();

            const vak::ToolSettings loaded = vak::loadSettings();
            EXPECT_EQ(loaded.database.tlsCaFile, QString::fromUtf8(path));
            vak::saveSettings(loaded);
            EXPECT_EQ(vak::loadSettings().database.tlsCaFile, QString::fromUtf8(path));
        }
    }
}

// Qt tells only the first reader of a file that it is malformed: the tool reads the file at
// start-up to see whether it exposes a password, and every cycle loads it after that. Each says
// the same of it, and once it is mended it loads.
TEST(Settings, AMalformedFileIsRefusedWhicheverReaderCameFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("transfere.ini"));
    const auto write = [&path](const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    };
    ASSERT_NO_FATAL_FAILURE(write("[database]\npassword=Segredo#123\n[site\nurl=http://x/\n"));
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
    const QByteArray config = path.toUtf8();
    const vak::EnvironmentGuard environment(vak::settingVariables,
                                            {{"VAK_CONFIG", config.constData()}});

    const vak::SettingsFileState state = vak::settingsFileState();
    EXPECT_TRUE(state.exists);
    EXPECT_FALSE(state.passwordExposed); // it holds none that loads
    for (int reading = 1; reading <= 2; ++reading) {
        SCOPED_TRACE(reading);
        try {
            vak::loadSettings();
            ADD_FAILURE() << "no error";
        } catch (const vak::Error &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("O arquivo de configuracao %1 nao e um arquivo INI valido.")
                          .arg(QDir::toNativeSeparators(path)));
        }
    }

    ASSERT_NO_FATAL_FAILURE(write("[database]\npassword=Segredo#123\n[site]\nurl=http://x/\n"));
    EXPECT_TRUE(vak::settingsFileState().passwordExposed);
    EXPECT_EQ(vak::loadSettings().database.password, QStringLiteral("Segredo#123"));
}

// Whatever goes wrong, the password stays out of the message, wherever it was given.
TEST(Settings, PasswordNeverInAMessage) {
    const std::pair<const char *, Variables> failures[] = {
        {"[database]\npassword=Segredo#123\nport=x\n", {}},
        {"[database]\npassword=Segredo#123\n[site]\nread_timeout=0\n", {}},
        {"[database]\npassword=\"Segredo#123\n", {}},
        {"[database]\npassword=Segredo#123\xe3\n", {}},
        {"[database]\npassword=Segredo#123\n[site\n", {}},
        {"", {{"VAK_DB_PASSWORD", "Segredo#123"}, {"VAK_DB_PORT", "x"}}},
        {"", {{"VAK_DB_PASSWORD", "Segredo#123"}, {"VAK_SITE_READ_TIMEOUT", "0"}}},
    };
    for (const auto &[text, variables] : failures) {
        SCOPED_TRACE(text);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("transfere.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        Variables withConfig = variables;
        const QByteArray config = path.toUtf8();
        withConfig.emplace_back("VAK_CONFIG", config.constData());
        const vak::EnvironmentGuard environment(vak::settingVariables, withConfig);
        try {
            vak::loadSettings();
            ADD_FAILURE() << "no error";
        } catch (const vak::Error &error) {
            EXPECT_FALSE(error.message().contains(u"Segredo#123")) << error.what();
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
}

TEST(Settings, FilePath) {
    {
        const vak::EnvironmentGuard environment(vak::settingVariables,
                                                {{"VAK_CONFIG", "/etc/vak/evento.ini"}});
        // As the operator reads it: with backslashes on Windows.
        EXPECT_EQ(vak::settingsFilePath(), QDir::toNativeSeparators("/etc/vak/evento.ini"));
    }
#ifdef Q_OS_WIN
    // The roaming application data folder, as Windows writes it; Qt's GenericConfigLocation is
    // the local one there.
    const QString standard = qEnvironmentVariable("APPDATA") + "\\vak\\transfere.ini";
    EXPECT_NE(QDir::fromNativeSeparators(standard),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/vak/transfere.ini"));
#else
    const QString standard =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/vak/transfere.ini");
#endif
    for (const Variables &unset : {Variables{}, Variables{{"VAK_CONFIG", ""}}}) {
        const vak::EnvironmentGuard environment(vak::settingVariables, unset);
        EXPECT_EQ(vak::settingsFilePath(), standard);
    }
}

// Every number setting takes its bounds and its default and refuses one past either bound, with
// the message naming what it must be; a new row of the table is checked without a new case.
TEST(Settings, EveryNumberSettingChecksItsRange) {
    for (const vak::SettingDescription &setting : vak::settingTable) {
        // Text settings have no numeric range to test.
        if (setting.text)
            continue;
        SCOPED_TRACE(setting.key.variable);
        const vak::SettingRange &range = setting.range;
        // Loads with no file and just this variable set, so the other settings take their defaults
        // and cannot be the cause of an error. The result comes back as text through the row's own
        // valueIn, which also checks that the row reads the field it describes.
        const auto load = [&setting](const QString &value) {
            const QByteArray text = value.toUtf8();
            const vak::EnvironmentGuard environment(vak::settingVariables,
                                                    {{"VAK_CONFIG", "/nonexistent/transfere.ini"},
                                                     {setting.key.variable, text.constData()}});
            return setting.valueIn(vak::loadSettings());
        };
        // The loaded number must turn back into the very text that was given.
        for (const QString &accepted : {QString::number(range.lowest),
                                        QString::number(range.highest), setting.defaultValue()})
            EXPECT_EQ(load(accepted), accepted);
        // For the port, 0 to 65535, this tries -1 and 65536. A row's highest value must stay below
        // the largest int, or adding one would overflow.
        for (const int refused : {range.lowest - 1, range.highest + 1}) {
            // Applies when the lowest value is 1: one below it is then 0, which such a setting
            // accepts as "off". With a range from 200 the values tried are 199 and 60001, and
            // nothing is skipped.
            if (range.zeroTurnsOff && refused == 0)
                continue;
            try {
                load(QString::number(refused));
                ADD_FAILURE() << refused << " accepted";
            } catch (const vak::Error &error) {
                // The first arg call fills %1 and %2 together, which leaves %3 for the refused
                // number.
                EXPECT_EQ(error.message(),
                          QStringLiteral("Configuracao invalida: a variavel de ambiente %1 deve "
                                         "ser %2, nao \"%3\".")
                              .arg(setting.key.variable, setting.expected())
                              .arg(refused));
            }
        }
    }
}

TEST(Settings, WhatANumberMustBeSaysItsRangeUnitAndOff) {
    // Makes a row that is not in the table, so the wording is tested apart from the real settings.
    // The range is the only part that changes between the checks.
    const auto row = [](vak::SettingRange range) {
        return vak::SettingDescription{{"g", "k", "VAK_X"}, nullptr, "", nullptr, nullptr, range};
    };
    EXPECT_EQ(row({0, 65535}).expected(), u"um numero inteiro de 0 a 65535");
    // The unit is optional: given, it follows the upper bound; left out, as in the port-like range
    // above, the sentence ends at the number.
    EXPECT_EQ(row({1, 86400, "segundos"}).expected(), u"um numero inteiro de 1 a 86400 segundos");
    EXPECT_EQ(row({200, 60000, "milissegundos", true}).expected(),
              u"um numero inteiro de 200 a 60000 milissegundos, ou 0 para desligar");
    // The same range in its other wording: expected() goes into the Portuguese error messages,
    // while acceptedValues() is English and puts the 0 first.
    EXPECT_EQ(row({200, 60000, "milissegundos", true}).acceptedValues(), u"0, or 200 to 60000");
    const vak::SettingDescription &tls = vak::describe(vak::settingKeys::dbTls);
    EXPECT_EQ(tls.expected(), u"off ou required");
    // Looks at the end only, so the description before it can be reworded without breaking the
    // test.
    EXPECT_TRUE(tls.summary().endsWith(u" Values: off or required. Default: off."))
        << tls.summary().toStdString();
}

// The tests' environment guard clears every variable the tool reads, so none leaks from the
// machine into a test; a setting added to the table without it would.
TEST(Settings, EveryVariableIsOneTheTestsClear) {
    // Collects the names seen so far, to catch two settings that would read the same variable.
    QSet<QByteArray> variables;
    for (const vak::SettingDescription &setting : vak::settingTable) {
        // Compares by text with qstrcmp, since comparing the pointers would depend on both tables
        // sharing the same literals.
        EXPECT_TRUE(std::ranges::find_if(vak::settingVariables,
                                         [&](const char *name) {
                                             return qstrcmp(name, setting.key.variable) == 0;
                                         }) != vak::settingVariables.end())
            << setting.key.variable;
        // Has to be checked before the insert below, or each name would be found as its own
        // duplicate.
        EXPECT_FALSE(variables.contains(setting.key.variable)) << "twice: " << setting.key.variable;
        variables.insert(setting.key.variable);
    }
}

// ---- Writing the file, as the settings dialog does ----

// The file's mode on POSIX. On Windows the file takes its folder's access list (and wine makes
// one from the Unix mode, which lets everybody read): there is no mode to look at.
void expectOwnerOnly([[maybe_unused]] const QString &path) {
#ifndef Q_OS_WIN
    struct stat status {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
#endif
}

// Compares the fields that the saving tests vary. The post time-out and the TLS fields are not
// among them, so a test about those needs checks of its own.
void expectSameSettings(const vak::ToolSettings &loaded, const vak::ToolSettings &expected) {
    EXPECT_EQ(loaded.database.host, expected.database.host);
    EXPECT_EQ(loaded.database.port, expected.database.port);
    EXPECT_EQ(loaded.database.database, expected.database.database);
    EXPECT_EQ(loaded.database.user, expected.database.user);
    EXPECT_EQ(loaded.database.password, expected.database.password);
    EXPECT_EQ(loaded.siteUrl, expected.siteUrl);
    EXPECT_EQ(loaded.readTimeoutSeconds, expected.readTimeoutSeconds);
}

TEST(SettingsFile, SavedSettingsReadBackIdenticallyAndOnlyTheOwnerMayReadThem) {
    const vak::ToolSettings cases[] = {
        settings("127.0.0.1", 0, "vak", "vak", "", "http://resultados.example.com.br", 60),
        settings("db.local", 3307, "evento", "operador", "p;a,s\"s\\w=rd #1",
                 "https://site.example/a?b=1;c=2", 86400),
        settings(" espacos ", 65535, "ção", "ü,ser", "  senha com espaços  ", "http://h:8080", 1),
        settings("C:\\tmp", 1, "\\\\s\\x41", "\"u\"", "\"p\\\"", "http://x", 5),
    };
    for (const vak::ToolSettings &c : cases) {
        SCOPED_TRACE(c.database.password.toStdString());
        QTemporaryDir dir;
        // The folder is made when missing, as on a first start.
        const QString path = dir.filePath(QStringLiteral("novo/vak/transfere.ini"));
        const QByteArray config = path.toUtf8();
        const vak::EnvironmentGuard environment(vak::settingVariables,
                                                Variables{{"VAK_CONFIG", config.constData()}});

        vak::saveSettings(c);

        expectSameSettings(vak::loadSettings(), c);
        expectOwnerOnly(path);
    }
}

// A value with a line break would end its line: saving it fails, names the setting (never the
// password) and leaves the file as it was.
TEST(SettingsFile, AValueWithALineBreakIsNotSaved) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfere.ini"));
    const QByteArray config = path.toUtf8();
    const vak::EnvironmentGuard environment(vak::settingVariables,
                                            Variables{{"VAK_CONFIG", config.constData()}});
    const vak::ToolSettings before = settings("h", 1, "d", "u", "antiga", "http://x", 5);
    vak::saveSettings(before);
    for (const char *password : {"Segredo#123\n[database]\nport=1", "Segredo#123\r"}) {
        SCOPED_TRACE(password);
        try {
            vak::saveSettings(settings("h", 2, "d", "u", password, "http://y", 6));
            ADD_FAILURE() << "saved";
        } catch (const vak::Error &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Nao foi possivel gravar o arquivo de configuracao %1: o "
                                     "valor de password em [database] tem uma quebra de linha")
                          .arg(QDir::toNativeSeparators(path)));
        }
        expectSameSettings(vak::loadSettings(), before);
    }
}

TEST(SettingsFile, SavingReplacesAReadableFileWithAnOwnerOnlyOne) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the file's mode lets nobody in on Windows, and wine shows no access list";
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfere.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[database]\npassword=antiga\n[outra]\nchave=fica\n");
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QByteArray config = path.toUtf8();
    const vak::EnvironmentGuard environment(vak::settingVariables,
                                            Variables{{"VAK_CONFIG", config.constData()}});
    ASSERT_TRUE(vak::settingsFileState().passwordExposed);

    const vak::ToolSettings saved = settings("h", 3306, "d", "u", "nova", "http://x", 9);
    vak::saveSettings(saved);

    expectSameSettings(vak::loadSettings(), saved);
    expectOwnerOnly(path);
    EXPECT_FALSE(vak::settingsFileState().passwordExposed);
    EXPECT_EQ(QSettings(path, vak::settingsFileFormat()).value("outra/chave").toString(), "fica");
}

// Salvar writes the file itself. A symbolic link in its place is refused with words, and what it
// points to is left as it was (nothing is made where a dangling one points); a folder on the way
// that is a link is an ordinary folder.
TEST(SettingsFile, ALinkInThePlaceOfTheFileIsRefusedAndItsTargetLeftAlone) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
    const QByteArray targetText = "[outro]\nprograma=seu\n";
    const struct {
        const char *name;
        bool fileIsLink; // else the folder is
        bool targetExists;
    } cases[] = {
        {"the file a link to another file", true, true},
        {"the file a link to nothing", true, false},
        {"the folder a link", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
        const QString target = dir.filePath(c.fileIsLink ? "real/outro.ini" : "real/transfere.ini");
        if (c.targetExists) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(targetText);
            file.close();
            ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadOther));
        }
        const QString path = dir.filePath(c.fileIsLink ? "transfere.ini" : "link/transfere.ini");
        ASSERT_TRUE(c.fileIsLink ? QFile::link(target, path)
                                 : QFile::link(dir.filePath("real"), dir.filePath("link")));
        const QByteArray config = path.toUtf8();
        const vak::EnvironmentGuard environment(vak::settingVariables,
                                                Variables{{"VAK_CONFIG", config.constData()}});
        const vak::ToolSettings typed = settings("h", 3306, "d", "u", "nova", "http://x", 9);

        if (!c.fileIsLink) {
            vak::saveSettings(typed);
            expectSameSettings(vak::loadSettings(), typed);
            EXPECT_TRUE(QFileInfo(dir.filePath("link")).isSymLink());
            continue;
        }
        try {
            vak::saveSettings(typed);
            ADD_FAILURE() << "saved through the link";
        } catch (const vak::Error &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Nao foi possivel gravar o arquivo de configuracao %1: ele e "
                                     "um link simbolico, e a configuracao so e gravada no proprio "
                                     "arquivo, nunca no destino de um link (troque o link pelo "
                                     "arquivo, ou aponte VAK_CONFIG para o destino)")
                          .arg(path));
        }
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        QFile file(target);
        if (c.targetExists) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), targetText);
            EXPECT_TRUE(file.permissions() & QFileDevice::ReadOther);
        } else {
            EXPECT_FALSE(file.exists());
        }
    }
}

TEST(SettingsFile, AKeyTheEnvironmentSetsKeepsTheFilesValue) {
    if (!emptyVariablesExist)
        GTEST_SKIP() << "the password's variable is set empty";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfere.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[database]\nhost=do.arquivo\npassword=\"do;arquivo\"\n");
    file.close();
    const QByteArray config = path.toUtf8();
    {
        const vak::EnvironmentGuard environment(vak::settingVariables,
                                                Variables{{"VAK_CONFIG", config.constData()},
                                                          {"VAK_DB_HOST", "da.variavel"},
                                                          {"VAK_DB_PASSWORD", ""}});
        vak::saveSettings(settings("digitado", 1, "d", "u", "digitada", "http://x", 9));
    }
    const vak::EnvironmentGuard environment(vak::settingVariables,
                                            Variables{{"VAK_CONFIG", config.constData()}});
    expectSameSettings(vak::loadSettings(),
                       settings("do.arquivo", 1, "d", "u", "do;arquivo", "http://x", 9));
}

TEST(SettingsFile, StateAtStartUp) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the file's mode lets nobody in on Windows, and wine shows no access list";
#endif
    const struct {
        const char *name;
        const char *file; // nullptr: no file
        QFileDevice::Permissions permissions;
        Variables environment;
        bool exists;
        bool anyVariableSet;
        bool passwordExposed;
    } cases[] = {
        {"no file, no variable", nullptr, {}, {}, false, false, false},
        {"no file, a variable", nullptr, {}, {{"VAK_SITE_URL", "http://x"}}, false, true, false},
        {"no file, an empty variable", nullptr, {}, {{"VAK_DB_PASSWORD", ""}}, false, true, false},
        {"password, owner only",
         "[database]\npassword=s\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner,
         {},
         true,
         false,
         false},
        {"password, group may read",
         "[database]\npassword=s\n",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup,
         {},
         true,
         false,
         true},
        {"password, others may read",
         "[database]\npassword=s\n",
         QFileDevice::ReadOwner | QFileDevice::ReadOther,
         {},
         true,
         false,
         true},
        {"no password, everyone may read",
         "[database]\nhost=h\n",
         QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
         {},
         true,
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("transfere.ini"));
        if (c.file) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
            file.close();
            ASSERT_TRUE(file.setPermissions(c.permissions));
        }
        Variables variables = c.environment;
        const QByteArray config = path.toUtf8();
        variables.emplace_back("VAK_CONFIG", config.constData());
        const vak::EnvironmentGuard environment(vak::settingVariables, variables);

        const vak::SettingsFileState state = vak::settingsFileState();
        EXPECT_EQ(state.path, path);
        EXPECT_EQ(state.exists, c.exists);
        EXPECT_EQ(state.anyVariableSet, c.anyVariableSet);
        EXPECT_EQ(state.passwordExposed, c.passwordExposed);
    }
}

} // namespace

// The watch and the engine hear of a setting's change from the settings' owner: the first read
// names every key, a later one only the keys whose value changed, and a read that fails keeps
// the settings read before.
TEST(SettingsOwner, EachReadSignalsTheKeysWhoseValueChanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray config = dir.filePath(QStringLiteral("transfere.ini")).toUtf8();
    vak::EnvironmentGuard environment(vak::settingVariables, {{"VAK_CONFIG", config.constData()}});
    vak::SettingsOwner owner;
    QStringList heard;
    QObject::connect(&owner, &vak::SettingsOwner::changed, [&heard](const vak::SettingKey &key) {
        heard << QString::fromLatin1(key.variable);
    });
    const auto read = [&] {
        heard.clear();
        owner.load();
        return heard;
    };

    EXPECT_EQ(read().size(), std::size(vak::settingTable));
    EXPECT_EQ(read(), QStringList{});
    environment.set("VAK_CYCLE_WATCH_INTERVAL", "1000");
    environment.set("VAK_DB_HOST", "db.example");
    EXPECT_EQ(read(), (QStringList{"VAK_DB_HOST", "VAK_CYCLE_WATCH_INTERVAL"}));
    EXPECT_EQ(owner.current().watchIntervalMs, 1000);

    environment.set("VAK_CYCLE_WATCH_INTERVAL", "5");
    heard.clear();
    EXPECT_THROW(owner.load(), vak::Error);
    EXPECT_EQ(heard, QStringList{});
    EXPECT_EQ(owner.current().watchIntervalMs, 1000);
    EXPECT_EQ(owner.current().database.host, "db.example");
}

// What is saved through the owner is heard at once, as a read would tell it: only the keys whose
// value changed; a save that cannot write tells nothing and keeps the settings read before.
TEST(SettingsOwner, SavingSignalsTheKeysItChanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray config = dir.filePath(QStringLiteral("transfere.ini")).toUtf8();
    vak::EnvironmentGuard environment(vak::settingVariables, {{"VAK_CONFIG", config.constData()}});
    vak::SettingsOwner owner;
    vak::ToolSettings settings = owner.load();
    QStringList heard;
    QObject::connect(&owner, &vak::SettingsOwner::changed, [&heard](const vak::SettingKey &key) {
        heard << QString::fromLatin1(key.variable);
    });

    settings.siteUrl = QStringLiteral("http://resultados.example");
    settings.readTimeoutSeconds = 9;
    EXPECT_EQ(owner.save(settings).readTimeoutSeconds, 9);
    EXPECT_EQ(heard, (QStringList{"VAK_SITE_URL", "VAK_SITE_READ_TIMEOUT"}));
    EXPECT_EQ(owner.current().siteUrl, "http://resultados.example");
    EXPECT_EQ(vak::loadSettings().readTimeoutSeconds, 9); // in the file, for the next run too

    // The file's folder cannot be made: a file stands where it would be.
    QFile blocker(dir.filePath(QStringLiteral("ocupado")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    environment.set("VAK_CONFIG", dir.filePath(QStringLiteral("ocupado/transfere.ini")).toUtf8());
    heard.clear();
    settings.readTimeoutSeconds = 20;
    EXPECT_THROW(owner.save(settings), vak::Error);
    EXPECT_EQ(heard, QStringList{});
    EXPECT_EQ(owner.current().readTimeoutSeconds, 9);
}

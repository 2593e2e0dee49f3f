#include "base/settings.h"

#include "base/errors.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

namespace vak {

namespace {

// One setting's text and, for the operator's message, where it came from.
struct Value {
    QString text;
    QString origin;
};

class Source {
public:
    explicit Source(const QString &path) : m_path(path), m_file(path, QSettings::IniFormat) {
        if (m_file.status() == QSettings::FormatError)
            throw Error(QStringLiteral("O arquivo de configuracao %1 nao e um arquivo INI valido.")
                            .arg(path));
    }

    // The environment variable when set, else the key of the file, else nothing.
    std::optional<Value> find(const SettingKey &setting) const {
        if (setting.overridden())
            return Value{qEnvironmentVariable(setting.variable),
                         QStringLiteral("a variavel de ambiente %1").arg(setting.variable)};
        const QString group = QString::fromLatin1(setting.group);
        const QString key = QString::fromLatin1(setting.key);
        const QVariant value = m_file.value(group + u'/' + key);
        if (!value.isValid())
            return std::nullopt;
        const QString origin = QStringLiteral("%1 em [%2] no arquivo %3").arg(key, group, m_path);
        // Qt reads an unquoted comma as a list separator: the text would come back changed.
        if (value.typeId() == QMetaType::QStringList)
            throw Error(QStringLiteral("Configuracao invalida: %1 tem virgula; escreva o valor "
                                       "entre aspas duplas.")
                            .arg(origin));
        return Value{value.toString(), origin};
    }

    void read(QString &target, const SettingKey &setting) const {
        if (const auto value = find(setting))
            target = value->text;
    }

    // Accepts whole numbers from `lowest` to `highest`, and `alsoAccepted` when given;
    // `expected` says which in the message.
    void read(int &target, const SettingKey &setting, int lowest, int highest,
              const QString &expected, std::optional<int> alsoAccepted = std::nullopt) const {
        const auto value = find(setting);
        if (!value)
            return;
        bool ok = false;
        const int number = value->text.toInt(&ok);
        if (!ok || ((number < lowest || number > highest) && number != alsoAccepted))
            throw Error(QStringLiteral("Configuracao invalida: %1 deve ser %2, nao \"%3\".")
                            .arg(value->origin, expected, value->text));
        target = number;
    }

private:
    QString m_path;
    QSettings m_file;
};

} // namespace

QString settingsFilePath() {
    const QString configured = qEnvironmentVariable("VAK_CONFIG");
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vak/transfere.ini");
}

ToolSettings loadSettings() {
    const QString path = settingsFilePath();
    // QSettings takes a file it cannot open for an empty one, which would hide the operator's
    // settings behind the defaults.
    if (QFile file(path); file.exists() && !file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Nao foi possivel ler o arquivo de configuracao %1.").arg(path));
    const Source source(path);

    ToolSettings settings;
    source.read(settings.database.host, settingKeys::dbHost);
    source.read(settings.database.port, settingKeys::dbPort, 0, 65535,
                QStringLiteral("um numero inteiro de 0 a 65535"));
    source.read(settings.database.database, settingKeys::dbName);
    source.read(settings.database.user, settingKeys::dbUser);
    source.read(settings.database.password, settingKeys::dbPassword);
    source.read(settings.siteUrl, settingKeys::siteUrl);
    // Up to a day: the wait is kept in milliseconds.
    source.read(settings.readTimeoutSeconds, settingKeys::readTimeout, 1, 86400,
                QStringLiteral("um numero inteiro de 1 a 86400 segundos"));
    source.read(settings.postTimeoutSeconds, settingKeys::postTimeout, 1, 86400,
                QStringLiteral("um numero inteiro de 1 a 86400 segundos"));
    // Under 200 ms the probes would cost the server more than they save anyone.
    source.read(settings.watchIntervalMs, settingKeys::watchInterval, 200, 60000,
                QStringLiteral("0 (desligado) ou um numero inteiro de 200 a 60000 milissegundos"),
                0);
    return settings;
}

} // namespace vak

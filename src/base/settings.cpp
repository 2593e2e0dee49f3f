#include "base/settings.h"

#include "base/errors.h"
#include "base/settingsformat.h"
#include "base/userfolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStringDecoder>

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
    explicit Source(const QString &path) : m_path(path), m_file(path, settingsFileFormat()) {
        if (settingsFileMalformed(m_file))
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
        return Value{value.toString(),
                     QStringLiteral("%1 em [%2] no arquivo %3").arg(key, group, m_path)};
    }

    // Sets the setting's field of `settings` when the environment or the file gives a value.
    void read(ToolSettings &settings, const SettingDescription &setting) const {
        const auto value = find(setting.key);
        if (!value)
            return;
        if (setting.text) {
            if (setting.choices && !setting.accepts(value->text))
                throw Error(QStringLiteral("Configuracao invalida: %1 deve ser %2, nao \"%3\".")
                                .arg(value->origin, setting.expected(), value->text));
            setting.text(settings) = value->text;
            return;
        }
        bool ok = false;
        const int number = value->text.toInt(&ok);
        const SettingRange &range = setting.range;
        const bool inRange = (number >= range.lowest && number <= range.highest) ||
                             (range.zeroTurnsOff && number == 0);
        if (!ok || !inRange)
            throw Error(QStringLiteral("Configuracao invalida: %1 deve ser %2, nao \"%3\".")
                            .arg(value->origin, setting.expected(), value->text));
        setting.number(settings) = number;
    }

private:
    QString m_path;
    QSettings m_file;
};

} // namespace

QString SettingDescription::valueIn(ToolSettings settings) const {
    return text ? text(settings) : QString::number(number(settings));
}

namespace {

// The words of `choices`: "a ou b", "a or b".
QString listed(const char *const *choices, const QString &lastJoiner) {
    QStringList words;
    for (const char *const *choice = choices; *choice; ++choice)
        words.append(QString::fromLatin1(*choice));
    const QString last = words.takeLast();
    return words.isEmpty() ? last : words.join(QStringLiteral(", ")) + lastJoiner + last;
}

} // namespace

bool SettingDescription::beginsRight(const QString &text) const {
    if (!beginnings)
        return true;
    for (const char *const *beginning = beginnings; *beginning; ++beginning) {
        if (text.startsWith(QLatin1String(*beginning)))
            return true;
    }
    return false;
}

QString SettingDescription::beginningsListed() const {
    return beginnings ? listed(beginnings, QStringLiteral(" ou ")) : QString();
}

bool SettingDescription::accepts(const QString &word) const {
    for (const char *const *choice = choices; *choice; ++choice) {
        if (word == QLatin1String(*choice))
            return true;
    }
    return false;
}

QString SettingDescription::expected() const {
    if (choices)
        return listed(choices, QStringLiteral(" ou "));
    if (text)
        return {};
    QString expected =
        QStringLiteral("um numero inteiro de %1 a %2").arg(range.lowest).arg(range.highest);
    if (range.unit)
        expected += u' ' + QString::fromUtf8(range.unit);
    if (range.zeroTurnsOff)
        expected += QStringLiteral(", ou 0 para desligar");
    return expected;
}

QString SettingDescription::acceptedValues() const {
    if (choices)
        return listed(choices, QStringLiteral(" or "));
    if (text)
        return {};
    const QString span = QStringLiteral("%1 to %2").arg(range.lowest).arg(range.highest);
    return range.zeroTurnsOff ? QStringLiteral("0, or ") + span : span;
}

QString SettingDescription::summary() const {
    QString text = QString::fromUtf8(meaning);
    if (const QString values = acceptedValues(); !values.isEmpty())
        text += QStringLiteral(" Values: %1.").arg(values);
    const QString fallback = defaultValue();
    return text + (fallback.isEmpty() ? QStringLiteral(" No default.")
                                      : QStringLiteral(" Default: %1.").arg(fallback));
}

bool settingsFileMalformed(const QSettings &file) {
    // A file as it stands: what Qt compares before it parses a file again.
    using Stamp = std::pair<qint64, QDateTime>;
    static QMutex mutex;
    static QHash<QString, Stamp> malformed;
    const QFileInfo info(file.fileName());
    const Stamp stamp{info.size(), info.lastModified()};
    const QMutexLocker lock(&mutex);
    if (file.status() == QSettings::FormatError) {
        malformed.insert(file.fileName(), stamp);
        return true;
    }
    const auto found = malformed.constFind(file.fileName());
    return found != malformed.cend() && *found == stamp;
}

const SettingDescription &describe(const SettingKey &key) {
    for (const SettingDescription &setting : settingTable) {
        if (qstrcmp(setting.key.variable, key.variable) == 0)
            return setting;
    }
    qFatal("The setting %s has no row in settingTable", key.variable);
}

QString settingsFilePath() {
    const QString configured = qEnvironmentVariable("VAK_CONFIG");
    return QDir::toNativeSeparators(
        configured.isEmpty() ? settingsFolder() + QStringLiteral("/transfere.ini") : configured);
}

ToolSettings loadSettings() {
    const QString path = settingsFilePath();
    // QSettings takes a file it cannot open for an empty one, which would hide the operator's
    // settings behind the defaults.
    if (QFile file(path); file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Error(
                QStringLiteral("Nao foi possivel ler o arquivo de configuracao %1.").arg(path));
        // An editor that saves in the system's code page (Windows-1252) gives bytes that are not
        // UTF-8; said apart from a malformed file, since the fix is another.
        QStringDecoder utf8(QStringDecoder::Utf8);
        if (const QString text = utf8(file.readAll()); utf8.hasError())
            throw Error(QStringLiteral("O arquivo de configuracao %1 nao esta em UTF-8: grave-o "
                                       "de novo escolhendo a codificacao UTF-8.")
                            .arg(path));
    }
    const Source source(path);

    ToolSettings settings;
    for (const SettingDescription &setting : settingTable)
        source.read(settings, setting);
    return settings;
}

} // namespace vak

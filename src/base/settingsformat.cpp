#include "base/settingsformat.h"

#include <QIODevice>
#include <QStringDecoder>

namespace vak {

namespace {

bool readSettingsText(QIODevice &device, QSettings::SettingsMap &map) {
    QStringDecoder utf8(QStringDecoder::Utf8); // drops a byte-order mark
    QString text = utf8(device.readAll());
    if (utf8.hasError())
        return false;
    // Lines end in "\n", "\r\n" or "\r", as Qt's reader takes them.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // As Qt's own reader does, every well-formed line is read even when another one is not. Names
    // are read in lower case: Qt 6.4 matches a custom format's keys by case even when told not to.
    bool wellFormed = true;
    QString group;
    for (QStringView line : QStringView(text).tokenize(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            const QStringView name = line.sliced(1).chopped(line.endsWith(u']') ? 1 : 0).trimmed();
            if (!line.endsWith(u']') || line.size() < 2 || name.isEmpty()) {
                wellFormed = false;
                group.clear();
                continue;
            }
            group = name.toString().toLower() + u'/';
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        const QStringView key = line.first(equals < 0 ? 0 : equals).trimmed();
        QStringView value = line.sliced(equals < 0 ? 0 : equals + 1).trimmed();
        const bool quoted = value.startsWith(u'"');
        if (key.isEmpty() || (quoted && (value.size() < 2 || !value.endsWith(u'"')))) {
            wellFormed = false;
            continue;
        }
        if (quoted)
            value = value.sliced(1).chopped(1);
        map.insert(group + key.toString().toLower(), value.toString());
    }
    return wellFormed;
}

// A value as a line of the file holds it: quoted when spaces at its ends or a quote first would
// otherwise be lost to the reading.
QString written(const QString &value) {
    const bool quote = value.trimmed() != value || value.startsWith(u'"');
    return quote ? u'"' + value + u'"' : value;
}

bool writeSettingsText(QIODevice &device, const QSettings::SettingsMap &map) {
    // Keys outside any group first, then each group's (the map comes sorted, so a group's keys
    // are together).
    QString text;
    QString lastGroup;
    for (const bool grouped : {false, true}) {
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            const QString value = entry.value().toString();
            const qsizetype slash = entry.key().lastIndexOf(u'/');
            if ((slash >= 0) != grouped)
                continue;
            if (!fitsTheSettingsFile(value) || !fitsTheSettingsFile(entry.key()))
                return false;
            if (const QString group = entry.key().first(std::max<qsizetype>(slash, 0));
                grouped && group != lastGroup) {
                text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + u'[' + group +
                        QStringLiteral("]\n");
                lastGroup = group;
            }
            text += entry.key().sliced(slash + 1) + u'=' + written(value) + u'\n';
        }
    }
    const QByteArray bytes = text.toUtf8();
    return device.write(bytes) == bytes.size();
}

} // namespace

QSettings::Format settingsFileFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readSettingsText, writeSettingsText);
    return format;
}

bool fitsTheSettingsFile(const QString &value) {
    return !value.contains(u'\n') && !value.contains(u'\r');
}

} // namespace vak

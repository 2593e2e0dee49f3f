#include "base/errors.h"
#include "base/settings.h"
#include "base/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The settings file as the operator (or anyone who can write it) left it: read by its own
// reader (settingsFileFormat), each value checked against the settings table. What loads is
// saved and loads again the same.

namespace {

QString scratch;

// Qt keeps the files it has read, told apart by size and time of change (to the millisecond): each
// file gets a time of its own, so every read is of what was just written. One name only, or the
// files kept would pile up.
void touch(const QString &path) {
    static qint64 count = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(QDateTime::fromMSecsSinceEpoch(++count * 1000, Qt::UTC),
                          QFileDevice::FileModificationTime))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Nothing in the environment overrides the file.
    for (const vak::SettingDescription &setting : vak::settingTable)
        qunsetenv(setting.key.variable);
    const QString shm = QStringLiteral("/dev/shm");
    scratch = (QFileInfo(shm).isWritable() ? shm : QDir::tempPath()) +
              QStringLiteral("/vak-fuzz-settings-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(scratch);
    qputenv("TMPDIR", scratch.toLocal8Bit());
    qputenv("VAK_CONFIG", (scratch + QStringLiteral("/transfere.ini")).toLocal8Bit());
    std::atexit([] { QDir(scratch).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString path = vak::settingsFilePath();
    QFile::remove(path); // made anew, as anyone would make it, whatever the last input left
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) !=
                static_cast<qint64>(size))
            std::abort();
    }
    touch(path);

    const vak::SettingsFileState state = vak::settingsFileState();
    if (state.path != path || !state.exists || state.anyVariableSet)
        std::abort();

    vak::ToolSettings loaded;
    try {
        loaded = vak::loadSettings();
    } catch (const vak::Error &error) {
        // A file that does not load says why, naming the file.
        if (!error.message().contains(path))
            std::abort();
        return 0;
    }

    // Every number is one its setting accepts.
    for (const vak::SettingDescription &setting : vak::settingTable) {
        if (!setting.number)
            continue;
        const int number = setting.number(loaded);
        const bool accepted = (number >= setting.range.lowest && number <= setting.range.highest) ||
                              (setting.range.zeroTurnsOff && number == 0);
        if (!accepted)
            std::abort();
    }
    // The file may be read by others here: a password in it is reported.
    if (state.passwordExposed == loaded.database.password.isEmpty())
        std::abort();

    // Saved, it loads again the same, whatever its text holds.
    QFile::remove(path); // saved anew, not over the text it was read from
    try {
        vak::saveSettings(loaded);
        touch(path);
        const vak::ToolSettings again = vak::loadSettings();
        for (const vak::SettingDescription &setting : vak::settingTable) {
            if (setting.valueIn(again) != setting.valueIn(loaded))
                std::abort();
        }
    } catch (const vak::Error &) {
        std::abort();
    }
    return 0;
}

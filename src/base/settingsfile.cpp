#include "base/settingsfile.h"

#include "base/errors.h"
#include "base/fileaccess.h"
#include "base/settingsformat.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

namespace vak {

namespace {

QString settingName(const SettingKey &key) {
    return QString::fromLatin1(key.group) + u'/' + QString::fromLatin1(key.key);
}

} // namespace

SettingsFileState settingsFileState() {
    SettingsFileState state;
    state.path = settingsFilePath();
    for (const SettingDescription &setting : settingTable)
        state.anyVariableSet =
            state.anyVariableSet || (setting.configuresTheTool && setting.key.overridden());
    const QFileInfo file(state.path);
    state.exists = file.exists();
    if (state.exists) {
        const QSettings ini(state.path, settingsFileFormat());
        // A malformed file does not load; this reading of it tells its verdict to the loader's.
        const bool holdsPassword =
            !settingsFileMalformed(ini) &&
            !ini.value(settingName(settingKeys::dbPassword)).toString().isEmpty();
        state.passwordExposed = holdsPassword && readableByOthers(state.path);
    }
    return state;
}

void saveSettings(const ToolSettings &settings) {
    const QString path = settingsFilePath();
    const auto failure = [&path](const QString &reason) {
        return Error(QStringLiteral("Nao foi possivel gravar o arquivo de configuracao %1: %2")
                         .arg(path, reason));
    };
    // Replaced in place, a link would have its target replaced: a file the tool does not own.
    if (isSymbolicLink(path))
        throw failure(QStringLiteral("ele e um link simbolico, e a configuracao so e gravada no "
                                     "proprio arquivo, nunca no destino de um link (troque o link "
                                     "pelo arquivo, ou aponte VAK_CONFIG para o destino)"));

    for (const SettingDescription &setting : settingTable) {
        if (!setting.key.overridden() && !fitsTheSettingsFile(setting.valueIn(settings)))
            throw failure(
                QStringLiteral("o valor de %1 em [%2] tem uma quebra de linha")
                    .arg(QLatin1String(setting.key.key), QLatin1String(setting.key.group)));
    }
    // The file's own format writes the text, so its quoting is the one the loader reads; it
    // writes to a private copy first because QSettings rewrites its file in place.
    const QTemporaryDir scratch;
    const QString draft = scratch.filePath(QStringLiteral("transfere.ini"));
    if (!scratch.isValid() || (QFile::exists(path) && !QFile::copy(path, draft)))
        throw failure(QStringLiteral("o arquivo atual nao pode ser lido"));
    {
        QSettings ini(draft, settingsFileFormat());
        for (const SettingDescription &setting : settingTable) {
            if (!setting.key.overridden())
                ini.setValue(settingName(setting.key), setting.valueIn(settings));
        }
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw failure(QStringLiteral("o texto INI nao pode ser montado"));
    }
    QFile written(draft);
    if (!written.open(QIODevice::ReadOnly))
        throw failure(written.errorString());
    const QByteArray text = written.readAll();

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw failure(QStringLiteral("a pasta nao pode ser criada"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text) != text.size() || !file.commit())
        throw failure(file.errorString());
}

} // namespace vak

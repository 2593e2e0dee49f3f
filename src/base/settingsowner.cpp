#include "base/settingsowner.h"

#include "base/settingsfile.h"

#include <QList>

namespace vak {

ToolSettings SettingsOwner::load() {
    const ToolSettings read = loadSettings();
    QList<SettingKey> changedKeys;
    {
        const QMutexLocker lock(&m_mutex);
        for (const SettingDescription &setting : settingTable) {
            if (!m_current || setting.valueIn(*m_current) != setting.valueIn(read))
                changedKeys << setting.key;
        }
        m_current = read;
    }
    for (const SettingKey &key : changedKeys)
        emit changed(key);
    return read;
}

ToolSettings SettingsOwner::save(const ToolSettings &settings) {
    saveSettings(settings);
    return load();
}

ToolSettings SettingsOwner::current() const {
    const QMutexLocker lock(&m_mutex);
    return m_current.value_or(ToolSettings{});
}

} // namespace vak

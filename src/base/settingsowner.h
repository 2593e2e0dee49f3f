#pragma once

#include "base/settings.h"

#include <QMutex>
#include <QObject>
#include <optional>

namespace vak {

// The run's settings as last read, and the one place that says a setting changed (as a
// subscriber would hear of it): each read compares every key of settingTable with the read before
// and signals changed() once for each key whose value differs; the first read signals every key.
// A subscriber reads the new value with current(). Whoever writes the settings file in the run
// (the settings dialog) writes it through save(), so that the change is heard at once. Safe from
// any thread: changed() is emitted on the thread that read, so a subscriber on another thread gets
// it queued.
class SettingsOwner : public QObject {
    Q_OBJECT
public:
    explicit SettingsOwner(QObject *parent = nullptr) : QObject(parent) {}

    // Reads the settings now (loadSettings(): the file, then the environment) and keeps them;
    // throws as that does, keeping the settings read before.
    ToolSettings load();
    // Writes `settings` to the file (saveSettings()), then reads them back as load() does, so that
    // whoever follows a setting hears of its change now. Throws as saveSettings() does, nothing
    // written and the settings read before kept, or as load() does.
    ToolSettings save(const ToolSettings &settings);
    // The settings as last read; the defaults before the first read.
    ToolSettings current() const;

signals:
    void changed(const vak::SettingKey &key);

private:
    mutable QMutex m_mutex;
    std::optional<ToolSettings> m_current; // under m_mutex
};

} // namespace vak

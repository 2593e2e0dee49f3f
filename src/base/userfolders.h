#pragma once

#include <QString>

namespace vak {

// Where the tool keeps its files for the user who runs it, by each system's own conventions
// (the XDG folders on Linux, the user's application data folders on Windows), without a
// trailing slash.

// The folder of the settings file: on Linux $XDG_CONFIG_HOME/vak, by default ~/.config/vak; on
// Windows the roaming application data folder's vak, %APPDATA%\vak, which follows the user to
// another computer of the network.
QString settingsFolder();

// The folder of the daily log files: on Linux $XDG_STATE_HOME/vak/log, or ~/.local/state/vak/log
// when that variable is unset, empty or not an absolute path; on Windows the local application
// data folder's vak\log, %LOCALAPPDATA%\vak\log, which stays on this computer.
QString logFolder();

// Where the files are on each system, as `--help` and the manual page say it.
struct FileLocations {
    const char *system;   // "Linux", "Windows"
    const char *settings; // the settings file
    const char *log;      // the log of a day
    const char *note;     // what else decides them; nullptr when nothing
};
inline constexpr FileLocations fileLocations[] = {
    {"Linux", "~/.config/vak/transfere.ini", "~/.local/state/vak/log/YYYY-MM-DD.log",
     "$XDG_CONFIG_HOME and $XDG_STATE_HOME, when set, take the place of ~/.config and "
     "~/.local/state."},
    {"Windows", "%APPDATA%\\vak\\transfere.ini", "%LOCALAPPDATA%\\vak\\log\\YYYY-MM-DD.log",
     nullptr},
};

} // namespace vak

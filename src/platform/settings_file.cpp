// The settings sequences bound to this platform's settings file and log.
#include "core/settings/settings_file.h"
#include "platform/settings_file.h"

#include <mutex>

#include "platform/log_file.h"

namespace pdt {
namespace {

// The one place the chosen path is kept; read by every access, since the
// path is rebuilt on each one.
std::mutex pathMutex;
std::string chosenPath;

}  // namespace

std::string SettingsFilePath() {
    {
        std::lock_guard lock(pathMutex);
        if (!chosenPath.empty()) return chosenPath;
    }
    return PlatformSettingsFilePath();
}

void SetSettingsFilePath(std::string path) {
    std::lock_guard lock(pathMutex);
    chosenPath = std::move(path);
}

void ReadSettingsFile() {
    const std::unique_ptr<IniStore> store = OpenIniStore(SettingsFilePath());
    ReadSettingsFrom(*store);
}

void WriteSettingsFile() {
    const std::unique_ptr<IniStore> store = OpenIniStore(SettingsFilePath());
    WriteSettingsTo(*store);
}

void LoadSettings() {
    InitLog();
    try {
        ReadSettingsFile();
    } catch (...) {
        // The library loads on with the values read so far.
        WriteLog(2, kSettingsNotFoundMessage);
    }
}

}  // namespace pdt

// The settings file on POSIX: wherever the caller says, through our own codec.
#include "core/settings/ini_file_store.h"
#include "core/settings/settings_file.h"
#include "platform/settings_file.h"

namespace pdt {

std::string PlatformSettingsFilePath() {
    throw SettingsFileError("No settings file has been chosen");
}

std::unique_ptr<IniStore> OpenIniStore(const std::string& path) {
    return std::make_unique<IniFileStore>(path);
}

}  // namespace pdt

// The settings file of this platform: where Driver_.ini lives, the INI
// service that reads it, and the read, write and load-at-start sequences
// bound to it and to the library's log. Called on the host's UI thread (at
// library load and by the settings dialog), never while an exchange runs.
#pragma once

#include <memory>
#include <string>

#include "core/settings/ini_store.h"
#include "core/settings/settings_file.h"

namespace pdt {

// Where the settings live: the path set with SetSettingsFilePath, else the
// platform's place (PlatformSettingsFilePath).
std::string SettingsFilePath();
// Chooses the settings file (on Windows: overrides the Windows directory, for
// tests). An empty path restores the platform's choice.
void SetSettingsFilePath(std::string path);
// The platform's place: on Windows the Windows directory, a separator and
// "Driver_.ini"; elsewhere there is none (throws SettingsFileError).
std::string PlatformSettingsFilePath();
// The platform's INI store for a file: the profile service on Windows.
std::unique_ptr<IniStore> OpenIniStore(const std::string& path);

void ReadSettingsFile();
void WriteSettingsFile();
// At library load: InitLog, then ReadSettingsFile; a failed read writes the
// level-2 log line kSettingsNotFoundMessage and goes no further.
void LoadSettings();

}  // namespace pdt

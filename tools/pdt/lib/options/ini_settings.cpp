/*
 * Reads a settings file into DriverSettings after checks that each can stop it: the path's status,
 * then its kind, then its size, and only then its text. This way a FIFO or an endless device is
 * refused before any read. Each key of kSettingKeys found in section kSettingsSection overwrites
 * its field when ParseIniInteger accepts the value. Otherwise the field keeps the value it had,
 * and a warning names the key, the text and the value kept. A false return leaves `problem` set
 * and `settings` unchanged, since every check comes before any field is written.
 */
#include "lib/options/ini_settings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/settings/ini_text.h"
#include "core/settings/settings_file.h"

namespace pdt::cli {

bool ReadIniSettings(const std::string& path, DriverSettings& settings, std::string& problem,
                     std::vector<std::string>& warnings) {
    namespace fs = std::filesystem;
    const std::string name = "\"" + path + "\"";
    std::error_code ec;
    // Looked at before it is opened: a FIFO would block, /dev/zero never end.
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
        problem = "cannot read " + name + ": " + ec.message();
        return false;
    }
    if (!fs::is_regular_file(status)) {
        problem = name + " is not a regular file" +
                  (fs::is_directory(status) ? std::string(" but a directory") : std::string());
        return false;
    }
    const uintmax_t size = fs::file_size(path, ec);
    // When the size cannot be found, the message says the file is too large as well.
    if (ec || size > kMaxIniFileSize) {
        problem = name + " is too large for a settings file (more than " +
                  std::to_string(kMaxIniFileSize) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // Checked after the copy: a stream that failed to open or to read stops here with the reason
    // from errno.
    if (!in || in.bad()) {
        problem = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    const IniText ini(text.str());
    for (const SettingKey& key : kSettingKeys) {
        const std::optional<std::string> value = ini.Get(kSettingsSection, key.name);
        if (!value) continue;
        if (const std::optional<int32_t> number = ParseIniInteger(*value)) {
            settings.*key.field = *number;
            continue;
        }
        warnings.push_back(std::string(key.name) + "='" + *value + "' in " + path +
                           " is not an integer; using " + std::to_string(settings.*key.field) +
                           (value->find(';') != std::string::npos
                                ? " (a comment must stand on a line of its own)"
                                : ""));
    }
    return true;
}

}  // namespace pdt::cli

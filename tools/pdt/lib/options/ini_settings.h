// Reading the driver's settings file (Driver_.ini format, section "PDT") for
// the command-line tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/driver_settings.h"

namespace pdt::cli {

// The most a settings file may hold: a Driver_.ini is a few hundred bytes.
inline constexpr uintmax_t kMaxIniFileSize = 1 << 20;

// Reads the keys of section "PDT" over `settings` as the driver reads them
// (the same INI rules, so "9600 ; speed" is not an integer): a missing key
// keeps its current value, and so does one that is not an integer, which
// unlike the driver is named in `warnings` with its value and the value kept.
// The file is read once, and must be a regular file of at most
// kMaxIniFileSize bytes: otherwise (or when it cannot be read, since the user
// named it) false, with the reason, naming the file, in `problem`.
bool ReadIniSettings(const std::string& path, DriverSettings& settings, std::string& problem,
                     std::vector<std::string>& warnings);

}  // namespace pdt::cli

// A command's options as one table (long and short name, what value it takes
// and in what range, its help line), which feeds the one parser, the
// generated help, the suggestion for a mistyped name and, for `pdt serve`,
// the options a request's body may carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/options/setting_ranges.h"

namespace pdt::cli {

// A bad command line or settings file; the message names the option (or the
// file and key) and what is allowed. Exit code 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct OptionEntry {
    enum class Kind { kFlag, kValue, kNumber };

    std::string_view name{};       // "--quantity-field"
    std::string_view shortName{};  // "-q", or empty
    Kind kind = Kind::kValue;
    std::string_view valueName{};  // "N", "PATH"; empty for a flag
    std::string_view help{};       // its lines, '\n' between them
    NumberRange range{};           // kNumber
    // May come in the body of a download request to the bridge (an
    // allow-list: an option is kept out unless it says so).
    bool inRequest = false;
    bool repeatable = false;     // every value is kept, not the last one only
    std::string_view heading{};  // starts a group in the help ("Output:")
};

// -h, --help: in every table, so that the help lists it.
inline constexpr OptionEntry kHelpOption{
    .name = "--help", .shortName = "-h", .kind = OptionEntry::Kind::kFlag, .help = "this text"};

struct OptionTable {
    std::string command{};  // "receive": for the messages and the pointer at --help
    std::vector<OptionEntry> options{};
    // The option a bare argument stands for ("--device"), or empty: none taken.
    std::string_view positional{};
    // Arguments that are no option of the table are kept in `rest`, in
    // order, instead of refused (pdt demo hands them on).
    bool forwardUnknown = false;

    const OptionEntry* Find(std::string_view name) const;  // by long or short name
};

// The command line checked against its table.
struct ParsedOptions {
    bool help = false;
    // Long name -> the values given, in order ("" for a flag).
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::vector<std::string> rest;  // forwardUnknown

    bool Has(std::string_view name) const { return values.find(name) != values.end(); }
    // The last value of the option, nothing when it was not given.
    const std::string* Last(std::string_view name) const;
    // The last value of a number option (checked by the parser).
    std::optional<int64_t> Number(std::string_view name) const;
};

// "--name=value", "--name value", "-n value" or a flag; a bare argument for
// the table's positional option (once). The last value of an option wins
// unless it is repeatable. Throws UsageError: an unknown option (naming the
// nearest known one), a missing or unwanted value, a number out of range.
ParsedOptions ParseOptions(const OptionTable& table, const std::vector<std::string>& args);

// The option lines of the help: the names, then the help text in a column.
std::string OptionsHelp(const OptionTable& table);

// The known option nearest to a mistyped name, when one is near enough.
std::optional<std::string_view> NearestOption(const OptionTable& table, std::string_view name);

// The one number parser: optional sign and decimal digits, nothing else.
std::optional<int64_t> ParseWholeNumber(std::string_view text);
// UsageError naming `origin` (an option, or a settings file's key) and the
// range unless `value` is in it.
void CheckInRange(std::string_view origin, int64_t value, const NumberRange& range);
// `text` as a number of `option` in `range`; UsageError naming both otherwise.
int64_t ParseNumberOption(std::string_view option, std::string_view text, const NumberRange& range);

}  // namespace pdt::cli

/*
 * Parses a command line against an OptionTable. ParseOptions walks the arguments with
 * OptionScanner, looks each name up with Find, and stores values under the long name in
 * ParsedOptions, throwing UsageError at the first bad argument. Numbers are checked through
 * ParseNumberOption and CheckInRange but kept as text, so ParsedOptions::Number parses them again.
 * An unknown name gets a suggestion from NearestOption, which scores names by edit distance.
 * OptionsHelp lays the same table out as aligned help lines.
 */
#include "lib/options/option_table.h"

#include <algorithm>
#include <charconv>

#include "lib/options/option_scanner.h"

namespace pdt::cli {
namespace {

// Edits (insert, delete, replace, swap of neighbours) from `a` to `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i chars of a and the first j of b; row and column
    // 0 cost one insert or delete per char.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // An adjacent swap counts as one edit, so "--dveice" is 1 from "--device", not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "the device" for "--device".
std::string TheValueOf(const OptionEntry& entry) {
    // Drops the first two chars, so the entry's long name must start with "--".
    return "the " + std::string(entry.name.substr(2));
}

[[noreturn]] void Unknown(const OptionTable& table, const std::string& name) {
    std::string message = "unknown option " + name;
    if (const auto nearest = NearestOption(table, name)) {
        message += " (did you mean " + std::string(*nearest) + "?)";
    }
    throw UsageError(message + "; see pdt " + table.command + " --help");
}

}  // namespace

// Returns the first match in table order; an empty shortName never matches, so an empty name
// cannot hit an entry that has none.
const OptionEntry* OptionTable::Find(std::string_view name) const {
    for (const OptionEntry& entry : options) {
        if (entry.name == name || (!entry.shortName.empty() && entry.shortName == name)) {
            return &entry;
        }
    }
    return nullptr;
}

const std::string* ParsedOptions::Last(std::string_view name) const {
    const auto it = values.find(name);
    // A key present with no values is treated as not given.
    if (it == values.end() || it->second.empty()) return nullptr;
    return &it->second.back();
}

std::optional<int64_t> ParsedOptions::Number(std::string_view name) const {
    const std::string* value = Last(name);
    // The range is not checked again here; ParseOptions did that when the value was stored.
    return value ? ParseWholeNumber(*value) : std::nullopt;
}

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a leading '-' but no '+' or spaces, and reports a value outside int64 as an
    // error.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr != end refuses trailing text, e.g. "12x" parses 12 but is rejected.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

int64_t ParseNumberOption(std::string_view option, std::string_view text,
                          const NumberRange& range) {
    const auto value = ParseWholeNumber(text);
    if (!value) {
        throw UsageError(std::string(option) + ": \"" + std::string(text) +
                         "\" is not a whole number");
    }
    CheckInRange(option, *value, range);
    return *value;
}

void CheckInRange(std::string_view origin, int64_t value, const NumberRange& range) {
    if (value >= range.low && value <= range.high) return;
    throw UsageError(std::string(origin) + ": " + std::to_string(value) + " is out of range; " +
                     std::string(range.what) + " must be from " + std::to_string(range.low) +
                     " to " + std::to_string(range.high));
}

std::optional<std::string_view> NearestOption(const OptionTable& table, std::string_view name) {
    // Only long names with at least two letters after "--" get a suggestion.
    if (name.rfind("--", 0) != 0 || name.size() < 4) return std::nullopt;
    std::optional<std::string_view> best;
    size_t bestDistance = 0;
    for (const OptionEntry& entry : table.options) {
        // The start of a name ("--quantity") is as good as a typo.
        const size_t distance = entry.name.rfind(name, 0) == 0 ? 1 : EditDistance(name, entry.name);
        // Strict less keeps the earliest entry on a tie.
        if (!best || distance < bestDistance) {
            best = entry.name;
            bestDistance = distance;
        }
    }
    // Near enough: a few slips, and fewer than a third of the name.
    if (!best || bestDistance > 3 || bestDistance * 3 > name.size() - 2) return std::nullopt;
    return best;
}

ParsedOptions ParseOptions(const OptionTable& table, const std::vector<std::string>& args) {
    ParsedOptions parsed;
    const OptionEntry* positional =
        table.positional.empty() ? nullptr : table.Find(table.positional);
    bool positionalTaken = false;
    OptionScanner scanner(args);
    while (scanner.Next()) {
        const std::string& name = scanner.Name();
        // Checked before the table, so help works even where the table does not list kHelpOption.
        if (name == "--help" || name == "-h") {
            parsed.help = true;
            continue;
        }
        const OptionEntry* entry = table.Find(name);
        if (!entry) {
            // A lone "-" is not an option, so it falls to the positional case.
            const bool isOption = name.size() > 1 && name[0] == '-';
            // Forwarding comes before the positional case, so with forwardUnknown set a bare
            // argument goes to `rest` too, written as given.
            if (table.forwardUnknown) {
                parsed.rest.push_back(scanner.Arg());
                continue;
            }
            if (isOption) Unknown(table, name);
            // A bare argument: the positional option, as in picocom.
            if (!positional || positionalTaken) {
                throw UsageError("unexpected argument \"" + name + "\"");
            }
            positionalTaken = true;
            const std::string* given = parsed.Last(positional->name);
            // The same value given both as the option and bare is accepted; two different ones are
            // refused.
            if (given && *given != name) {
                throw UsageError("unexpected argument \"" + name +
                                 "\": " + TheValueOf(*positional) + " is given twice (\"" + *given +
                                 "\" and \"" + name + "\")");
            }
            parsed.values[std::string(positional->name)] = {name};
            continue;
        }
        const std::string longName(entry->name);
        if (entry->kind == OptionEntry::Kind::kFlag) {
            // Arg differs from Name only when an inline value was split off.
            if (scanner.Arg() != name) throw UsageError(longName + " takes no value");
            // A repeated flag still leaves one "" value.
            parsed.values[longName] = {""};
            continue;
        }
        // The next argument is taken whatever it looks like: "--device --baud" gives --device the
        // value "--baud".
        const std::optional<std::string> value = scanner.TakeValue();
        if (!value) throw UsageError(longName + ": a value is missing");
        if (entry->kind == OptionEntry::Kind::kNumber)
            ParseNumberOption(longName, *value, entry->range);
        // Covers the bare argument coming first; the other order is checked in the bare-argument
        // branch above.
        if (entry == positional && positionalTaken) {
            const std::string* given = parsed.Last(longName);
            if (given && *given != *value) {
                throw UsageError(longName + ": " + TheValueOf(*entry) + " is given twice (\"" +
                                 *given + "\" and \"" + *value + "\")");
            }
        }
        std::vector<std::string>& values = parsed.values[longName];
        // A non-repeatable option keeps only its last value.
        if (!entry->repeatable) values.clear();
        values.push_back(*value);
    }
    return parsed;
}

std::string OptionsHelp(const OptionTable& table) {
    auto names = [](const OptionEntry& entry) {
        std::string text = "  ";
        if (!entry.shortName.empty()) text += std::string(entry.shortName) + ", ";
        text += entry.name;
        if (!entry.valueName.empty()) text += " " + std::string(entry.valueName);
        return text;
    };
    size_t column = 0;
    for (const OptionEntry& entry : table.options) column = std::max(column, names(entry).size());
    // Three spaces past the widest names, so line.resize below only pads and never cuts.
    column += 3;
    std::string out;
    for (const OptionEntry& entry : table.options) {
        if (!entry.heading.empty())
            out += (out.empty() ? "" : "\n") + std::string(entry.heading) + "\n";
        std::string line = names(entry);
        std::string_view help = entry.help;
        bool first = true;
        // do-while prints the names line even when help is empty; each '\n' starts a continuation
        // line padded to the column.
        do {
            const size_t end = help.find('\n');
            const std::string_view part = help.substr(0, end);
            if (!first) line = "";
            line.resize(column, ' ');
            out += line + std::string(part) + "\n";
            // A trailing '\n' leaves help empty and ends the loop without a blank line.
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
            first = false;
        } while (!help.empty());
    }
    return out;
}

}  // namespace pdt::cli

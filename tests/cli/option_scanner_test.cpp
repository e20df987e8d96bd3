/*
 * Tests an option scanner that walks a list of arguments one option at a time. Next moves to the
 * next argument, Arg gives it as typed and Name gives its option part, and TakeValue returns the
 * value. That value is either the text after the first '=' of a two-dash argument or the whole
 * following argument, which it then consumes. Scan turns a whole run into strings, so a table of
 * cases can compare them in one check.
 */
#include "lib/options/option_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pdt::testing {
namespace {

using cli::OptionScanner;
using Args = std::vector<std::string>;

// What a scan sees: for each option, its name and the value it takes ("-"
// where none is left). Every option here is asked for a value, except the
// ones named in `flags`.
std::vector<std::string> Scan(const Args& args, const Args& flags = {}) {
    std::vector<std::string> seen;
    OptionScanner options(args);
    while (options.Next()) {
        std::string entry = options.Arg() + " -> " + options.Name();
        // Options not listed in flags are asked for a value. A missing value (no optional) shows
        // as "-", so a case can tell it apart from an empty value, which shows as two quotes.
        if (std::find(flags.begin(), flags.end(), options.Name()) == flags.end()) {
            const auto value = options.TakeValue();
            entry += " = " + (value ? "\"" + *value + "\"" : std::string("-"));
        }
        seen.push_back(entry);
    }
    return seen;
}

TEST(OptionScanner, SplitsNamesFromValues) {
    const struct {
        const char* what;
        Args args;
        Args flags;
        std::vector<std::string> seen;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"value after '='", {"--baud=9600"}, {}, {"--baud=9600 -> --baud = \"9600\""}},
        {"value in the next argument",
         {"--baud", "9600", "--csv", "a.csv"},
         {},
         {"--baud -> --baud = \"9600\"", "--csv -> --csv = \"a.csv\""}},
        {"empty value after '='", {"--link="}, {}, {"--link= -> --link = \"\""}},
        {"only the first '=' splits", {"--a=b=c"}, {}, {"--a=b=c -> --a = \"b=c\""}},
        {"a next argument is taken as it is",
         {"--file-name", "--x=1"},
         {},
         {"--file-name -> --file-name = \"--x=1\""}},
        {"'=' splits only after two dashes", {"-t=5", "x=y"}, {}, {"-t=5 -> -t=5 = \"x=y\""}},
        {"last option without its value", {"--table"}, {}, {"--table -> --table = -"}},
        {"flags take nothing",
         {"--repeat", "--latency=1", "--records", "3"},
         {"--repeat", "--latency"},
         {"--repeat -> --repeat", "--latency=1 -> --latency", "--records -> --records = \"3\""}},
    };
    // Each case compares the whole list of entries, so an extra or lost entry fails the case named
    // by `what`.
    for (const auto& test : cases) {
        EXPECT_EQ(Scan(test.args, test.flags), test.seen) << test.what;
    }
}

// The value came from '=', so taking it twice gives the same text and does not consume --table.
// Next must still see --table as the following option.
TEST(OptionScanner, ValueAfterEqualsStaysWithItsOption) {
    const Args args = {"--baud=9600", "--table"};
    OptionScanner options(args);
    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.TakeValue(), "9600");
    EXPECT_EQ(options.TakeValue(), "9600") << "the next argument is not used up";
    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.Name(), "--table");
    EXPECT_FALSE(options.Next());
}

}  // namespace
}  // namespace pdt::testing

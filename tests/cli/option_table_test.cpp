// The one option parser over a command's table: what it takes, what it
// refuses and how it says so, the nearest known name for a mistyped one, and
// the help generated from the same table.
#include "lib/options/option_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/options/download_options.h"

namespace pdt::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;
using Kind = OptionEntry::Kind;

// One table used by most tests: a valued option with a short name, which the table's last argument
// also makes the positional one, a ranged number under its own heading, a repeatable option and a
// short flag. The function-local static builds it once.
const OptionTable& Table() {
    static const OptionTable table{
        "try",
        {
            {.name = "--device", .shortName = "-d", .valueName = "PATH", .help = "the device"},
            {.name = "--count",
             .kind = Kind::kNumber,
             .valueName = "N",
             .help = "how many,\n1 to 9",
             .range = {1, 9, "the count"},
             .heading = "Numbers:"},
            {.name = "--origin", .valueName = "URL", .help = "repeatable", .repeatable = true},
            {.name = "--quiet", .shortName = "-q", .kind = Kind::kFlag, .help = "no noise"},
        },
        "--device"};
    return table;
}

// Returns the UsageError's message, or "(accepted)" when parsing throws nothing, so each refusal
// case compares one string. Exceptions of other types pass through to the test.
std::string Refusal(const Args& args, const OptionTable& table = Table()) {
    try {
        ParseOptions(table, args);
    } catch (const UsageError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(OptionTable, TakesLongShortPositionalAndRepeatedOptions) {
    // The device is given both positionally and by -d with the same path, which is accepted.
    // --count comes twice and the later 4 replaces 3. The repeatable --origin keeps both of its
    // values in order, one from a separate argument and one after '='.
    const ParsedOptions parsed =
        ParseOptions(Table(), {"/dev/a", "--count=3", "-q", "--origin", "x", "--origin=y",
                               "--count", "4", "-d", "/dev/a"});
    EXPECT_EQ(*parsed.Last("--device"), "/dev/a");
    EXPECT_EQ(parsed.Number("--count"), 4) << "the last one wins";
    EXPECT_TRUE(parsed.Has("--quiet"));
    EXPECT_THAT(parsed.values.at("--origin"), ElementsAre("x", "y"));
    EXPECT_FALSE(parsed.help);
    // -h is not in the table yet is taken, and it only sets help.
    EXPECT_TRUE(ParseOptions(Table(), {"-h"}).help);
}

TEST(OptionTable, RefusalsSayWhatIsWrong) {
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"--count", "0"}, "--count: 0 is out of range; the count must be from 1 to 9"},
        {{"--count=x"}, "--count: \"x\" is not a whole number"},
        {{"--count"}, "--count: a value is missing"},
        {{"--quiet=1"}, "--quiet takes no value"},
        {{"/dev/a", "/dev/b"}, "unexpected argument \"/dev/b\""},
        {{"-d", "/dev/a", "/dev/b"},
         "unexpected argument \"/dev/b\": the device is given twice (\"/dev/a\" and \"/dev/b\")"},
        {{"/dev/a", "--device", "/dev/b"},
         "--device: the device is given twice (\"/dev/a\" and \"/dev/b\")"},
        {{"--cuont", "3"}, "unknown option --cuont (did you mean --count?); see pdt try --help"},
        {{"--colour"}, "unknown option --colour; see pdt try --help"},
        {{"-x"}, "unknown option -x; see pdt try --help"},
    };
    // Messages name the option first. The range message uses the range's own description, and an
    // unknown name gets a suggestion only when one is near enough (--cuont gets one, --colour does
    // not). Each case is labelled by its first argument.
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.args), c.message) << c.args[0];
}

// The nearest name for what a user types wrong, in pdt receive's own table:
// a slip or two, a swapped pair, or the start of a name; nothing for a name
// that is not near any.
TEST(OptionTable, NearestKnownOption) {
    const struct {
        const char* typed;
        const char* nearest;  // nullptr: none
    } cases[] = {
        {"--quantity-feild", "--quantity-field"},
        {"--quantityfield", "--quantity-field"},
        {"--quantity", "--quantity-field"},
        {"--tabel", "--table"},
        {"--ouptut", "--output"},
        {"--boud", "--baud"},
        {"--trancsript", "--transcript"},
        {"--colour", nullptr},
        {"--frobnicate", nullptr},
        {"-b", nullptr},
        {"--x", nullptr},
    };
    // One or two slips, a swapped pair, a missing dash or a prefix all map to the receive table's
    // name. Far names and short ones like -b or --x get none.
    for (const auto& c : cases) {
        const auto nearest = NearestOption(ReceiveOptionTable(), c.typed);
        if (c.nearest) {
            EXPECT_EQ(nearest.value_or("(none)"), c.nearest) << c.typed;
        } else {
            // The streamed *nearest is evaluated only when the expectation fails, that is, only
            // when a name was returned.
            EXPECT_FALSE(nearest) << c.typed << " -> " << *nearest;
        }
    }
    // The same suggestion reaches the refusal message of a full parse.
    EXPECT_THAT(Refusal({"/dev/x", "--quantity-feild", "3"}, ReceiveOptionTable()),
                HasSubstr("did you mean --quantity-field?"));
}

// With forwardUnknown set, unknown names, their values and plain arguments such as x are kept in
// rest in their original order instead of being refused. Known options like --count are still
// taken out of the list.
TEST(OptionTable, ForwardedArgumentsStayInOrder) {
    OptionTable table = Table();
    table.forwardUnknown = true;
    const ParsedOptions parsed =
        ParseOptions(table, {"--format", "json", "--count", "2", "x", "--other=1"});
    EXPECT_EQ(parsed.Number("--count"), 2);
    EXPECT_THAT(parsed.rest, ElementsAre("--format", "json", "x", "--other=1"));
}

// Descriptions line up in one column, and a help text with a line break continues under that
// column. A heading is printed after a blank line, before the option that carries it. A short name
// comes before its long name.
TEST(OptionTable, HelpIsMadeFromTheTable) {
    EXPECT_EQ(OptionsHelp(Table()),
              "  -d, --device PATH   the device\n"
              "\n"
              "Numbers:\n"
              "  --count N           how many,\n"
              "                      1 to 9\n"
              "  --origin URL        repeatable\n"
              "  -q, --quiet         no noise\n");
}

}  // namespace
}  // namespace pdt::cli

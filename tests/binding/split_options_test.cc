/*
 * Checks how split_options divides a list of arguments into options, operands and an error text.
 * Each row of one table is a command line with its expected result, and a single loop splits every
 * row against the same known options. Rows with an error text must fail with exactly that text;
 * the others must match in options, operands and the place where "--" stood among the operands.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/binding.h"

namespace tavren {
namespace {

enum : int { kCsv = 1, kUnit, kDryRun, kQuiet };
// The letter is 0 for an option that has only its long name. The last field says whether a value
// is taken: just unit has it, so in "-nuq" the n stands alone and the q after u becomes the value.
constexpr OptionSpec kKnown[] = {
    {kCsv, "csv", 0, false},
    {kUnit, "unit", 'u', true},
    {kDryRun, "dry-run", 'n', false},
    {kQuiet, "quiet", 'q', false},
};

using Given = std::vector<std::pair<int, std::string>>;

TEST(SplitOptions, OptionsOperandsAndMistakes) {
  const struct {
    const char* what;
    // The default initializers let a row name only the fields that matter to it.
    std::vector<std::string_view> args = {};
    Given options = {};
    std::vector<std::string_view> operands = {};
    // Number of operands before "--", or of all operands when there is no "--": {"a", "--", "-n",
    // "--csv"} gives 1, {"a", "--csv", "b"} gives 2.
    std::size_t after_dashes = 0;
    std::string error = {};  // non-empty: the split fails with it
  } cases[] = {
      {.what = "nothing"},
      {.what = "an option between operands",
       .args = {"a", "--csv", "b"},
       .options = {{kCsv, ""}},
       .operands = {"a", "b"},
       .after_dashes = 2},
      {.what = "- alone is an operand",
       .args = {"-", "a"},
       .operands = {"-", "a"},
       .after_dashes = 2},
      {.what = "letters together",
       .args = {"-qn", "a"},
       .options = {{kQuiet, ""}, {kDryRun, ""}},
       .operands = {"a"},
       .after_dashes = 1},
      {.what = "a long value in the next argument",
       .args = {"--unit", "3", "a"},
       .options = {{kUnit, "3"}},
       .operands = {"a"},
       .after_dashes = 1},
      {.what = "a long value after =",
       .args = {"--unit=3", "a"},
       .options = {{kUnit, "3"}},
       .operands = {"a"},
       .after_dashes = 1},
      {.what = "an empty value after =",
       .args = {"--unit="},
       .options = {{kUnit, ""}}},
      {.what = "a value beginning with - is still the value",
       .args = {"--unit", "-5"},
       .options = {{kUnit, "-5"}}},
      {.what = "a letter's value in the same argument",
       .args = {"-u3", "a"},
       .options = {{kUnit, "3"}},
       .operands = {"a"},
       .after_dashes = 1},
      {.what = "a letter's value in the next argument",
       .args = {"-u", "3"},
       .options = {{kUnit, "3"}}},
      {.what = "a letter with a value ends the group",
       .args = {"-nuq"},
       .options = {{kDryRun, ""}, {kUnit, "q"}}},
      {.what = "-- ends the options",
       .args = {"a", "--", "-n", "--csv"},
       .operands = {"a", "-n", "--csv"},
       .after_dashes = 1},
      {.what = "a second -- is an operand",
       .args = {"--", "--"},
       .operands = {"--"}},
      {.what = "an unknown long option",
       .args = {"a", "--bogus"},
       .error = "unknown option --bogus"},
      {.what = "an unknown long option with a value",
       .args = {"--bogus=1"},
       .error = "unknown option --bogus"},
      {.what = "no abbreviations",
       .args = {"--dry"},
       .error = "unknown option --dry"},
      {.what = "an unknown letter",
       .args = {"-x"},
       .error = "unknown option -x"},
      {.what = "an unknown letter after a known one",
       .args = {"-nx"},
       .error = "unknown option -x"},
      {.what = "a value for an option without one",
       .args = {"--csv=yes"},
       .error = "--csv takes no value"},
      {.what = "a long option's value missing",
       .args = {"a", "--unit"},
       .error = "--unit needs a value"},
      {.what = "a letter's value missing",
       .args = {"-u"},
       .error = "-u needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLine line;
    // An operand already present must be gone after a successful split; rows that expect no
    // operands would otherwise fail.
    line.operands = {"left over"};
    const bool ok = split_options(c.args, kKnown, line);
    EXPECT_EQ(ok, c.error.empty());
    // Also compared on success, where the text must be empty.
    EXPECT_EQ(line.error, c.error);
    // After a failed split the options and operands are not compared, so this test sets no rule
    // for them.
    if (!ok) continue;
    // Pairs of id and text let one comparison cover ids, values and their order.
    Given options;
    for (const GivenOption& o : line.options) {
      options.emplace_back(o.id, std::string(o.value));
    }
    EXPECT_EQ(options, c.options);
    EXPECT_EQ(line.operands, c.operands);
    EXPECT_EQ(line.first_after_dashes, c.after_dashes);
  }
}

}  // namespace
}  // namespace tavren

// TAVREN_BUFFER_WORDS through the built programs: a grid larger than the
// default buffer copied, listed and relabelled in place when the variable
// makes room for it, refused as before without it, and a bad value refused
// before any file is opened or created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::file_exists;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::relabelled;
using testing::run_program;
using testing::same_bytes;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

// A quarter-degree grid, 1440 x 721 points: 1038240 data words, 1038248
// with the label, sixteen times what the default buffer holds.
constexpr Word kNx = 1440;
constexpr Word kNy = 721;
constexpr const char* kGridWords = "1038248";

// A small pair, then the big grid, then a small pair again: the big one is
// neither first nor last.
std::vector<Pair> grid_pairs() {
  std::vector<Word> grid(kNx * kNy);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    grid[i] = static_cast<Word>(i * 0x0101010101010101ULL + 3);
  }
  std::vector<Pair> pairs;
  pairs.push_back(
      {file_label("GRID", 1, "TEMP", 500, 2, 2, 1, 1), {1, 2, 3, 4}});
  pairs.push_back({file_label("GRID", 2, "TEMP", 500, kNx, kNy, 1, 1), grid});
  pairs.push_back(
      {file_label("GRID", 3, "TEMP", 500, 2, 2, 1, 1), {5, 6, 7, 8}});
  return pairs;
}

std::string echo(const std::string& args) {
  return "0** tavren(" + args + ")\n";
}

TEST(BufferWordsTest, BigGridGoesThroughAllThreeProgramsWithTheVariableSet) {
  testing::ScopedTempDir dir;
  const auto pairs = grid_pairs();
  const std::string in = packed_bytes(pairs, Order::big);
  write_file("in.pk", in);
  write_file("card", "           PRES\n");
  // The exact size of the pair, and more than it.
  for (const char* words : {kGridWords, "4000000"}) {
    SCOPED_TRACE(words);
    const Env env = {{"TAVREN_BUFFER_WORDS", words}, {"F_UFMTENDIAN", "big"}};
    const auto t =
        run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, env, "tavren");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.out, echo("in.pk,out.pk,input=card") +
                         "      3 LABELS CHANGED TO NEW NAME  PRES\n" +
                         testing::expected_status_line("TAVREN", 0));
    const std::string want =
        packed_bytes(relabelled(pairs, "PRES"), Order::big);
    EXPECT_TRUE(same_bytes(read_file("out.pk"), want));

    const auto l = run_program(PKLABELS_BINARY, {"out.pk"}, env, "pklabels");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("      2 GRID          2 PRES        500    1440     "
                         "721          1    1 1038240\n"),
              std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("      3 LABELS LISTED\n"), std::string::npos);

    // In place, the same bytes as tavren's copy under the same setting.
    write_file("inplace.pk", in);
    const auto p =
        run_program(PKRENAME_BINARY, {"PRES", "inplace.pk"}, env, "pkrename");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(same_bytes(read_file("inplace.pk"), want));
  }
}

// Unset, empty and the default itself are today's buffer: the grid stops
// all three programs as it always did, and the hint names the variable.
TEST(BufferWordsTest, WithoutTheVariableTheCopyRefusesTheGridPkrenameNot) {
  testing::ScopedTempDir dir;
  const auto pairs = grid_pairs();
  const std::string in = packed_bytes(pairs, Order::little);
  write_file("in.pk", in);
  write_file("card", "           PRES\n");
  const std::string hint =
      "a data record too long for the buffer (more than 65343 words; "
      "TAVREN_BUFFER_WORDS=1038248 or more makes room for it)";
  const std::string warning =
      "WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL\n"
      "         SIZE SPECIFIED:     65351, SIZE REQUIRED:   1038248\n";
  for (const Env& env : {Env{}, Env{{"TAVREN_BUFFER_WORDS", ""}},
                         Env{{"TAVREN_BUFFER_WORDS", "65351"}}}) {
    SCOPED_TRACE(env.empty() ? "unset" : "[" + env[0].second + "]");
    const auto t =
        run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, env, "tavren");
    EXPECT_EQ(t.status, 134);
    EXPECT_EQ(t.out, echo("in.pk,out.pk,input=card") + warning +
                         "      1 LABELS CHANGED TO NEW NAME  PRES\n" +
                         testing::expected_status_line("TAVREN", -3));
    EXPECT_EQ(t.err, "tavren: pair 2 of in.pk has " + hint +
                         "; the copy stops after 1 pair\n"
                         "abort: the program requested an abnormal end\n");
    EXPECT_EQ(read_file("out.pk"),
              packed_bytes(relabelled({pairs[0]}, "PRES"), Order::little));

    const auto l = run_program(PKLABELS_BINARY, {"in.pk"}, env, "pklabels");
    EXPECT_EQ(l.status, 134);
    EXPECT_NE(l.out.find(warning + "      1 LABELS LISTED\n"),
              std::string::npos)
        << l.out;
    EXPECT_EQ(l.err, "pklabels: pair 2 of in.pk has " + hint +
                         "; the listing stops after pair 1\n"
                         "abort: the program requested an abnormal end\n");

    // pkrename copies nothing and needs no buffer: it relabels the grid as
    // a copy with a buffer large enough for it does.
    write_file("inplace.pk", in);
    const auto p =
        run_program(PKRENAME_BINARY, {"PRES", "inplace.pk"}, env, "pkrename");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "inplace.pk: 3 pairs renamed to PRES\n");
    EXPECT_EQ(read_file("inplace.pk"),
              packed_bytes(relabelled(pairs, "PRES"), Order::little));
  }
}

// A bad value is one line on standard error and status 1 before anything
// is opened: no output file is created, and the card deck is not touched.
TEST(BufferWordsTest, BadValueIsRefusedBeforeAnyFileIsOpened) {
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"abc", "is not a number of words"},
      {"-1", "is not a number of words"},
      {"1e6", "is not a number of words"},
      {"65350", "is less than the default"},
      {"999999999999999999999999", "is too large"},
  };
  const std::string deck = "TAVREN     PRES\n*EOR\nTAVREN     LAST\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(grid_pairs(), Order::little));
    write_file("Input_Cards", deck);
    const Env env = {{"TAVREN_BUFFER_WORDS", c.value}};
    const std::string start = std::string("=\"") + c.value + "\" " + c.reason +
                              "; give a whole number of words from 65351 "
                              "(the default) to ";
    struct Run {
      const char* program;
      const char* argv0;
      std::vector<std::string> args;
    };
    for (const Run& run :
         {Run{TAVREN_BINARY, "tavren", {"in.pk", "out.pk"}},
          Run{PKLABELS_BINARY, "pklabels", {"in.pk"}},
          Run{PKLABELS_BINARY, "pklabels", {"--csv", "in.pk"}},
          Run{PKRENAME_BINARY, "pkrename", {"PRES", "in.pk"}}}) {
      SCOPED_TRACE(run.argv0);
      const auto r = run_program(run.program, run.args, env, run.argv0);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string prefix =
          std::string(run.argv0) + ": TAVREN_BUFFER_WORDS" + start;
      EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - std::string("; nothing was "
                                                        "opened\n")
                                                .size()),
                "; nothing was opened\n");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(file_exists("out.pk"));
    EXPECT_FALSE(file_exists("Ftn_Unit_5"));
    EXPECT_EQ(read_file("Input_Cards"), deck);
    EXPECT_TRUE(same_bytes(read_file("in.pk"),
                           packed_bytes(grid_pairs(), Order::little)));
  }
}

}  // namespace
}  // namespace tavren

// A label refused in the middle of a copy (a packing density out of
// range), through the built tavren and pklabels: the pairs still buffered
// for the output meet a size limit when they go out at that ending, and
// data records longer than their labels need came before it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/process.h"
#include "support/run_program.h"
#include "support/tavren_run.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using namespace std::chrono_literals;

using testing::expected_status_line;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::relabelled;
using testing::write_file;

const std::string kAbort = "abort: the program requested an abnormal end\n";

// Pairs of `words` data words: 80 + 8 * words bytes each on disk.
std::vector<Pair> grid_pairs(int n, int words = 4) {
  std::vector<Pair> pairs;
  for (int p = 0; p < n; ++p) {
    Pair pair{file_label("GRID", p, "OLD", 0, words, 1, 7, 1), {}};
    for (int i = 0; i < words; ++i) pair.data.push_back(100 * p + i);
    pairs.push_back(pair);
  }
  return pairs;
}

// A label that no length rule takes.
Pair dense_pair() {
  return {file_label("GRID", 5, "OLD", 0, 4, 1, 7, 40), {1, 2, 3, 4}};
}

const std::string kDenseLine =
    " GRID         5  OLD      0     4     1     7    40\n";

std::string dense_reason(const std::string& program, int pair) {
  return program + ": the label of pair " + std::to_string(pair) +
         " of in.pk has packing density 40 (label word 8; -32 to 32 are "
         "allowed): the file is damaged, or not a packed-record file\n";
}

// The three pairs before the refused label are still in the output's
// buffer when the refusal ends the run; their write meets the size limit
// part way into the third (pairs of 880 bytes, a limit of 2000 bytes,
// which the printed output and standard error stay under). The output
// ends with the last whole pair, and the lines say so.
TEST(Endings, ARefusedLabelAfterBufferedPairsKeepsTheOutputWhole) {
  testing::ScopedTempDir dir;
  std::vector<Pair> pairs = grid_pairs(3, 100);
  pairs.push_back(dense_pair());
  write_file("in.pk", packed_bytes(pairs, Order::little));
  write_file("card.txt", "           NAME\n");
  auto setup = testing::tavren_setup(
      TAVREN_BINARY, {"in.pk", "out.pk", "card.txt", "list.txt"});
  setup.file_size_limit = 2000;
  testing::Process run(setup);
  const testing::Ending end = testing::finish_within(run, 30s);
  EXPECT_EQ(end.status(), 134) << run.err();
  EXPECT_TRUE(
      read_file("out.pk") ==
      packed_bytes(relabelled(grid_pairs(2, 100), "NAME"), Order::little))
      << read_file("out.pk").size() << " bytes";
  EXPECT_EQ(run.err(),
            "tavren: write failed on unit 2 (out.pk): File too large\n"
            "tavren: out.pk is cut back to its last whole pair (2 pairs)\n" +
                dense_reason("tavren", 4) + kAbort);
  EXPECT_EQ(read_file("list.txt"),
            " ** tavren(in.pk,out.pk,input=card.txt,output=list.txt) **\n"
            "WARNING: ERROR OCCURRED DURING WRITE\n" +
                kDenseLine + expected_status_line("LBLCHK", -1));
}

// A data record longer than its label needs, then a refused label: the
// line about the longer record still comes, before the refusal's.
TEST(Endings, LongerDataIsSaidWhenALabelIsRefusedAfterIt) {
  std::vector<Pair> pairs = grid_pairs(2);
  pairs[0].data.resize(6, 9);
  pairs.push_back(dense_pair());
  const std::string longer =
      ": pair 1 of in.pk holds 48 bytes of data where its label needs 32; ";
  const struct {
    const char* program;
    const char* binary;
    std::vector<std::string> args;
    std::string keeps;
  } cases[] = {
      {"tavren",
       TAVREN_BINARY,
       {"in.pk", "out.pk", "card.txt"},
       "the copy keeps the first 32 (1 pair like this)\n"},
      {"pklabels",
       PKLABELS_BINARY,
       {"in.pk"},
       "a copy keeps the first 32 (1 pair like this)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(pairs, Order::little));
    write_file("card.txt", "           NAME\n");
    const auto r = testing::run_program(c.binary, c.args, {}, c.program);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, c.program + longer + c.keeps + dense_reason(c.program, 3) +
                         kAbort);
    EXPECT_TRUE(
        r.out.ends_with(kDenseLine + expected_status_line("LBLCHK", -1)))
        << r.out;
  }
}

}  // namespace
}  // namespace tavren

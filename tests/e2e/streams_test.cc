// Standard input and output as units, through the built tavren started by a
// shell as users write it: "-" as the input or output, /dev/stdout as the
// output while the printed output is standard output too, and two units
// that reach one file or stream under different names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/tavren_run.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::expected_status_line;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::relabelled;
using testing::RunResult;
using testing::write_file;

const std::string kAbort = "abort: the program requested an abnormal end\n";

std::vector<Pair> sample_pairs() {
  std::vector<Pair> pairs;
  for (int p = 0; p < 3; ++p) {
    Pair pair{file_label("GRID", p, "OLD", 0, 4, 1, 7, 1), {}};
    for (int i = 0; i < 4; ++i) pair.data.push_back(100 * p + i);
    pairs.push_back(pair);
  }
  return pairs;
}

const std::string kIn = packed_bytes(sample_pairs(), Order::little);
const std::string kOut =
    packed_bytes(relabelled(sample_pairs(), "NAME"), Order::little);

// A command line of bash, with tavren the built program under its own name.
RunResult shell(const std::string& command) {
  return testing::run_program(
      "/bin/bash",
      {"-c", "tavren() { (exec -a tavren \"$T\" \"$@\"); }\n" + command},
      {{"T", TAVREN_BINARY}});
}

std::string echo(const std::string& args) {
  return "0** tavren(" + args + ")\n";
}

std::string copied(const std::string& args) {
  return echo(args) + testing::summary_line(3, "NAME") +
         expected_status_line("TAVREN", 0);
}

// A refusal comes before the echo line.
std::string refused(const std::string& why) {
  return "tavren: " + why + "\n" + expected_status_line("JCLPNT", -4) + kAbort;
}

// The output on standard output: the printed lines go to standard error,
// and nothing else changes.
TEST(Streams, OutputOnStandardOutputSendsThePrintedOutputToStandardError) {
  const struct {
    const char* command;
    std::string before;  // o.pk before the run
    std::string o_pk;    // o.pk after it
    std::string err;
  } cases[] = {
      {"tavren in.pk /dev/stdout card.txt > o.pk", "", kOut,
       copied("in.pk,/dev/stdout,input=card.txt")},
      {"tavren in.pk /dev/stdout card.txt | cat > o.pk", "", kOut,
       copied("in.pk,/dev/stdout,input=card.txt")},
      {"cat in.pk | tavren - - card.txt | cat > o.pk", "", kOut,
       copied("-,-,input=card.txt")},
      {"tavren - - card.txt < in.pk > o.pk", "", kOut,
       copied("-,-,input=card.txt")},
      // Appended to, as the shell was asked; nothing it held is cut.
      {"tavren - - card.txt < in.pk >> o.pk", kIn, kIn + kOut,
       copied("-,-,input=card.txt")},
      {"tavren in.pk - card.txt > o.pk 2> err.txt; cat err.txt >&2", "", kOut,
       copied("in.pk,-,input=card.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file("card.txt", "           NAME\n");
    write_file("o.pk", c.before);
    const RunResult r = shell(c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file("o.pk") == c.o_pk)
        << read_file("o.pk").size() << " bytes";
    EXPECT_EQ(read_file("in.pk"), kIn);
  }
}

// "./-" names a file, and a printed output of its own keeps "-" on
// standard output with nothing else there.
TEST(Streams, DashNamedAsAFileAndWithAPrintedOutputFile) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file("card.txt", "           NAME\n");
  RunResult r = shell("tavren in.pk ./- card.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, copied("in.pk,./-,input=card.txt"));
  EXPECT_EQ(read_file("-"), kOut);

  r = shell("tavren - - card.txt list.txt < in.pk > o.pk");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file("o.pk"), kOut);
  EXPECT_EQ(read_file("list.txt"),
            " ** tavren(-,-,input=card.txt,output=list.txt) **\n" +
                testing::summary_line(3, "NAME") +
                expected_status_line("TAVREN", 0));
}

// Two units on one file or stream, whatever the names, are refused before
// anything is written; /dev/null alone may take several.
TEST(Streams, TwoUnitsOnOneFileOrStreamAreRefused) {
  const struct {
    const char* command;
    int status;
    std::string out;  // of the shell, o.pk included by cat where named
    std::string err;
  } cases[] = {
      {"tavren in.pk /dev/stdout card.txt output=/dev/stdout > o.pk; "
       "s=$?; cat o.pk; exit $s",
       134, "",
       refused("argument 2 (/dev/stdout) and argument 4 (/dev/stdout) are "
               "the same file; one would be written over the other while "
               "it is used")},
      {"tavren in.pk - card.txt /dev/stdout | cat; exit ${PIPESTATUS[0]}", 134,
       "",
       refused("argument 2 (-) and argument 4 (/dev/stdout) are one stream; "
               "one would be written over the other while it is used")},
      // The printed output is not on the input: it stays where it was.
      {"tavren - /dev/stdin card.txt < in.pk", 134,
       expected_status_line("JCLPNT", -4),
       "tavren: argument 1 (-) and argument 2 (/dev/stdin) are the same "
       "file; one would be written over the other while it is used\n" +
           kAbort},
      // Standard error is no place apart either: the lines say why, and
      // the data never come.
      {"tavren in.pk - card.txt > o.pk 2>&1; s=$?; cat o.pk; exit $s", 134,
       "tavren: argument 2 (-) leads where standard output and standard "
       "error both go; the printed output would be mixed into it\n" +
           expected_status_line("JCLPNT", -4) + kAbort,
       ""},
      {"tavren in.pk /dev/null card.txt /dev/stdout > /dev/null", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file("card.txt", "           NAME\n");
    const RunResult r = shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file("in.pk"), kIn);
  }
}

}  // namespace
}  // namespace tavren

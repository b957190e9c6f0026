// The three programs started with standard input, output or error closed,
// as a daemon or a cron job may start them: no file they open may take the
// place of a closed stream, so the printed lines and diagnostics never land
// in a data file, and each ends as the README says.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using namespace std::chrono_literals;

using testing::describe;
using testing::Ending;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::Process;
using testing::ProcessSetup;
using testing::read_file;
using testing::relabelled;
using testing::write_file;

std::vector<Pair> pairs() {
  return {{file_label("GRID", 1, "TEMP", 5, 4, 2, 700, 1),
           {1, -2, 3, -4, 5, -6, 7, 8}},
          {file_label("SPEC", 3, "WAVE", 9, 4, 1, 9, -2),
           {10, 11, 12, 13, 14, 15, 16}}};
}

const std::string kIn = packed_bytes(pairs(), Order::little);
const std::string kRenamed =
    packed_bytes(relabelled(pairs(), "NAME"), Order::little);

struct Finished {
  Ending end;
  std::string out;
  std::string err;
};

Finished run(const char* program, const char* argv0,
             const std::vector<std::string>& args,
             const std::vector<int>& closed) {
  ProcessSetup setup;
  setup.program = program;
  setup.argv0 = argv0;
  setup.args = args;
  setup.closed_fds = closed;
  Process p(setup);
  auto end = p.wait_for(60s);
  if (!end) {
    ADD_FAILURE() << argv0 << " still running after 60 s: killed";
    p.kill();
    end = Ending{true, 9};
  }
  return {*end, p.out(), p.err()};
}

struct Closed {
  const char* what;
  std::vector<int> fds;
  bool out_closed;
  bool err_closed;
};

const Closed kClosed[] = {{"stdin", {0}, false, false},
                          {"stdout", {1}, true, false},
                          {"stderr", {2}, false, true},
                          {"all three", {0, 1, 2}, true, true}};

TEST(ClosedStreams, TavrenNeverWritesIntoItsFiles) {
  const std::string echo = "0** tavren(in.pk,out.pk,input=card.txt)\n";
  for (const auto& c : kClosed) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file("card.txt", "           NAME\n");
    const Finished r =
        run(TAVREN_BINARY, "tavren", {"in.pk", "out.pk", "card.txt"}, c.fds);
    EXPECT_EQ(read_file("in.pk"), kIn);
    if (c.out_closed) {
      // As with a closed pipe: the echo cannot be written, nothing copied.
      EXPECT_EQ(r.end.status(), 2) << describe(r.end);
      EXPECT_EQ(read_file("out.pk"), "");
      if (!c.err_closed) {
        EXPECT_EQ(r.err,
                  "tavren: write failed on unit 6 (<stdout>): Bad file "
                  "descriptor\n");
      }
    } else {
      EXPECT_EQ(r.end.status(), 0) << describe(r.end) << r.err;
      EXPECT_EQ(read_file("out.pk"), kRenamed);
      EXPECT_EQ(r.out, echo + "      2 LABELS CHANGED TO NEW NAME  NAME\n" +
                           testing::expected_status_line("TAVREN", 0));
      EXPECT_EQ(r.err, "");
    }
  }
}

// A run that explains itself on standard error: with that stream closed the
// line is lost, and only it.
TEST(ClosedStreams, TavrenLosesOnlyTheLinesOfAClosedStandardError) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file("empty.txt", "");
  const Finished r =
      run(TAVREN_BINARY, "tavren", {"in.pk", "out.pk", "empty.txt"}, {2});
  EXPECT_EQ(r.end.status(), 134) << describe(r.end);
  EXPECT_EQ(read_file("in.pk"), kIn);
  EXPECT_EQ(read_file("out.pk"), "");
  EXPECT_EQ(r.out, "0** tavren(in.pk,out.pk,input=empty.txt)\n" +
                       testing::expected_status_line("TAVREN", -2));
}

TEST(ClosedStreams, PklabelsNeverWritesIntoItsInput) {
  for (const auto& c : kClosed) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    // The second file is missing: a line on standard error, status 2.
    const Finished r =
        run(PKLABELS_BINARY, "pklabels", {"in.pk", "none.pk"}, c.fds);
    EXPECT_EQ(read_file("in.pk"), kIn);
    EXPECT_EQ(r.end.status(), 2) << describe(r.end);
    if (!c.out_closed) {
      EXPECT_NE(r.out.find(" TEMP "), std::string::npos) << r.out;
    }
    if (!c.err_closed) {
      EXPECT_NE(r.err.find("none.pk"), std::string::npos) << r.err;
    }
  }
}

TEST(ClosedStreams, PkrenameWritesOnlyTheNames) {
  for (const auto& c : kClosed) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("a.pk", kIn);
    // Refused (a stray byte at its end) and named on standard error while
    // it is open.
    write_file("bad.pk", kIn + "x");
    const Finished r =
        run(PKRENAME_BINARY, "pkrename", {"NAME", "a.pk", "bad.pk"}, c.fds);
    EXPECT_EQ(read_file("a.pk"), kRenamed);
    EXPECT_EQ(read_file("bad.pk"), kIn + "x");
    EXPECT_NE(r.end.status(), 0) << describe(r.end);
    if (!c.out_closed) {
      EXPECT_EQ(r.out,
                "a.pk: 2 pairs renamed to NAME\n"
                "pkrename: 1 of 2 files relabelled\n");
    }
    if (!c.err_closed) {
      EXPECT_NE(r.err.find("bad.pk"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace tavren

// The built tavren and pklabels in the places a job script puts them: reading
// pipes and FIFOs, writing into pipes whose reader goes away, stopped by
// signals, sharing a printed-output file, denied their files, and writing
// past a file size limit or onto a full disk. Every run is bounded by a
// timeout, so a hang is a failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/process.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using namespace std::chrono_literals;

using testing::Ending;
using testing::eventually;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::Process;
using testing::ProcessSetup;
using testing::read_file;
using testing::relabelled;
using testing::same_bytes;
using testing::write_file;

// Far beyond any of these runs, sanitizers included: a run still going
// then has hung.
constexpr auto kTimeout = std::chrono::milliseconds(60s);

// Has to differ from root's uid 0, since root passes the mode bits that the permission tests rely
// on.
constexpr int kNobody = 65534;

// Gives the whole line with its newline, so expected texts can be joined from it and from summary
// without separators.
std::string status_text(std::string_view name, Word code) {
  return testing::expected_status_line(name, code);
}

// The count is right-aligned in six columns after one blank, so 3 gets five more blanks before it
// and 40 gets four. A count of more than six digits would wrap the unsigned width, so n has to
// stay below 1000000.
std::string summary(int n, std::string_view name = "NAME") {
  std::string count = std::to_string(n);
  return " " + std::string(6 - count.size(), ' ') + count +
         " LABELS CHANGED TO NEW NAME  " + std::string(name) + "\n";
}

// The form expected when no printed-output file is among the arguments. The caller spells args as
// the echo shows them, with input= before the card file even where the command line gave only the
// name.
std::string echo(const std::string& args) {
  return "0** tavren(" + args + ")\n";
}

// The form expected once a printed-output file is named. It depends on the argument alone: it
// stays the same when that file cannot be opened and the text goes to standard output.
std::string file_echo(const std::string& args) {
  return " ** tavren(" + args + ") **\n";
}

std::string card(std::string_view name) {
  return "           " + std::string(name) + "\n";
}

// Built once, when the test program starts; kStopSignals and the cut cases need other codes and
// call status_text themselves.
const std::string kOk = status_text("TAVREN", 0);
const std::string kWriteError = "WARNING: ERROR OCCURRED DURING WRITE\n";

// One-dimensional grids of `words` data words each, every word of the file
// different, so a block lost, repeated or moved shows in the bytes.
std::vector<Pair> grid_pairs(int n, int words) {
  std::vector<Pair> pairs;
  for (int p = 0; p < n; ++p) {
    Pair pair{file_label("GRID", p, "OLD", p * 3, words, 1, 7, 1), {}};
    pair.data.reserve(static_cast<std::size_t>(words));
    // The pair number fills the upper 32 bits and the word's index the lower ones: word 5 of pair
    // 2 is 0x200000005. Widening p to Word before the shift keeps its bits, as an int shifted by
    // 32 would not.
    for (int i = 0; i < words; ++i) pair.data.push_back(Word{p} << 32 | i);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// A copy of the leading pairs. n may be 0, which gives an empty list, but must not exceed the
// number of pairs, as the end iterator is not checked.
std::vector<Pair> first(const std::vector<Pair>& pairs, std::size_t n) {
  return {pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The bytes a correct copy of these pairs has in little-endian order. A test with big-endian files
// packs its own expectation instead.
std::string renamed(const std::vector<Pair>& pairs,
                    std::string_view name = "NAME") {
  return packed_bytes(relabelled(pairs, name), Order::little);
}

// Several MiB: many times a pipe's buffer, so a reader that stops at the
// first short read or a writer that drops a partial write loses data.
std::vector<Pair> big_pairs() { return grid_pairs(40, 16384); }

// Newlines are dropped, and a last line counts whether or not a newline ends it: "a\nb" and
// "a\nb\n" both give two lines. A test that cares about the final newline has to look at the text
// itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A line of standard error that names the unit and the reason together.
bool has_error_line(const std::string& err, std::string_view unit,
                    std::string_view reason) {
  // Both parts must stand in the same line. The unit in one line and the reason in another do not
  // count, since the user could not tell which file failed.
  for (const auto& line : lines_of(err)) {
    if (contains(line, unit) && contains(line, reason)) return true;
  }
  return false;
}

ProcessSetup tavren_run(std::vector<std::string> args) {
  ProcessSetup setup;
  setup.program = TAVREN_BINARY;
  // Argument 0 is set apart from the path of the binary because the program shows it in its echo
  // line; with the build path there, the expected texts would differ from machine to machine.
  setup.argv0 = "tavren";
  setup.args = std::move(args);
  return setup;
}

ProcessSetup pklabels_run(std::vector<std::string> args) {
  ProcessSetup setup;
  setup.program = PKLABELS_BINARY;
  setup.argv0 = "pklabels";
  setup.args = std::move(args);
  return setup;
}

// A shell line; "$1" is tavren and "$2" pklabels.
ProcessSetup shell_run(const std::string& script) {
  ProcessSetup setup;
  setup.program = "/bin/bash";
  // The word after the script becomes $0 in bash, which is what puts the two binaries in $1 and
  // $2. The scripts start them with exec -a, so argument 0 is still the plain program name, and
  // exec leaves no shell between the test and the run.
  setup.args = {"-c", script, "bash", TAVREN_BINARY, PKLABELS_BINARY};
  return setup;
}

// The end of a run; one that overran the timeout is killed and fails.
Ending finish(Process& run) {
  // An empty result means the time ran out with the run still going; a run that has ended, in
  // whatever way, goes back to the caller unjudged.
  if (auto ending = run.wait_for(kTimeout)) return *ending;
  ADD_FAILURE()
      << "pid " << run.pid() << " still running after "
      << std::chrono::duration_cast<std::chrono::seconds>(kTimeout).count()
      << " s: killed";
  run.kill();
  // This ending is made up so that the caller can go on: the failure is already recorded, and a
  // signaled ending, with status 128 + 9 = 137, meets none of the endings the tests expect.
  return Ending{true, SIGKILL};
}

// A FIFO the test holds open for writing (read-write, so that neither side
// waits in open) and feeds when it wants.
class HeldFifo {
 public:
  explicit HeldFifo(const std::string& name) {
    // If either call fails, fd_ stays -1 and ok() is false, with errno still telling why. A name
    // that already exists makes mkfifo fail, so a loop reusing one directory must remove the old
    // FIFO first.
    if (::mkfifo(name.c_str(), 0600) == 0) {
      // Close-on-exec matters here: a child that inherited this descriptor would itself hold a
      // writer, and its read would never see end of file after the test closes its side.
      fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  ~HeldFifo() { close(); }
  // Two copies would both close the same descriptor number, the second perhaps after it had been
  // given to another file.
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    // Resetting fd_ lets a test close early, to give the run its end of file, and the destructor
    // run later without closing anything twice.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Pipes and FIFOs as input.

TEST(RealUse, PipeAndFifoInputsCopyTheWholeStream) {
  testing::ScopedTempDir dir;
  const auto pairs = big_pairs();
  write_file("in.pk", packed_bytes(pairs, Order::little));
  write_file("card.txt", card("NAME"));
  ASSERT_EQ(::mkfifo("in.fifo", 0600), 0) << std::strerror(errno);
  // The input kind must not show in the output, so a single expectation serves the four cases.
  const std::string want = renamed(pairs);
  const struct {
    const char* what;
    const char* script;
    const char* args;  // as the echo shows them
  } cases[] = {
      {"regular file", R"(exec -a tavren "$1" in.pk out.pk card.txt)",
       "in.pk,out.pk,input=card.txt"},
      {"pipe on standard input",
       R"(cat in.pk | exec -a tavren "$1" /dev/stdin out.pk card.txt)",
       "/dev/stdin,out.pk,input=card.txt"},
      {"process substitution",
       R"(exec 3< <(cat in.pk); exec -a tavren "$1" /dev/fd/3 out.pk card.txt)",
       "/dev/fd/3,out.pk,input=card.txt"},
      // The writer is bounded too: should the run never open the FIFO, it
      // would wait in its open for ever.
      {"named FIFO fed by a writer process",
       "timeout 60 sh -c 'exec cat in.pk > in.fifo' & "
       R"(exec -a tavren "$1" in.fifo out.pk card.txt)",
       "in.fifo,out.pk,input=card.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory. Without this, a run that wrote nothing could pass on the copy
    // left by the case before it.
    std::filesystem::remove("out.pk");
    Process run(shell_run(c.script));
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 0) << describe(end) << "\n" << run.err();
    // The echo shows the input as it was named, /dev/stdin or /dev/fd/3 for instance; the summary
    // and status line are the same for each kind of input.
    EXPECT_EQ(run.out(), echo(c.args) + summary(40) + kOk);
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(same_bytes(read_file("out.pk"), want));
  }
}

TEST(RealUse, PklabelsListsAPipeAsItListsTheFile) {
  testing::ScopedTempDir dir;
  write_file("in.pk", packed_bytes(big_pairs(), Order::little));
  Process file_run(pklabels_run({"in.pk"}));
  const Ending file_end = finish(file_run);
  ASSERT_EQ(file_end.status(), 0) << describe(file_end) << file_run.err();
  // One heading, a line for each of the 40 pairs, then a count and a status line. Checking the
  // size first makes sure the comparison below is not between two short listings.
  ASSERT_EQ(lines_of(file_run.out()).size(), 1u + 40u + 2u);

  Process pipe_run(
      shell_run(R"(cat in.pk | exec -a pklabels "$2" /dev/stdin)"));
  const Ending pipe_end = finish(pipe_run);
  EXPECT_EQ(pipe_end.status(), 0) << describe(pipe_end) << pipe_run.err();
  EXPECT_EQ(pipe_run.out(), file_run.out());
  EXPECT_EQ(pipe_run.err(), "");
}

// ---------------------------------------------------------------------------
// Output into a pipe or FIFO whose reader goes away.

TEST(RealUse, ReaderLeavingTheOutputEndsTheRunWithWholePairsCounted) {
  // OUT stands for the output's name and is replaced in each case, as the echo repeats the name
  // the run was given.
  const std::string args = "in.pk,OUT,input=card.txt,output=list.txt";
  const struct {
    const char* what;
    bool fifo;  // else a pipe on standard output, named /dev/stdout
  } cases[] = {{"pipe on standard output", false}, {"named FIFO", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(big_pairs(), Order::little));
    write_file("card.txt", card("NAME"));
    const std::string out_name = c.fifo ? "out.fifo" : "/dev/stdout";
    testing::Pipe pipe;
    // The anonymous pipe serves the first case only. In the FIFO case reader is replaced, and the
    // pipe stays unconnected to the run.
    int reader = pipe.read_end();
    auto setup = tavren_run({"in.pk", out_name, "card.txt", "list.txt"});
    if (c.fifo) {
      ASSERT_EQ(::mkfifo("out.fifo", 0600), 0) << std::strerror(errno);
      // Non-blocking, so that the test does not wait in open for the run.
      reader = ::open("out.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0) << std::strerror(errno);
    } else {
      setup.stdout_fd = pipe.write_end();
    }
    Process run(setup);
    // The test's own write end has to go once the run has its copy; otherwise read_until would
    // wait out the timeout, not meet end of file, if the run died early.
    pipe.close_write();
    // A reader that takes the first bytes and goes, as `head -c 10` does.
    EXPECT_EQ(testing::read_until(reader, 10, kTimeout).size(), 10u);
    // Once no reader is left, the next write fails. The copy is 40 pairs of 80 + 8 * 16384 =
    // 131152 bytes, over 5 MB, so the run cannot have put it all into the pipe's buffer before
    // this point.
    if (c.fifo) ::close(reader);
    pipe.close_read();

    const Ending end = finish(run);
    // A default SIGPIPE would kill the run before it could write its last lines. The 134 expected
    // next is 128 + 6, the number a shell gives for an abort, reached here as an ordinary exit
    // status.
    EXPECT_FALSE(end.signaled) << describe(end);
    EXPECT_EQ(end.status(), 134) << describe(end);
    EXPECT_TRUE(has_error_line(run.err(), "unit 2", "Broken pipe"))
        << run.err();
    // The output is a pipe that has gone, so the closing lines are looked for in the
    // printed-output file: echo, warning, summary and status, in that order.
    const auto lines = lines_of(read_file("list.txt"));
    ASSERT_EQ(lines.size(), 4u) << read_file("list.txt");
    std::string shown = args;
    shown.replace(shown.find("OUT"), 3, out_name);
    EXPECT_EQ(lines[0] + "\n", file_echo(shown));
    EXPECT_EQ(lines[1] + "\n", kWriteError);
    // Whole pairs only reached the reader: fewer than were in the input.
    const int n = std::atoi(lines[2].substr(0, 7).c_str());
    // How many pairs got out depends on timing, so n is taken from the run's own summary and only
    // bounded here. Formatting it again with summary(n) then checks the layout of the line.
    EXPECT_LT(n, 40);
    EXPECT_EQ(lines[2] + "\n", summary(n));
    EXPECT_EQ(lines[3] + "\n", status_text("TAVREN", -4));
  }
}

TEST(RealUse, ClosedStandardOutputIsAWriteFailureNotASignal) {
  testing::ScopedTempDir dir;
  write_file("in.pk", packed_bytes(grid_pairs(3, 8), Order::little));
  write_file("card.txt", card("NAME"));
  testing::Pipe pipe;
  // The reader is gone before the run starts, so even the first write to standard output fails,
  // however little is printed and whatever the timing.
  pipe.close_read();
  auto setup = tavren_run({"in.pk", "out.pk", "card.txt"});
  setup.stdout_fd = pipe.write_end();
  Process run(setup);
  pipe.close_write();
  const Ending end = finish(run);
  EXPECT_FALSE(end.signaled) << describe(end);
  // Only a nonzero ending is asked for; the line on standard error is what has to name unit 6 and
  // the reason.
  EXPECT_NE(end.status(), 0) << describe(end);
  EXPECT_TRUE(has_error_line(run.err(), "unit 6", "Broken pipe")) << run.err();
}

// Unlike tavren, the listing program is expected to die of SIGPIPE as common filters do, with
// nothing on standard error.
TEST(RealUse, PklabelsWhoseReaderLeftEndsQuietly) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool started_ignoring;  // SIGPIPE ignored, as some parents leave it
  } cases[] = {
      {"listing", {"in.pk"}, false},
      {"--csv", {"--csv", "in.pk"}, false},
      {"started with SIGPIPE ignored", {"in.pk"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(grid_pairs(3, 8), Order::little));
    testing::Pipe pipe;
    pipe.close_read();
    auto setup = pklabels_run(c.args);
    setup.stdout_fd = pipe.write_end();
    // An ignored signal stays ignored across exec, so this run inherits that state and still has
    // to end by the signal.
    if (c.started_ignoring) setup.ignored_signals = {SIGPIPE};
    Process run(setup);
    pipe.close_write();
    const Ending end = finish(run);
    EXPECT_TRUE(end.signaled) << describe(end);
    // The same ending as a shell reports it: 128 + 13 = 141.
    EXPECT_EQ(end.status(), 128 + SIGPIPE) << describe(end);
    EXPECT_EQ(run.err(), "");
  }
}

// ---------------------------------------------------------------------------
// Card files that are not cards.

TEST(RealUse, CardFileThatNeverEndsIsRefused) {
  testing::ScopedTempDir dir;
  write_file("in.pk", packed_bytes(grid_pairs(3, 8), Order::little));
  // /dev/zero delivers zero bytes without end and never a newline, so reading the first card line
  // can stop only at the length limit, not at end of file.
  Process run(tavren_run({"in.pk", "out.pk", "/dev/zero"}));
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 2) << describe(end);
  EXPECT_EQ(run.err(),
            "tavren: read failed on unit 5 (/dev/zero): line longer than 64 "
            "MiB: not a text file\n");
  EXPECT_EQ(run.out(), echo("in.pk,out.pk,input=/dev/zero"));
  // The output has been created by the time the card is refused, but no pair has been written to
  // it.
  ASSERT_TRUE(testing::file_exists("out.pk"));
  EXPECT_EQ(read_file("out.pk"), "");
}

TEST(RealUse, CardLineOfAMebibyteStillGivesTheName) {
  testing::ScopedTempDir dir;
  const auto pairs = grid_pairs(3, 8);
  write_file("in.pk", packed_bytes(pairs, Order::little));
  // The line holds LONG and 1048576 more characters, far under the 64 MiB limit. Only the four
  // characters LONG become the name, and the second line must not be taken for it.
  write_file("card.txt",
             "           LONG" + std::string(1 << 20, 'x') + "\nNEXT CARD\n");
  Process run(tavren_run({"in.pk", "out.pk", "card.txt"}));
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(run.out(),
            echo("in.pk,out.pk,input=card.txt") + summary(3, "LONG") + kOk);
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(read_file("out.pk"), renamed(pairs, "LONG"));
}

// ---------------------------------------------------------------------------
// Shared printed output.

TEST(RealUse, RunsSharingAPrintedOutputFileKeepEveryLine) {
  testing::ScopedTempDir dir;
  // Large enough that the runs overlap.
  const auto pairs = grid_pairs(8, 4096);
  write_file("in.pk", packed_bytes(pairs, Order::little));
  constexpr int kRuns = 20;
  std::vector<std::string> want;
  std::vector<std::unique_ptr<Process>> runs;
  // Four characters each, RN00 to RN19, so names have one width and each run's summary line can be
  // told from the others'.
  auto name_of = [](int i) {
    return "RN" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  };
  // Cards are all written before the first run starts, so the starts follow each other closely.
  // Each run adds three expected lines, 60 in all.
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    write_file("card" + n + ".txt", card(name_of(i)));
    want.push_back(" ** tavren(in.pk,out" + n + ".pk,input=card" + n +
                   ".txt,output=list.txt) **");
    want.push_back(summary(8, name_of(i)));
    // summary ends in a newline, which lines_of will have removed from the lines it is compared
    // with.
    want.back().pop_back();
    want.push_back(lines_of(kOk)[0]);
  }
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    // The printed output is given by keyword here, not as the fourth argument; the echo shows the
    // same output=list.txt either way.
    runs.push_back(std::make_unique<Process>(tavren_run(
        {"in.pk", "out" + n + ".pk", "card" + n + ".txt", "output=list.txt"})));
  }
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    // Waiting in start order is enough: later runs go on meanwhile, and each wait has its own full
    // timeout.
    const Ending end = finish(*runs[static_cast<std::size_t>(i)]);
    EXPECT_EQ(end.status(), 0) << describe(end);
    EXPECT_EQ(runs[static_cast<std::size_t>(i)]->out(), "");
    EXPECT_EQ(runs[static_cast<std::size_t>(i)]->err(), "");
    EXPECT_TRUE(same_bytes(read_file("out" + std::to_string(i) + ".pk"),
                           renamed(pairs, name_of(i))));
  }
  const std::string list = read_file("list.txt");
  // Checked on the raw text, since lines_of gives the same result with or without the last
  // newline.
  EXPECT_EQ(list.back(), '\n');
  auto got = lines_of(list);
  // Runs may mix their lines in any order, so both lists are sorted. Equal lines are kept, so the
  // 20 identical status lines must be there 20 times, and a line torn in two or joined to another
  // shows as a mismatch.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(RealUse, PrintedOutputWithoutFinalNewlineGetsOneBeforeTheEcho) {
  testing::ScopedTempDir dir;
  const auto pairs = grid_pairs(3, 8);
  write_file("in.pk", packed_bytes(pairs, Order::little));
  write_file("card.txt", card("NAME"));
  // No newline at the end: the run has to append, keep this text, and start its echo on a line of
  // its own.
  write_file("list.txt", "old text");
  Process run(tavren_run({"in.pk", "out.pk", "card.txt", "list.txt"}));
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(read_file("list.txt"),
            "old text\n" +
                file_echo("in.pk,out.pk,input=card.txt,output=list.txt") +
                summary(3) + kOk);
}

// ---------------------------------------------------------------------------
// Files the run may not write: as another user, since root writes anything.

class RealUseAsAnotherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all, so the bodies can rely on the
    // modes and files prepared here.
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to run the program as uid " << kNobody
                   << ", for whom mode 0444 means read-only";
    }
    // The other user must be able to create out.pk in this directory, and the modes below let it
    // read both inputs whatever umask the test was started with.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0) << std::strerror(errno);
    write_file("in.pk", packed_bytes(pairs_, Order::little));
    write_file("card.txt", card("NAME"));
    ASSERT_EQ(::chmod("in.pk", 0644), 0);
    ASSERT_EQ(::chmod("card.txt", 0644), 0);
  }

  ProcessSetup as_nobody(std::vector<std::string> args) {
    auto setup = tavren_run(std::move(args));
    // Only the child changes its user. The test itself stays root and can still set modes and read
    // back every file.
    setup.uid = kNobody;
    return setup;
  }

  testing::ScopedTempDir dir_;
  const std::vector<Pair> pairs_ = grid_pairs(3, 8);
};

TEST_F(RealUseAsAnotherUser, UnwritablePrintedOutputGoesToStandardOutput) {
  write_file("list.txt", "EARLIER\n");
  // Readable but not writable for the other user, so opening it for append fails while its old
  // content can be checked afterwards.
  ASSERT_EQ(::chmod("list.txt", 0444), 0);
  Process run(as_nobody({"in.pk", "out.pk", "card.txt", "list.txt"}));
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  // The run goes on and succeeds. Its text moves to standard output but keeps the echo form that
  // names the file, and the move itself is reported on standard error only.
  EXPECT_EQ(run.out(),
            file_echo("in.pk,out.pk,input=card.txt,output=list.txt") +
                summary(3) + kOk);
  EXPECT_EQ(run.err(),
            "tavren: cannot append to list.txt (unit 6): Permission denied; "
            "the printed output stays on standard output\n");
  EXPECT_EQ(read_file("list.txt"), "EARLIER\n");
  EXPECT_EQ(read_file("out.pk"), renamed(pairs_));
}

TEST_F(RealUseAsAnotherUser, ReadOnlyOutputFileIsRefusedAndKept) {
  write_file("out.pk", "OLD CONTENT");
  // The directory is open to all, so the run could delete this file and make a new one; the old
  // content must survive, which rules that out as well as truncation.
  ASSERT_EQ(::chmod("out.pk", 0444), 0);
  Process run(as_nobody({"in.pk", "out.pk", "card.txt"}));
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 134) << describe(end) << run.err();
  EXPECT_TRUE(has_error_line(run.err(), "unit 2", "Permission denied"))
      << run.err();
  // The refusal must reach the user with its real cause; a line with this other reason would point
  // away from the file's mode.
  EXPECT_FALSE(contains(run.err(), "Invalid argument")) << run.err();
  EXPECT_EQ(read_file("out.pk"), "OLD CONTENT");
}

// ---------------------------------------------------------------------------
// The echo line is out before the copy starts, so a run that hangs or is
// killed still shows how it began.

TEST(RealUse, EchoLineIsOutWhileTheRunWaitsForInput) {
  const struct {
    const char* what;
    bool to_file;  // else standard output, a pipe
  } cases[] = {{"printed output in a file", true},
               {"standard output a pipe", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    const auto pairs = grid_pairs(3, 8);
    write_file("card.txt", card("NAME"));
    // Held open before the run starts, so the run's open returns at once and its first read waits,
    // because a writer exists and has sent nothing.
    HeldFifo input("in.fifo");
    ASSERT_TRUE(input.ok()) << std::strerror(errno);
    testing::Pipe pipe;
    std::string want_echo;
    std::unique_ptr<Process> run;
    if (c.to_file) {
      want_echo = file_echo("in.fifo,out.pk,input=card.txt,output=list.txt");
      run = std::make_unique<Process>(
          tavren_run({"in.fifo", "out.pk", "card.txt", "list.txt"}));
      // The whole file is compared, so this holds only while the echo is there complete and
      // nothing follows it.
      EXPECT_TRUE(eventually([&] { return read_file("list.txt") == want_echo; },
                             kTimeout))
          << read_file("list.txt");
    } else {
      want_echo = echo("in.fifo,out.pk,input=card.txt");
      auto setup = tavren_run({"in.fifo", "out.pk", "card.txt"});
      setup.stdout_fd = pipe.write_end();
      run = std::make_unique<Process>(setup);
      pipe.close_write();
      // Exactly the echo's length is taken from the pipe; what the run prints later stays there
      // for the check at the end.
      EXPECT_EQ(
          testing::read_until(pipe.read_end(), want_echo.size(), kTimeout),
          want_echo);
    }
    // Blocked in its read: the input is open and nothing has come.
    const std::string fifo = dir.path() + "/in.fifo";
    EXPECT_TRUE(eventually(
        [&] {
          // Both conditions are needed: a sleeping process may not have reached the input yet, and
          // one that has it open may still be on its way to the read.
          return testing::has_open(run->pid(), fifo) &&
                 testing::process_state(run->pid()) == 'S';
        },
        kTimeout))
        << "state " << testing::process_state(run->pid());
    EXPECT_TRUE(run->running());

    // Then the input comes, and the run goes on as any other.
    EXPECT_TRUE(
        testing::write_all(input.fd(), packed_bytes(pairs, Order::little)));
    // The test holds the only writer, so closing it is what gives the run its end of file; without
    // it the run would wait on.
    input.close();
    const Ending end = finish(*run);
    EXPECT_EQ(end.status(), 0) << describe(end) << run->err();
    // The file still begins with the echo, which is skipped, while the pipe has already given it
    // up. The 1 MiB asked for is more than the run prints, so that read ends at end of file.
    const std::string rest =
        c.to_file ? read_file("list.txt").substr(want_echo.size())
                  : testing::read_until(pipe.read_end(), 1 << 20, kTimeout);
    EXPECT_EQ(rest, summary(3) + kOk);
    EXPECT_EQ(read_file("out.pk"), renamed(pairs));
  }
}

// ---------------------------------------------------------------------------
// Stop signals.

struct StopSignal {
  // The signal is also how the run must end: it is compared with Ending::code, after the warning
  // has been printed.
  int sig;
  const char* warning;
};
const StopSignal kStopSignals[] = {
    {SIGTERM, "WARNING: RUN INTERRUPTED BY SIGTERM\n"},
    {SIGINT, "WARNING: RUN INTERRUPTED BY SIGINT\n"},
    {SIGHUP, "WARNING: RUN INTERRUPTED BY SIGHUP\n"},
};

// Three whole pairs and half of the fourth, cut inside its data record.
constexpr std::size_t kWholePairs = 3;
const std::vector<Pair> kFedPairs = grid_pairs(4, 300);
std::string fed_bytes() {
  // Index 3 is the fourth pair. Each pair has 80 + 8 * 300 = 2480 bytes, so half is 1240, well
  // past the 72 bytes of the label record: the label is complete and the data is not.
  const std::string fourth =
      packed_bytes({kFedPairs[kWholePairs]}, Order::little);
  return packed_bytes(first(kFedPairs, kWholePairs), Order::little) +
         fourth.substr(0, fourth.size() / 2);
}

// Feeds the FIFO and sends sig once the run has taken every fed byte and
// waits in its read for the rest: then it has handled the whole pairs, and
// what it writes does not depend on timing.
void feed_then_signal(Process& run, HeldFifo& input, int sig) {
  // 3 * 2480 + 1240 = 8680 bytes fit in a pipe's default buffer on Linux, so this write does not
  // depend on how fast the run reads. A failed ASSERT leaves only this helper; the caller still
  // goes on to finish, which bounds the run.
  ASSERT_TRUE(testing::write_all(input.fd(), fed_bytes()));
  ASSERT_TRUE(eventually(
      [&] {
        // An empty pipe alone could mean the run is still working on what it read, and a sleeping
        // state alone could come before it had taken everything.
        return testing::pipe_pending(input.fd()) == 0 &&
               testing::process_state(run.pid()) == 'S';
      },
      kTimeout))
      << "the run did not take the fed bytes; state "
      << testing::process_state(run.pid());
  // The FIFO is still open for writing here, so the signal is what ends the wait, not an end of
  // file.
  ASSERT_EQ(::kill(run.pid(), sig), 0);
}

TEST(RealUse, StopSignalEndsTavrenAtTheLastWholePair) {
  for (const auto& s : kStopSignals) {
    SCOPED_TRACE(s.warning);
    testing::ScopedTempDir dir;
    write_file("card.txt", card("NAME"));
    HeldFifo input("in.fifo");
    ASSERT_TRUE(input.ok()) << std::strerror(errno);
    Process run(tavren_run({"in.fifo", "out.pk", "card.txt", "list.txt"}));
    feed_then_signal(run, input, s.sig);
    const Ending end = finish(run);
    // The run writes its closing lines and then still ends by the signal itself, so a parent sees
    // which signal it was.
    EXPECT_TRUE(end.signaled) << describe(end);
    EXPECT_EQ(end.code, s.sig) << describe(end);
    // The warning stands between the echo and the summary, and the summary counts the three whole
    // pairs, not the fourth that was begun.
    EXPECT_EQ(read_file("list.txt"),
              file_echo("in.fifo,out.pk,input=card.txt,output=list.txt") +
                  s.warning + summary(kWholePairs) + status_text("TAVREN", -5));
    EXPECT_FALSE(contains(run.err(), "abort:")) << run.err();
    EXPECT_EQ(read_file("out.pk"), renamed(first(kFedPairs, kWholePairs)));
  }
}

TEST(RealUse, StopSignalEndsPklabelsAtTheLastWholePair) {
  testing::ScopedTempDir dir;
  // The listing of the whole pairs, as read from a file.
  write_file("whole.pk",
             packed_bytes(first(kFedPairs, kWholePairs), Order::little));
  Process file_run(pklabels_run({"whole.pk"}));
  ASSERT_EQ(finish(file_run).status(), 0) << file_run.err();
  const auto listing = lines_of(file_run.out());
  ASSERT_EQ(listing.size(), 1u + kWholePairs + 2u);
  std::string want;
  // The heading and the three pair lines come first. The warning goes between them and the count
  // line, so the reference listing is taken apart here and put together again around it.
  for (std::size_t i = 0; i < 1 + kWholePairs; ++i) want += listing[i] + "\n";
  const std::string count = listing[1 + kWholePairs] + "\n";

  for (const auto& s : kStopSignals) {
    SCOPED_TRACE(s.warning);
    // One directory serves the three signals, and making a FIFO fails on a name that exists. On
    // the first pass there is nothing to remove, which is no error.
    std::filesystem::remove("in.fifo");
    HeldFifo input("in.fifo");
    ASSERT_TRUE(input.ok()) << std::strerror(errno);
    Process run(pklabels_run({"in.fifo"}));
    feed_then_signal(run, input, s.sig);
    const Ending end = finish(run);
    EXPECT_TRUE(end.signaled) << describe(end);
    EXPECT_EQ(end.code, s.sig) << describe(end);
    EXPECT_EQ(run.out(),
              want + s.warning + count + status_text("PKLABELS", -5));
    EXPECT_FALSE(contains(run.err(), "abort:")) << run.err();
  }
}

// ---------------------------------------------------------------------------
// Write failures leave a valid output: the whole pairs that fitted, no part
// of the next.

// Pairs of 8160 bytes: a label record of 72 bytes and a data record of
// 8088. Failures at multiples of 4096 then fall inside a label record, its
// length fields included, as well as inside a data record.
constexpr std::size_t kPairBytes = 8160;
// 80 + 8 * 1010 = 8160 bytes a pair, 81600 in all, more than any limit or free space in the tests
// below, so each of those runs is cut short.
const std::vector<Pair> kCutPairs = grid_pairs(10, 1010);

// After a failed write: the warning, the summary of n pairs, the status
// line; the output exactly those n pairs, which pklabels reads cleanly.
void expect_cut_output(const Process& run, const Ending& end,
                       const std::string& out_name, std::size_t n,
                       std::string_view reason) {
  // run must have ended already, as end is its ending. n is the number of whole pairs the caller
  // worked out from the room there was.
  EXPECT_EQ(end.status(), 134) << describe(end);
  EXPECT_TRUE(has_error_line(run.err(), "unit 2", reason)) << run.err();
  EXPECT_EQ(run.out(), echo("in.pk," + out_name + ",input=card.txt") +
                           kWriteError + summary(static_cast<int>(n)) +
                           status_text("TAVREN", -4));
  EXPECT_TRUE(same_bytes(read_file(out_name), renamed(first(kCutPairs, n))));
  // The cut file is read again by the other program, which would stumble over a partial record at
  // the end. When n is 0 the file is empty, and that has to be accepted too.
  Process check(pklabels_run({out_name}));
  const Ending checked = finish(check);
  EXPECT_EQ(checked.status(), 0) << describe(checked) << check.out();
}

TEST(RealUse, FileSizeLimitLeavesTheWholePairsThatFit) {
  // The cases and the division below rest on this size, so it is checked against the bytes
  // actually packed before any run.
  ASSERT_EQ(renamed(first(kCutPairs, 1)).size(), kPairBytes);
  const struct {
    const char* what;
    long long limit;
  } cases[] = {
      {"inside the first data record", 4096},
      {"at the end of a pair", kPairBytes},
      {"inside the leading length of a label", kPairBytes + 2},
      {"inside a label", kPairBytes + 40},
      {"inside a data record after its label", kPairBytes + 72 + 100},
      {"three pairs in", 3 * kPairBytes + 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(kCutPairs, Order::little));
    write_file("card.txt", card("NAME"));
    auto setup = tavren_run({"in.pk", "out.pk", "card.txt"});
    setup.file_size_limit = c.limit;
    Process run(setup);
    const Ending end = finish(run);
    // Passing the limit raises SIGXFSZ, which by default kills a process; the run has to get the
    // failed write instead and finish its output.
    EXPECT_FALSE(end.signaled) << describe(end);
    // Integer division gives the pairs that fit: 4096 gives 0, 8160 gives 1, 8162 still 1, and 3 *
    // 8160 + 5000 = 29480 gives 3.
    expect_cut_output(run, end, "out.pk",
                      static_cast<std::size_t>(c.limit) / kPairBytes,
                      "File too large");
  }
}

// A tmpfs mounted for the test, unmounted whatever happens.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, const char* options) : dir_(dir) {
    std::filesystem::create_directory(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0) {
      mounted_ = true;
    } else {
      // Saved at once, since later calls may change errno before the test prints the reason.
      error_ = errno;
    }
  }
  ~ScopedTmpfs() {
    // MNT_DETACH takes the mount out of the tree even if a file on it is still open, so the
    // directory can be removed afterwards.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(RealUse, FullDiskLeavesTheWholePairsThatFit) {
  // The geteuid check comes first, but a root user without the right to mount is caught only at
  // the mount itself, which skips there.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  // The room left on the disk, in 4096-byte pages.
  const struct {
    const char* what;
    long free_pages;
  } cases[] = {
      {"inside the first data record", 1},
      {"inside the second label", 2},
      {"inside the second data record", 3},
      {"inside the length after the third label", 4},
      {"inside the fourth data record", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(kCutPairs, Order::little));
    write_file("card.txt", card("NAME"));
    // Declared after dir, so it is destroyed first: the unmount has to come before the temporary
    // directory is cleaned up.
    ScopedTmpfs disk("disk", "size=1m,mode=0755");
    if (!disk.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here: "
                   << std::strerror(disk.error());
    }
    struct statvfs fs;
    ASSERT_EQ(::statvfs("disk", &fs), 0);
    // Guards the subtraction in the filler's size, which would go below zero if the disk had less
    // room than the case wants to leave.
    ASSERT_GT(static_cast<long>(fs.f_bavail), c.free_pages);
    write_file(
        "disk/filler",
        std::string(
            static_cast<std::size_t>(fs.f_bavail - c.free_pages) * fs.f_frsize,
            'f'));
    ASSERT_EQ(::statvfs("disk", &fs), 0);
    // Measured again after the filler is written, not assumed, and then required to be the planned
    // number of 4096-byte pages.
    const std::size_t room = fs.f_bavail * fs.f_frsize;
    ASSERT_EQ(room, static_cast<std::size_t>(c.free_pages) * 4096);

    Process run(tavren_run({"in.pk", "disk/out.pk", "card.txt"}));
    const Ending end = finish(run);
    EXPECT_FALSE(end.signaled) << describe(end);
    // Whole pairs again by division: 2 pages are 8192 bytes, one pair and 32 bytes of the next
    // label; 7 pages are 28672 bytes, three pairs and part of the fourth.
    expect_cut_output(run, end, "disk/out.pk", room / kPairBytes,
                      "No space left on device");
  }
}

// ---------------------------------------------------------------------------
// Smaller matters of real use.

TEST(RealUse, OneDeviceUnderTwoNamesIsAccepted) {
  testing::ScopedTempDir dir;
  write_file("in.pk", packed_bytes(grid_pairs(3, 8), Order::little));
  write_file("card.txt", card("NAME"));
  // The pair output and the printed output are the same device, spelled differently so that
  // comparing names would not show it. Sharing is harmless for a device that keeps nothing, so the
  // run must go through, and its printed text vanishes too.
  Process run(tavren_run({"in.pk", "/dev/null", "card.txt", "/dev/./null"}));
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "");
}

TEST(RealUse, BlankConvertSettingCountsAsUnset) {
  const auto pairs = grid_pairs(3, 8);
  const struct {
    const char* what;
    const char* value;
  } cases[] = {{"one blank", " "}, {"several blanks", "        "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(pairs, Order::big));
    write_file("card.txt", card("NAME"));
    auto setup = tavren_run({"in.pk", "out.pk", "card.txt"});
    // The blank value is under the name with a dot, the real one under the name with an
    // underscore. Blank must count as absent, so that BIG_ENDIAN from the second name decides.
    setup.env = {{"FORT_CONVERT.pk", c.value},
                 {"FORT_CONVERT_pk", "BIG_ENDIAN"}};
    Process run(setup);
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
    EXPECT_EQ(run.out(),
              echo("in.pk,out.pk,input=card.txt") + summary(3) + kOk);
    // Packed here and not by renamed, which gives little-endian bytes only.
    EXPECT_EQ(read_file("out.pk"),
              packed_bytes(relabelled(pairs, "NAME"), Order::big));
  }
}

TEST(RealUse, LongProgramNameIsShownInItsFirst512Columns) {
  const auto pairs = grid_pairs(3, 8);
  // The exact limit, one past it, and well past it: 512 is shown whole, while 513 and 600 lose
  // their tail.
  for (const std::size_t length : {512u, 513u, 600u}) {
    SCOPED_TRACE("argument 0 of " + std::to_string(length) + " characters");
    testing::ScopedTempDir dir;
    // Without arguments: fort.1 to fort.2, the card from the deck.
    write_file("fort.1", packed_bytes(pairs, Order::little));
    write_file("Input_Cards", card("DECK"));
    std::string argv0 = "tavren-";
    for (std::size_t i = argv0.size(); i < length; ++i) {
      // The letter depends on the column, starting with h in column 8, so a name shifted or cut at
      // the wrong place differs from the expected one; a single repeated letter would hide a
      // shift.
      argv0 += static_cast<char>('a' + i % 26);
    }
    auto setup = tavren_run({});
    setup.argv0 = argv0;
    Process run(setup);
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
    const auto lines = lines_of(run.out());
    ASSERT_FALSE(lines.empty());
    // Without arguments the echo has no parentheses, only the name. For a length of 512 substr
    // returns the whole name.
    EXPECT_EQ(lines[0], "0** " + argv0.substr(0, 512));
    // The cut is silent: no notice about it may appear in the printed output, and the copy itself
    // is unaffected.
    EXPECT_FALSE(contains(run.out(), "TRUNCATED")) << run.out();
    EXPECT_EQ(read_file("fort.2"), renamed(pairs, "DECK"));
  }
}

}  // namespace
}  // namespace tavren

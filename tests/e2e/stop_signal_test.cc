// Stop signals where a run waits: writing into a pipe whose reader is
// slow, opening an output FIFO nobody reads, reading a FIFO card file, and
// signals the caller had ignored (nohup). Through the built tavren, each
// wait bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/process.h"
#include "support/tavren_run.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using namespace std::chrono_literals;

using testing::describe;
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
using testing::write_file;

std::vector<Pair> grid_pairs(int n, int words) {
  std::vector<Pair> pairs;
  for (int p = 0; p < n; ++p) {
    Pair pair{file_label("GRID", p, "OLD", p * 3, words, 1, 7, 1), {}};
    for (int i = 0; i < words; ++i) pair.data.push_back(Word{p} << 32 | i);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::vector<Pair> first(const std::vector<Pair>& pairs, std::size_t n) {
  return {pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::string renamed(const std::vector<Pair>& pairs) {
  return packed_bytes(relabelled(pairs, "NAME"), Order::little);
}

std::string summary(int n, std::string_view name = "NAME") {
  return testing::summary_line(n, name);
}

ProcessSetup tavren_run(std::vector<std::string> args) {
  return testing::tavren_setup(TAVREN_BINARY, std::move(args));
}

Ending finish(Process& run, std::chrono::milliseconds limit = 60s) {
  return testing::finish_within(run, limit);
}

// Blocked in a system call (a write into a full pipe, an open of a FIFO).
bool waiting(const Process& run) {
  return testing::process_state(run.pid()) == 'S';
}

// The pairs written into a pipe whose reader is slow. The pipe holds as
// much as one write of the unit's buffer (256 KiB), so when the reader
// stops, the run waits in a write that has taken nothing yet, which a
// signal would cut off there, in the middle of a pair. Instead the run
// finishes the pair in hand and stops at the next (the input is a regular
// file, whose reads a signal does not end): the stream holds whole pairs
// only, exactly as many as the summary says, and fewer than the input.
TEST(StopSignal, PipeOutputEndsWithTheLastWholePair) {
  constexpr int kPipeBytes = 256 << 10;
  // 64080 bytes a pair, which 256 KiB does not divide.
  const auto pairs = grid_pairs(12, 8000);
  // Where the signal lands inside the kernel's pipe write may vary: a few
  // rounds make sure the wait with nothing taken is met.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(pairs, Order::little));
    write_file("card.txt", "           NAME\n");
    testing::Pipe out;
    ASSERT_EQ(::fcntl(out.write_end(), F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
    auto setup = tavren_run({"in.pk", "/dev/stdout", "card.txt", "list.txt"});
    setup.stdout_fd = out.write_end();
    Process run(setup);
    out.close_write();
    ASSERT_TRUE(eventually(
        [&] {
          return waiting(run) &&
                 testing::pipe_pending(out.read_end()) == kPipeBytes;
        },
        30s));
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    const std::string got =
        testing::read_until(out.read_end(), std::size_t{1} << 30, 60s);
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 128 + SIGTERM) << describe(end) << run.err();

    const std::string printed = read_file("list.txt");
    const std::string key = "WARNING: RUN INTERRUPTED BY SIGTERM\n";
    const auto at = printed.find(key);
    ASSERT_NE(at, std::string::npos) << printed;
    const int n = std::stoi(printed.substr(at + key.size() + 1, 6));
    EXPECT_GE(n, 1);
    EXPECT_LT(n, static_cast<int>(pairs.size()));
    EXPECT_EQ(printed.substr(at),
              key + summary(n) + testing::expected_status_line("TAVREN", -5));
    EXPECT_TRUE(got == renamed(first(pairs, static_cast<std::size_t>(n))))
        << got.size() << " bytes for " << n << " pairs";
    EXPECT_EQ(run.err(), "tavren: stopped by signal 15 after " +
                             std::to_string(n) +
                             " pairs; /dev/stdout ends with the last of them, "
                             "whole\n");
  }
}

// Runs that wait with nothing copied: for the reader of an output FIFO,
// for a FIFO card file's first line. One signal ends them, with the lines
// of a stopped run.
TEST(StopSignal, OneSignalEndsARunWaitingOnAFifo) {
  const struct {
    const char* what;
    const char* fifo;
    std::vector<std::string> args;
    const char* echo;
    std::string err;
  } cases[] = {
      {"output FIFO without a reader",
       "out.fifo",
       {"in.pk", "out.fifo", "card.txt", "list.txt"},
       " ** tavren(in.pk,out.fifo,input=card.txt,output=list.txt) **\n",
       "tavren: stopped by signal 15 after 0 pairs; out.fifo ends with the "
       "last of them, whole\n"},
      {"card file FIFO without a writer",
       "card.fifo",
       {"in.pk", "out.pk", "card.fifo", "list.txt"},
       " ** tavren(in.pk,out.pk,input=card.fifo,output=list.txt) **\n",
       "tavren: stopped by signal 15 before the card was read; nothing was "
       "copied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(grid_pairs(3, 8), Order::little));
    write_file("card.txt", "           NAME\n");
    ASSERT_EQ(::mkfifo(c.fifo, 0600), 0) << std::strerror(errno);
    Process run(tavren_run(c.args));
    ASSERT_TRUE(eventually([&] { return waiting(run); }, 30s));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    const Ending end = finish(run, 10s);
    EXPECT_EQ(end.status(), 128 + SIGTERM) << describe(end) << run.err();
    EXPECT_EQ(
        read_file("list.txt"),
        c.echo + std::string("WARNING: RUN INTERRUPTED BY SIGTERM\n") +
            summary(0, std::string(c.fifo) == "out.fifo" ? "NAME" : "    ") +
            testing::expected_status_line("TAVREN", -5));
    EXPECT_EQ(run.err(), c.err);
  }
}

// A signal that comes once the copy is complete, while the summary waits
// for room in a full pipe, changes nothing: the run ends with the status
// its status line gives. The card comes through a FIFO, so the test can
// fill the pipe after the echo line and before the copy.
TEST(StopSignal, SignalDuringTheSummaryKeepsTheStatusOfTheCopy) {
  testing::ScopedTempDir dir;
  const auto pairs = grid_pairs(3, 8);
  write_file("in.pk", packed_bytes(pairs, Order::little));
  ASSERT_EQ(::mkfifo("card.fifo", 0600), 0) << std::strerror(errno);
  testing::Pipe out;
  auto setup = tavren_run({"in.pk", "out.pk", "card.fifo"});
  setup.stdout_fd = out.write_end();
  Process run(setup);
  const std::string echo = "0** tavren(in.pk,out.pk,input=card.fifo)\n";
  ASSERT_EQ(testing::read_until(out.read_end(), echo.size(), 30s), echo);
  // A description of the pipe's own, which may be non-blocking while the
  // run's stays blocking.
  const int filler =
      ::open(("/proc/self/fd/" + std::to_string(out.write_end())).c_str(),
             O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0) << std::strerror(errno);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  ::close(filler);
  out.close_write();
  const int card = ::open("card.fifo", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(card, 0) << std::strerror(errno);
  ASSERT_TRUE(testing::write_all(card, "           NAME\n"));
  ::close(card);
  ASSERT_TRUE(eventually(
      [&] { return read_file("out.pk") == renamed(pairs) && waiting(run); },
      30s));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  const std::string got =
      testing::read_until(out.read_end(), std::size_t{1} << 30, 30s);
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(got.substr(filled),
            summary(3) + testing::expected_status_line("TAVREN", 0));
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(read_file("out.pk"), renamed(pairs));
}

// A run started with a stop signal ignored (as nohup starts it) keeps it
// ignored: the signal that comes while it waits for its input changes
// nothing, and the copy is complete.
TEST(StopSignal, SignalIgnoredAtStartStaysIgnored) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    testing::ScopedTempDir dir;
    const auto pairs = grid_pairs(4, 300);
    const std::string bytes = packed_bytes(pairs, Order::little);
    write_file("card.txt", "           NAME\n");
    ASSERT_EQ(::mkfifo("in.fifo", 0600), 0);
    const int input = ::open("in.fifo", O_RDWR | O_CLOEXEC);
    ASSERT_GE(input, 0);
    auto setup = tavren_run({"in.fifo", "out.pk", "card.txt", "list.txt"});
    setup.ignored_signals = {sig};
    Process run(setup);
    ASSERT_TRUE(testing::write_all(input, bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(eventually(
        [&] { return testing::pipe_pending(input) == 0 && waiting(run); },
        30s));
    ASSERT_EQ(::kill(run.pid(), sig), 0);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(testing::write_all(input, bytes.substr(bytes.size() / 2)));
    ::close(input);
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
    EXPECT_EQ(read_file("out.pk"), renamed(pairs));
  }
}

}  // namespace
}  // namespace tavren

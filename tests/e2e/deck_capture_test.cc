// The card capture where other people and limits are: work files that
// stay private while they fill, the bits and group they end with, another
// user's Scratch in a sticky directory, a directory that cannot be read, a
// lock held by someone else, a stop signal while the deck is read or the
// lock awaited, a file size limit, out of memory, and the leftovers of a
// killed run. Everything goes through the built tavren, each wait bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::describe;
using testing::Ending;
using testing::eventually;
using testing::file_exists;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::Process;
using testing::ProcessSetup;
using testing::read_file;
using testing::relabelled;
using testing::write_file;

constexpr uid_t kNobody = 65534;
constexpr const char* kDeck = "Input_Cards";
constexpr const char* kCards = "Ftn_Unit_5";
constexpr const char* kRest = "Scratch";

std::vector<Pair> pairs() {
  return {{file_label("GRID", 1, "TEMP", 5, 4, 2, 700, 1),
           {1, -2, 3, -4, 5, -6, 7, 8}}};
}
const std::string kIn = packed_bytes(pairs(), Order::little);

std::string card_line(std::string_view text) {
  std::string s(text);
  s.resize(80, ' ');
  return s + "\n";
}

std::string summary(int n, std::string_view name) {
  return testing::summary_line(n, name);
}

const std::string kEcho = "0** tavren(in.pk,out.pk)\n";

// What a run stopped by SIGTERM before its card prints.
const std::string kStoppedOut =
    kEcho + "WARNING: RUN INTERRUPTED BY SIGTERM\n" + summary(0, "    ") +
    testing::expected_status_line("TAVREN", -5);

ProcessSetup tavren_run(std::vector<std::string> args = {"in.pk", "out.pk"}) {
  return testing::tavren_setup(TAVREN_BINARY, std::move(args));
}

Ending finish(Process& run, std::chrono::milliseconds limit = 60s) {
  return testing::finish_within(run, limit);
}

// Names starting with "." in the current directory, the lock file apart:
// a work file that was never put in place.
std::vector<std::string> hidden_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name != ".Input_Cards.lock") out.push_back(name);
  }
  return out;
}

struct stat stat_of(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::lstat(name.c_str(), &st), 0) << name;
  return st;
}

bool is_root() { return ::geteuid() == 0; }

// The regular files the process has open whose bits give anyone but the
// owner any access: a work file that others could read while it fills.
std::vector<std::string> open_files_others_may_read(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    struct stat st;
    if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & 077) != 0) {
      std::error_code link_ec;
      out.push_back(fs::read_symlink(e.path(), link_ec).string());
    }
  }
  return out;
}

// How many regular files the process has open.
int open_regular_files(pid_t pid) {
  int n = 0;
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++n;
  }
  return n;
}

// The run's own files made private too, so that only a work file could
// show as readable by others, and the deck a FIFO that the test holds open
// with LINES in it: the capture reads them and then waits for more.
// Returns the test's end of the deck, or -1.
int private_files_and_fifo_deck(const std::string& lines) {
  for (const char* name : {"in.pk", "out.pk"}) {
    write_file(name, name == std::string("in.pk") ? kIn : "");
    if (::chmod(name, 0600) != 0) return -1;
  }
  if (::mkfifo(kDeck, 0644) != 0) return -1;
  const int deck = ::open(kDeck, O_RDWR | O_CLOEXEC);
  if (deck < 0) return -1;
  if (::write(deck, lines.data(), lines.size()) !=
      static_cast<ssize_t>(lines.size())) {
    ::close(deck);
    return -1;
  }
  return deck;
}

// A deck that is a FIFO the test holds open: the capture reads the lines
// given and then waits, with its work file open, until the test goes on.
TEST(DeckCapture, WorkFilesStayPrivateAndAStopTakesNoCardSet) {
  testing::ScopedTempDir dir;
  const mode_t old_mask = ::umask(022);
  const int deck =
      private_files_and_fifo_deck("TAVREN     PRIV\nSECOND CARD\n");
  ASSERT_GE(deck, 0);

  Process run(tavren_run());
  // in.pk, out.pk and the card work file.
  ASSERT_TRUE(
      eventually([&] { return open_regular_files(run.pid()) >= 3; }, 30s));
  // The capture has its cards in hand and waits for more.
  ASSERT_TRUE(
      eventually([&] { return testing::pipe_pending(deck) == 0; }, 30s));
  EXPECT_EQ(open_files_others_may_read(run.pid()), std::vector<std::string>{});
  ::kill(run.pid(), SIGTERM);
  const Ending end = finish(run);
  ::close(deck);
  ::umask(old_mask);
  EXPECT_EQ(end.status(), 128 + SIGTERM) << describe(end) << run.err();
  EXPECT_EQ(run.out(), kStoppedOut);
  EXPECT_EQ(run.err(),
            "tavren: stopped by signal 15 before the card was read; nothing "
            "was copied and no card set was taken from the card deck "
            "Input_Cards\n");
  EXPECT_FALSE(file_exists(kCards));
  EXPECT_FALSE(file_exists(kRest));
  EXPECT_TRUE(S_ISFIFO(stat_of(kDeck).st_mode));
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

// Where the kernel offers no file without a name (NFS), the work files are
// named ones: created 0600 all the same, whatever the umask, so nobody
// else can open them while they fill.
TEST(DeckCapture, NamedWorkFilesArePrivateToo) {
  testing::ScopedTempDir dir;
  const mode_t old_mask = ::umask(022);
  const int deck =
      private_files_and_fifo_deck("TAVREN     NAME\nSECOND CARD\n");
  ASSERT_GE(deck, 0);
  auto setup = tavren_run({TAVREN_BINARY, "in.pk", "out.pk"});
  setup.program = WITHOUT_TMPFILE;
  Process run(setup);
  // The capture has its cards in hand, in a named work file, and waits.
  ASSERT_TRUE(eventually(
      [&] {
        return testing::pipe_pending(deck) == 0 && !hidden_files().empty();
      },
      30s))
      << run.err();
  const std::vector<std::string> named = hidden_files();
  for (const auto& name : named) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind(".Ftn_Unit_5." + std::to_string(run.pid()) + "@", 0),
              0u);
    EXPECT_EQ(stat_of(name).st_mode & 07777, 0600u);
  }
  EXPECT_EQ(open_files_others_may_read(run.pid()), std::vector<std::string>{});
  ::kill(run.pid(), SIGTERM);
  const Ending end = finish(run);
  ::close(deck);
  ::umask(old_mask);
  EXPECT_EQ(end.status(), 128 + SIGTERM) << describe(end) << run.err();
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  EXPECT_FALSE(file_exists(kCards));
}

// Whether the process has the file name (in the current directory) open.
bool has_open(pid_t pid, const std::string& name) {
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const fs::path want = fs::current_path() / name;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec) == want) return true;
  }
  return false;
}

// SIGTERM while a large deck is copied (reads of a regular file are never
// interrupted): either no card set is taken and the line says so, or the
// set is taken and the summary names it with a line that it is used up.
TEST(DeckCapture, StopDuringTheCaptureSaysWhatBecameOfTheSet) {
  std::string deck = "TAVREN     BIGS\n";
  for (int i = 0; i < 200000; ++i) deck += "  FILLER CARD\n";
  deck += "*EOR\nTAVREN     NEXT\n";
  int untaken = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file(kDeck, deck);
    Process run(tavren_run());
    ASSERT_TRUE(eventually([&] { return has_open(run.pid(), kDeck); }, 30s));
    ::kill(run.pid(), SIGTERM);
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 128 + SIGTERM) << describe(end) << run.err();
    EXPECT_EQ(read_file("out.pk"), "");
    if (read_file(kDeck) == deck) {
      ++untaken;
      EXPECT_EQ(run.out(), kStoppedOut);
      EXPECT_EQ(run.err(),
                "tavren: stopped by signal 15 before the card was read; "
                "nothing was copied and no card set was taken from the card "
                "deck Input_Cards\n");
      EXPECT_FALSE(file_exists(kCards));
    } else {
      EXPECT_EQ(read_file(kDeck), card_line("TAVREN     NEXT"));
      EXPECT_EQ(run.out(), kEcho + "WARNING: RUN INTERRUPTED BY SIGTERM\n" +
                               summary(0, "BIGS") +
                               testing::expected_status_line("TAVREN", -5));
      EXPECT_EQ(run.err(),
                "tavren: stopped by signal 15 before anything was copied; "
                "this run's card set (name \"BIGS\") was taken from the card "
                "deck Input_Cards and is used up: its cards are in "
                "Ftn_Unit_5\n");
    }
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
  // Nearly every stop lands while the deck is read.
  EXPECT_GT(untaken, 0);
}

// A lock another process holds: after the wait, or at a stop signal during
// it, the run ends before it touches the deck.
TEST(DeckCapture, LockHeldByAnotherProcess) {
  const std::string deck = "TAVREN     LOCK\n*EOR\nTAVREN     NEXT\n";
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "SIGTERM while waiting" : "the wait runs out");
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file(kDeck, deck);
    // The lock of the card deck is the deck file's own.
    const int held = ::open(kDeck, O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto setup = tavren_run();
    if (!stop) setup.env = {{"TAVREN_LOCK_WAIT", "1"}};
    Process run(setup);
    if (stop) {
      // Waiting: the echo is out, and nothing of the capture has begun.
      ASSERT_TRUE(eventually([&] { return file_exists("out.pk"); }, 30s));
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(run.running());
      ::kill(run.pid(), SIGTERM);
    }
    const Ending end = finish(run, 30s);
    ::close(held);
    if (stop) {
      EXPECT_EQ(end.status(), 128 + SIGTERM) << describe(end) << run.err();
      EXPECT_EQ(run.out(), kStoppedOut);
    } else {
      EXPECT_EQ(end.status(), 2) << describe(end);
      EXPECT_EQ(run.out(), kEcho);
      EXPECT_EQ(run.err(),
                "tavren: the card deck Input_Cards is held by another "
                "process; gave up after waiting 1 seconds. Nothing was taken "
                "from it\n");
    }
    EXPECT_EQ(read_file(kDeck), deck);
    EXPECT_FALSE(file_exists(kCards));
    EXPECT_EQ(read_file("out.pk"), "");
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
}

// A file size limit below the card set: the work file cannot be written.
// One line names the deck and the reason; nothing is taken or left.
TEST(DeckCapture, FailedWriteLeavesTheDeckAndNoWorkFile) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  std::string deck;
  for (int i = 0; i < 6; ++i) deck += "TAVREN     FULL\n";
  deck += "*EOR\nTAVREN     NEXT\n";
  write_file(kDeck, deck);
  auto setup = tavren_run();
  setup.file_size_limit = 200;
  Process run(setup);
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 2) << describe(end);
  EXPECT_EQ(run.err(),
            "tavren: cannot take a card set from the card deck Input_Cards: "
            "writing its work files failed (File too large); the card deck "
            "is unchanged, so the next program would get the same cards\n");
  EXPECT_EQ(read_file(kDeck), deck);
  EXPECT_FALSE(file_exists(kCards));
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

// Under a memory limit the run either works or ends with one line; it
// never aborts (status 134 reads like an xit ending), never takes a card
// set it did not use and never leaves a work file. Every allocation comes
// before the deck is touched: the limits just below the least that works
// (where the last allocation fails) take nothing either.
TEST(DeckCapture, OutOfMemoryIsOneLineAndTakesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit the test could set";
#endif
  const std::string deck = "TAVREN     MEMO\n*EOR\nTAVREN     NEXT\n";
  int limited = 0;
  // True when the run under the limit worked.
  auto run_under = [&](long long kib) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file(kDeck, deck);
    auto setup = tavren_run();
    setup.memory_limit = kib * 1024;
    Process run(setup);
    const Ending end = finish(run);
    EXPECT_FALSE(end.signaled) << describe(end);
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    if (end.status() == 0) {
      EXPECT_EQ(read_file(kDeck), card_line("TAVREN     NEXT"));
      return true;
    }
    ++limited;
    // Status 1: the record buffer itself could not be had; 127: the
    // loader could not map the program.
    EXPECT_TRUE(end.status() == 2 || end.status() == 1 || end.status() == 127)
        << describe(end) << run.err();
    if (end.status() == 2) {
      EXPECT_EQ(run.err(), "tavren: out of memory (see ulimit -v)\n");
    }
    EXPECT_EQ(read_file(kDeck), deck);
    EXPECT_FALSE(file_exists(kCards));
    return false;
  };
  long long works = 0;
  for (long long kib = 6000; kib <= 40000 && works == 0; kib += 250) {
    if (run_under(kib)) works = kib;
  }
  ASSERT_GT(works, 0) << "no limit was large enough";
  EXPECT_GT(limited, 0) << "no limit was small enough to matter";
  // The least limit that works, to 4 KiB, and the 256 KiB below it.
  long long fails = works - 250;
  while (works - fails > 4) {
    const long long mid = (works + fails) / 2;
    (run_under(mid) ? works : fails) = mid;
  }
  for (long long kib = works - 256; kib < works; kib += 4) run_under(kib);
}

// A record buffer larger than the memory limit allows: its failed
// allocation ends the run before anything is opened or taken.
TEST(DeckCapture, NoMemoryForTheRecordBufferTakesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit the test could set";
#endif
  testing::ScopedTempDir dir;
  const std::string deck = "TAVREN     BUFF\n*EOR\nTAVREN     NEXT\n";
  write_file("in.pk", kIn);
  write_file(kDeck, deck);
  auto setup = tavren_run();
  setup.env = {{"TAVREN_BUFFER_WORDS", "33554432"}};  // 256 MiB
  setup.memory_limit = 64LL << 20;
  Process run(setup);
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 1) << describe(end) << run.err();
  EXPECT_EQ(run.err(),
            "tavren: no memory for a record buffer of 33554432 words "
            "(TAVREN_BUFFER_WORDS); nothing was opened\n");
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(read_file(kDeck), deck);
  EXPECT_FALSE(file_exists("out.pk"));
  EXPECT_FALSE(file_exists(kCards));
}

// After SIGKILL a hidden work file stays; the next capture on this host
// removes those whose process is gone, and only those.
TEST(DeckCapture, RemovesTheWorkFilesOfKilledRuns) {
  testing::ScopedTempDir dir;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  const std::string live = std::to_string(::getpid());
  const std::vector<std::string> stale = {
      ".Ftn_Unit_5." + d + "@" + host + "-12",
      ".Input_Cards." + d + "@" + host + "-3",
      ".Scratch." + d + "@" + host + "-45"};
  const std::vector<std::string> kept = {
      ".Input_Cards." + live + "@" + host + "-1",
      ".Input_Cards." + d + "@another-host-1", ".Input_Cards.note", ".profile"};
  for (const auto& name : stale) write_file(name, "OLD\n");
  for (const auto& name : kept) write_file(name, "KEEP\n");
  write_file("in.pk", kIn);
  write_file(kDeck, "TAVREN     NEXT\n*EOR\n");
  Process run(tavren_run());
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = hidden_files();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

std::string this_host() {
  char host[256] = {};
  EXPECT_EQ(::gethostname(host, sizeof host - 1), 0);
  return host;
}

// A process id that no process has now.
pid_t dead_pid() {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  EXPECT_GT(dead, 0);
  EXPECT_EQ(::waitpid(dead, nullptr, 0), dead);
  return dead;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A host name with '-' in it is taken whole: only its own leftovers go.
TEST(DeckCapture, HostNameWithADashIsTakenWhole) {
  if (!is_root()) GTEST_SKIP() << "a host name of its own needs root";
  testing::ScopedTempDir dir;
  const std::string d = std::to_string(dead_pid());
  const std::vector<std::string> stale = {".Input_Cards." + d + "@node-01-12",
                                          ".Ftn_Unit_5." + d + "@node-01-a0"};
  const std::vector<std::string> kept = {".Input_Cards." + d + "@node-12",
                                         ".Scratch." + d + "@node-01-02-3",
                                         ".Scratch." + d + "@node-1"};
  for (const auto& name : stale) write_file(name, "OLD\n");
  for (const auto& name : kept) write_file(name, "KEEP\n");
  write_file("in.pk", kIn);
  write_file(kDeck, "TAVREN     NODE\n*EOR\n");
  ProcessSetup setup = tavren_run(
      {"--uts", "/bin/sh", "-c",
       "echo node-01 >/proc/sys/kernel/hostname && exec \"$0\" \"$@\"",
       TAVREN_BINARY, "in.pk", "out.pk"});
  setup.program = "/usr/bin/unshare";
  Process run(setup);
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(sorted(hidden_files()), sorted(kept));
}

// Work-file names cannot be foreseen: names planted beforehand for the
// run's process id (every suffix 0 to 100) do not keep it from its set.
TEST(DeckCapture, PlantedWorkFileNamesDoNotStopTheRun) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file(kDeck, "TAVREN     PLNT\n*EOR\nTAVREN     NEXT\n");
  // The run waits for the deck's lock while the names are planted.
  const int held = ::open(kDeck, O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Process run(tavren_run());
  ASSERT_TRUE(eventually([&] { return file_exists("out.pk"); }, 30s));
  std::vector<std::string> planted;
  const std::string tail = "." + std::to_string(run.pid()) + "@" + this_host();
  for (const char* work : {kCards, kDeck, kRest}) {
    for (int n = 0; n <= 100; ++n) {
      planted.push_back("." + std::string(work) + tail + "-" +
                        std::to_string(n));
      write_file(planted.back(), "PLANTED\n");
    }
  }
  ::close(held);
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(run.out(), kEcho + summary(1, "PLNT") +
                           testing::expected_status_line("TAVREN", 0));
  EXPECT_EQ(read_file(kDeck), card_line("TAVREN     NEXT"));
  EXPECT_EQ(sorted(hidden_files()), sorted(planted));
}

// ---------------------------------------------------------------------------
// Other users: root runs the program as uid 65534.

class DeckAsAnotherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_root()) {
      GTEST_SKIP() << "needs root to run tavren as uid " << kNobody;
    }
  }
  ProcessSetup as_nobody() {
    auto setup = tavren_run();
    setup.uid = static_cast<int>(kNobody);
    return setup;
  }
  // A file of the given owner and bits.
  static void put(const std::string& name, const std::string& text, uid_t uid,
                  gid_t gid, mode_t mode) {
    write_file(name, text);
    ASSERT_EQ(::chown(name.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(name.c_str(), mode), 0);
  }
  testing::ScopedTempDir dir_;
};

// In a sticky shared directory another user's Scratch cannot be replaced:
// the run still takes its set, says so, and the deck is not left with the
// set missing and a message that it is unchanged.
TEST_F(DeckAsAnotherUser, AnotherUsersScratchInAStickyDirectory) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  put("in.pk", kIn, 0, 0, 0644);
  put(kRest, "ROOT'S SCRATCH\n", 0, 0, 0644);
  put(kDeck, "TAVREN     LAST\n", kNobody, kNobody, 0644);
  Process run(as_nobody());
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(run.out(), kEcho + summary(1, "LAST") +
                           testing::expected_status_line("TAVREN", 0));
  EXPECT_EQ(run.err(),
            "tavren: Scratch could not be replaced (Operation not "
            "permitted); the card set was taken as usual\n");
  EXPECT_EQ(read_file(kDeck), "");
  EXPECT_EQ(read_file(kCards), card_line("TAVREN     LAST"));
  EXPECT_EQ(read_file(kRest), "ROOT'S SCRATCH\n");
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

// One lock in every directory mode that lets a user capture, whether or
// not that user may list the directory: the deck file's own. While the
// test holds it, every run waits and gives up; then each takes its set,
// and no lock file is left anywhere.
TEST_F(DeckAsAnotherUser, EveryUserTakesTheDecksLockInEveryDirectoryMode) {
  constexpr uid_t kOwner = 4242;  // the directory's
  constexpr uid_t kOther = 4243;  // its group's only member where it has one
  const struct {
    unsigned mode;
    gid_t group;
    uid_t runner;
  } cases[] = {
      {0700, kOwner, kOwner},  {0733, kOwner, kOwner},  {0733, kOwner, kOther},
      {0730, kOther, kOwner},  {0730, kOther, kOther},  {01733, kOwner, kOwner},
      {01733, kOwner, kOther}, {0333, kOwner, kOwner},  {0333, kOwner, kOther},
      {0300, kOwner, kOwner},  {01777, kOwner, kOther},
  };
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string deck = "TAVREN     ONE \n*EOR\nTAVREN     TWO \n";
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode >> 9 & 7) +
                 std::to_string(c.mode >> 6 & 7) +
                 std::to_string(c.mode >> 3 & 7) + std::to_string(c.mode & 7) +
                 (c.runner == kOwner ? ", its owner" : ", another user"));
    ASSERT_EQ(::mkdir("box", 0700), 0);
    ASSERT_EQ(::chdir("box"), 0);
    put("in.pk", kIn, c.runner, c.runner, 0644);
    put(kDeck, deck, c.runner, c.runner, 0644);
    ASSERT_EQ(::chown(".", kOwner, c.group), 0);
    ASSERT_EQ(::chmod(".", c.mode), 0);
    auto setup = tavren_run();
    setup.uid = static_cast<int>(c.runner);

    const int held = ::open(kDeck, O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto waiting = setup;
    waiting.env = {{"TAVREN_LOCK_WAIT", "1"}};
    Process first(waiting);
    Ending end = finish(first, 30s);
    ::close(held);
    EXPECT_EQ(end.status(), 2) << describe(end) << first.err();
    EXPECT_EQ(first.err(),
              "tavren: the card deck Input_Cards is held by another process; "
              "gave up after waiting 1 seconds. Nothing was taken from it\n");
    EXPECT_EQ(read_file(kDeck), deck);

    Process second(setup);
    end = finish(second);
    EXPECT_EQ(end.status(), 0) << describe(end) << second.err();
    EXPECT_EQ(second.out(), kEcho + summary(1, "ONE ") +
                                testing::expected_status_line("TAVREN", 0));
    EXPECT_EQ(read_file(kDeck), card_line("TAVREN     TWO "));
    EXPECT_FALSE(file_exists(".Input_Cards.lock"));
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    fs::remove_all("box");
  }
}

// The directory's owner, who may list it, and another user, who may not,
// started together on one deck: they exclude each other, so each takes a
// set of its own.
TEST_F(DeckAsAnotherUser, OwnerAndAnotherUserTakeDifferentSets) {
  constexpr uid_t kOwner = 4242;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Sets long enough that two captures started together overlap.
  std::string deck;
  const char* names[] = {"SET1", "SET2", "SET3"};
  for (const char* name : names) {
    if (!deck.empty()) deck += "*EOR\n";
    deck += std::string("TAVREN     ") + name + "\n";
    for (int i = 0; i < 20000; ++i) deck += "  FILLER CARD\n";
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(::mkdir("box", 0700), 0);
    ASSERT_EQ(::chdir("box"), 0);
    put("in.pk", kIn, kOwner, kOwner, 0644);
    put(kDeck, deck, kOwner, kOwner, 0666);
    ASSERT_EQ(::chown(".", kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(".", 0733), 0);
    std::vector<std::unique_ptr<Process>> runs;
    for (const uid_t uid : {kOwner, kNobody}) {
      auto setup = tavren_run({"in.pk", "out" + std::to_string(uid) + ".pk"});
      setup.uid = static_cast<int>(uid);
      runs.push_back(std::make_unique<Process>(setup));
    }
    std::vector<std::string> taken;
    for (auto& run : runs) {
      const Ending end = finish(*run);
      EXPECT_EQ(end.status(), 0) << describe(end) << run->err();
      const std::string out = run->out();
      const std::size_t at = out.find(" LABELS CHANGED TO NEW NAME  ");
      taken.push_back(at == std::string::npos ? "" : out.substr(at + 29, 4));
    }
    EXPECT_EQ(sorted(taken), (std::vector<std::string>{"SET1", "SET2"}));
    EXPECT_EQ(read_file(kDeck).substr(0, 80),
              card_line("TAVREN     SET3").substr(0, 80));
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    fs::remove_all("box");
  }
}

// A FIFO another user planted under the name earlier versions locked
// (".Input_Cards.lock") is never opened: the run neither hangs nor waits.
TEST_F(DeckAsAnotherUser, PlantedFifoUnderTheOldLockFileNameHangsNothing) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  put("in.pk", kIn, 0, 0, 0644);
  put(kDeck, "TAVREN     FIFO\n*EOR\nTAVREN     NEXT\n", 0, 0, 0644);
  ASSERT_EQ(::mkfifo(".Input_Cards.lock", 0600), 0);
  ASSERT_EQ(::lchown(".Input_Cards.lock", kNobody, kNobody), 0);
  Process run(tavren_run());
  const Ending end = finish(run, 20s);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(run.out(), kEcho + summary(1, "FIFO") +
                           testing::expected_status_line("TAVREN", 0));
  EXPECT_EQ(read_file(kDeck), card_line("TAVREN     NEXT"));
  EXPECT_TRUE(S_ISFIFO(stat_of(".Input_Cards.lock").st_mode));
}

// In a sticky directory a deck of another user's cannot be replaced. The
// run says the deck is unchanged, and it is, and so are the cards of the
// earlier run (or their absence).
TEST_F(DeckAsAnotherUser, AnotherUsersDeckInAStickyDirectoryChangesNothing) {
  const std::string deck = "TAVREN     ROOT\n*EOR\nTAVREN     NEXT\n";
  for (const bool earlier_cards : {true, false}) {
    SCOPED_TRACE(earlier_cards ? "earlier cards" : "no earlier cards");
    testing::ScopedTempDir dir;
    ASSERT_EQ(::chmod(".", 01777), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    put("in.pk", kIn, 0, 0, 0644);
    put(kDeck, deck, 0, 0, 0644);
    const std::string before = card_line("TAVREN     PREV");
    if (earlier_cards) put(kCards, before, kNobody, kNobody, 0644);
    Process run(as_nobody());
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 2) << describe(end) << run.err();
    EXPECT_EQ(run.err(),
              "tavren: cannot put the work file Input_Cards in place: "
              "Operation not permitted; the card deck is unchanged, so the "
              "next program would get the same cards\n");
    EXPECT_EQ(read_file(kDeck), deck);
    if (earlier_cards) {
      EXPECT_EQ(read_file(kCards), before);
      EXPECT_EQ(stat_of(kCards).st_uid, kNobody);
    } else {
      EXPECT_FALSE(file_exists(kCards));
    }
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
}

// Leftovers of a process the runner may not signal (kill answers EPERM)
// belong to a live process and stay; those of a dead one go.
TEST_F(DeckAsAnotherUser, LeftoversOfAnotherUsersLiveProcessStay) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string host = this_host();
  const std::string live = std::to_string(::getpid());  // root's
  const std::string d = std::to_string(dead_pid());
  const std::vector<std::string> kept = {
      ".Input_Cards." + live + "@" + host + "-7",
      ".Ftn_Unit_5." + live + "@" + host + "-8"};
  const std::string stale = ".Scratch." + d + "@" + host + "-9";
  for (const auto& name : kept) write_file(name, "LIVE\n");
  write_file(stale, "OLD\n");
  put("in.pk", kIn, kNobody, kNobody, 0644);
  put(kDeck, "TAVREN     LIVE\n*EOR\n", kNobody, kNobody, 0644);
  Process run(as_nobody());
  const Ending end = finish(run);
  EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
  EXPECT_EQ(sorted(hidden_files()), sorted(kept));
}

// A directory that cannot be read (mode 0300) cannot be searched for the
// leftovers of killed runs: they stay, as tavren(1) says, until a capture
// in it can read it.
TEST_F(DeckAsAnotherUser, UnreadableDirectoryKeepsLeftoversUntilReadable) {
  ASSERT_EQ(::mkdir("box", 0700), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chdir("box"), 0);
  const std::string stale =
      ".Input_Cards." + std::to_string(dead_pid()) + "@" + this_host() + "-1";
  put(stale, "OLD\n", kNobody, kNobody, 0600);
  put("in.pk", kIn, kNobody, kNobody, 0644);
  put(kDeck, "TAVREN     ONE \n*EOR\nTAVREN     TWO \n", kNobody, kNobody,
      0644);
  ASSERT_EQ(::chown(".", kNobody, kNobody), 0);
  for (const unsigned mode : {0300u, 0700u}) {
    SCOPED_TRACE(mode == 0300u ? "mode 0300" : "mode 0700");
    ASSERT_EQ(::chmod(".", mode), 0);
    Process run(as_nobody());
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
    EXPECT_EQ(hidden_files(), mode == 0300u ? std::vector<std::string>{stale}
                                            : std::vector<std::string>{});
  }
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
}

// Where the directory gives new files its own group (set-group-ID), the
// new deck and cards get the deck's group, or lose their group bits when
// the runner cannot give them that group: never readable by a group that
// could not read the deck.
TEST_F(DeckAsAnotherUser, SetGroupIdDirectoryKeepsTheDecksGroup) {
  constexpr gid_t kDirGroup = 4242;   // the directory's, given to new files
  constexpr gid_t kDeckGroup = 4343;  // the deck's; uid 65534 is no member
  const struct {
    const char* who;
    bool as_root;
    unsigned mode;  // of the new files
    gid_t group;
  } cases[] = {{"root, who can give any group", true, 0640, kDeckGroup},
               {"uid 65534, who cannot", false, 0600, kDirGroup}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    testing::ScopedTempDir dir;
    ASSERT_EQ(::chown(".", kNobody, kDirGroup), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
    put("in.pk", kIn, kNobody, kNobody, 0644);
    put(kDeck, "TAVREN     GRUP\n*EOR\nTAVREN     NEXT\n", kNobody, kDeckGroup,
        0640);
    auto setup = c.as_root ? tavren_run() : as_nobody();
    Process run(setup);
    const Ending end = finish(run);
    EXPECT_EQ(end.status(), 0) << describe(end) << run.err();
    for (const char* name : {kDeck, kCards}) {
      SCOPED_TRACE(name);
      const struct stat st = stat_of(name);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(st.st_gid, c.group);
    }
  }
}

}  // namespace
}  // namespace tavren

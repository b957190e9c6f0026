// The unit layer in real use: the file services (kind, rename, sync,
// lock) on connected units.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/fault_io.h"
#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::file_exists;
using testing::read_file;
using testing::record;
using testing::ScopedSysIo;
using testing::write_file;

// Exercises the unit calls that act on files rather than records, mostly through tables of cases.
// Names are relative, so the tests rely on the fixture making a fresh temp dir the current
// directory. Results are checked from outside the unit layer, by reading the file back, by stat or
// by a competing flock. Failures come from replacing system calls for the length of a scope, so
// where a scope ends decides which calls see the fault. Most calls take a unit number or a name,
// but unit_lock takes a bare descriptor.
class UnitFileServiceTest : public testing::UnitTest {};

TEST_F(UnitFileServiceTest, FileKindLooksAtTheNameItself) {
  write_file("plain", "x");
  // chmod is not subject to the umask, so the mode expected below is exact whatever umask the
  // tests run under.
  ASSERT_EQ(::chmod("plain", 0640), 0);
  write_file("setuid", "x");
  ASSERT_EQ(::chmod("setuid", 04751), 0);
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  // Nobody has the other end of this FIFO open, so a plain blocking open of it to find its kind
  // would hang the test.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::symlink("plain", "to_plain"), 0);
  ASSERT_EQ(::symlink("nothing", "dangling"), 0);
  ASSERT_EQ(::symlink("dir", "to_dir"), 0);
  ASSERT_EQ(::symlink("fifo", "to_fifo"), 0);
  // Has bits above 07777 set, so it can't equal a permission value; finding it afterwards shows
  // that the call left mode alone.
  constexpr unsigned kUntouched = 0177777;
  // A link is reported as a link, yet the mode comes from its target and only when that is a
  // regular file: to_plain gives 0640, while to_dir and dangling leave mode as it was.
  const struct {
    const char* name;
    FileKind kind;
    unsigned mode;
  } cases[] = {
      {"missing", FileKind::missing, kUntouched},
      {"plain", FileKind::regular, 0640},
      {"plain  ", FileKind::regular, 0640},
      {"setuid", FileKind::regular, 04751},
      {"to_plain", FileKind::link, 0640},
      {"dangling", FileKind::link, kUntouched},
      {"to_dir", FileKind::link, kUntouched},
      {"to_fifo", FileKind::link, kUntouched},
      {"dir", FileKind::directory, kUntouched},
      {"fifo", FileKind::other, kUntouched},
      {"/dev/null", FileKind::other, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned mode = kUntouched;
    EXPECT_EQ(unit_file_kind(c.name, &mode), c.kind);
    EXPECT_EQ(mode, c.mode);
    // The mode pointer may be left out, and the kind must not depend on it.
    EXPECT_EQ(unit_file_kind(c.name), c.kind);
  }
}

// The unit follows its file to the new name: later output goes there.
TEST_F(UnitFileServiceTest, RenamedFileKeepsItsUnit) {
  ASSERT_EQ(unit_open(3, "work.pk", Form::unformatted), 0);
  const Word w[] = {1, 2};
  ASSERT_EQ(unit_write_record(3, &w[0], 1), 0);
  // The trailing blanks are not part of the new name: unit_file gives "final.pk" afterwards.
  ASSERT_EQ(unit_rename_file(3, "final.pk  "), 0);
  EXPECT_EQ(unit_file(3), "final.pk");
  EXPECT_FALSE(file_exists("work.pk"));
  EXPECT_EQ(unit_connected_to("final.pk"), 3);
  ASSERT_EQ(unit_write_record(3, &w[1], 1), 0);
  ASSERT_EQ(unit_close(3), 0);
  EXPECT_EQ(read_file("final.pk"),
            record({1}, Endian::little) + record({2}, Endian::little));
  EXPECT_FALSE(file_exists("work.pk"));

  // A rename that fails leaves the unit on its name.
  ASSERT_EQ(unit_open(4, "stays.txt", Form::formatted), 0);
  EXPECT_EQ(unit_rename_file(4, "nodir/moved.txt"), ENOENT);
  EXPECT_EQ(unit_last_error(4), ENOENT);
  EXPECT_EQ(unit_file(4), "stays.txt");
  EXPECT_TRUE(file_exists("stays.txt"));
  EXPECT_EQ(unit_rename_file(9, "x"), kErrNotConnected);
  EXPECT_EQ(unit_rename_file(6, "x"), kErrNotConnected);
}

// Reports failure as the system call does, by -1 and errno, so unit_sync has to pick up EIO from
// errno.
int failing_fsync(int) {
  errno = EIO;
  return -1;
}

TEST_F(UnitFileServiceTest, SyncAndChmodOnAConnectedUnit) {
  ASSERT_EQ(unit_open(3, "s.pk", Form::unformatted), 0);
  const Word w = 3;
  ASSERT_EQ(unit_write_record(3, &w, 1), 0);
  EXPECT_EQ(unit_sync(3), 0);
  // In the file before the unit is closed.
  EXPECT_EQ(read_file("s.pk"), record({3}, Endian::little));
  struct stat st;
  // 0100604 carries a file type bit, as st_mode does; only the low bits count, so the file ends up
  // as 0604. 04700 checks that the setuid bit gets through.
  for (const unsigned mode : {0640u, 0100604u, 04700u}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(unit_chmod(3, mode), 0);
    ASSERT_EQ(::stat("s.pk", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 07777);
  }
  {
    ScopedSysIo io([](SysIo& t) { t.fsync = failing_fsync; });
    EXPECT_EQ(unit_sync(3), EIO);
    EXPECT_EQ(unit_last_error(3), EIO);
  }
  EXPECT_EQ(unit_sync(9), kErrNotConnected);
  EXPECT_EQ(unit_chmod(9, 0600), kErrNotConnected);
  // Unlike the lost write below, the failed fsync does not stick to the unit: its data had been
  // written, and close returns 0.
  EXPECT_EQ(unit_close(3), 0);

  // A lost write is not synced away: each sync after it fails.
  ASSERT_EQ(unit_open(3, "lost.pk", Form::unformatted), 0);
  ASSERT_EQ(unit_write_record(3, &w, 1), 0);
  {
    testing::FaultPlan plan;
    plan.error = ENOSPC;
    // The one-word record was accepted before the faults began and is still buffered, so the first
    // write to fail is the one unit_sync makes.
    plan.fail_write = 1;
    testing::ScopedFaultIo faults(plan);
    EXPECT_EQ(unit_sync(3), ENOSPC);
  }
  // The fault is out of scope by now, so this ENOSPC is the one the unit remembers, and close
  // returns it too.
  EXPECT_EQ(unit_sync(3), ENOSPC);
  EXPECT_EQ(unit_close(3), ENOSPC);
}

TEST_F(UnitFileServiceTest, ConnectedToFindsTheUnitUnderAnyName) {
  write_file("free.pk", "");
  ASSERT_EQ(unit_open(3, "data.pk", Form::unformatted), 0);
  // A hard link shares no path with data.pk, so comparing names could not find unit 3; the match
  // has to be on the file itself.
  ASSERT_EQ(::link("data.pk", "alias.pk"), 0);
  ASSERT_EQ(::symlink("data.pk", "soft.pk"), 0);
  // Unit 4 is connected to /dev/null, yet the table expects -1 for that name: a device is not
  // reported as a connected file.
  ASSERT_EQ(unit_open(4, "/dev/null", Form::formatted), 0);
  const struct {
    const char* name;
    Word unit;
  } cases[] = {
      {"data.pk", 3},  {"./data.pk", 3},  {"data.pk  ", 3},
      {"alias.pk", 3}, {"soft.pk", 3},    {"free.pk", -1},
      {"missing", -1}, {"/dev/null", -1}, {".", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unit_connected_to(c.name), c.unit);
  }
  ASSERT_EQ(unit_close(3), 0);
  // alias.pk still exists after the close, so -1 here means that the connection is gone, not the
  // file.
  EXPECT_EQ(unit_connected_to("alias.pk"), -1);
}

// The lock is an exclusive flock of the descriptor: a holder through
// another open of the file keeps it out until the wait runs out, a release
// during the wait lets it in, and a stop signal ends the wait.
TEST_F(UnitFileServiceTest, LockWaitsForAnotherHolder) {
  write_file("deck", "");
  const struct {
    const char* what;
    bool other_holds;
    long wait_ms;
    bool release_during_wait;
    bool stop;
    int want;
  } cases[] = {
      {"nobody else", false, 0, false, false, 0},
      {"held, no wait", true, 0, false, false, EWOULDBLOCK},
      {"held, released during the wait", true, 60000, true, false, 0},
      {"held, a stop signal", true, 60000, false, true, EINTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // flock locks belong to the open file description, so two separate opens conflict even within
    // one process; a dup of this descriptor would share its lock.
    const int other = ::open("deck", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (c.other_holds) {
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    }
    std::thread release;
    if (c.release_during_wait) {
      // unit_lock blocks this thread, so the release needs another one. It comes after about 100
      // ms, far inside the 60000 ms wait.
      release = std::thread([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::flock(other, LOCK_UN);
      });
    }
    // Set before the call and without sending a real signal; the wait must notice the variable and
    // return EINTR instead of running its 60 s.
    if (c.stop) stop_signal = SIGTERM;
    const int fd = ::open("deck", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unit_lock(fd, c.wait_ms), c.want);
    // Cleared at once so that the request can't reach a later case or test.
    stop_signal = 0;
    // Must come before other is closed, or the thread could unlock a closed or reused descriptor;
    // destroying a joinable thread would also end the program.
    if (release.joinable()) release.join();
    if (c.want == 0) {
      // Exclusive: not even a shared lock is granted beside it.
      const int third = ::open("deck", O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(third, LOCK_SH | LOCK_NB), -1);
      EXPECT_EQ(errno, EWOULDBLOCK);
      ::close(third);
    }
    ::close(fd);
    ::close(other);
  }
}

// TAVREN_LOCK_WAIT: whole seconds from 0 to a day; anything else leaves
// the 60 s.
TEST_F(UnitFileServiceTest, LockWaitComesFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    long want_ms;
  } cases[] = {{nullptr, 60000}, {"", 60000},         {"0", 0},
               {"5", 5000},      {"86400", 86400000}, {"86401", 60000},
               {"-1", 60000},    {"2s", 60000},       {"x", 60000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      ::setenv("TAVREN_LOCK_WAIT", c.value, 1);
    } else {
      ::unsetenv("TAVREN_LOCK_WAIT");
    }
    // The variable changes each round within one process, so the value can't be cached from the
    // first call. 86400 gives 86400000 ms, while 86401 is past the day and falls back to 60000.
    EXPECT_EQ(unit_lock_wait_ms(), c.want_ms);
  }
  ::unsetenv("TAVREN_LOCK_WAIT");
}

}  // namespace
}  // namespace tavren

// The unit layer in real use: output cut back to whole record pairs after a
// lost write, pipes opened at first use, appending, files that open only
// one way, lines without end, the file services and stop signals.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_io.h"
#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::file_exists;
using testing::read_file;
using testing::record;
using testing::write_file;

// ---------------------------------------------------------------------------
// Shared helpers.

// Installs a copy of the POSIX table with some entries replaced, and puts
// the POSIX table back when it goes.
class ScopedSysIo {
 public:
  explicit ScopedSysIo(const std::function<void(SysIo&)>& change)
      : table_(kPosixSysIo) {
    change(table_);
    sysio = &table_;
  }
  ~ScopedSysIo() { sysio = &kPosixSysIo; }
  ScopedSysIo(const ScopedSysIo&) = delete;
  ScopedSysIo& operator=(const ScopedSysIo&) = delete;

 private:
  SysIo table_;
};

// Starts body on a thread that blocks every signal, so that a test's alarm
// lands on the test's own call and never on a helper.
std::thread quiet_thread(std::function<void()> body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread t(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

// Turns a hang into a failure: a scope still open after the timeout ends
// the test binary.
class Watchdog {
 public:
  explicit Watchdog(const char* what, int seconds = 30) {
    thread_ = quiet_thread([this, what, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds),
                             [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s still blocked after %d s\n", what,
                     seconds);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// A writer on the far end of a FIFO: waits for the unit to open it, writes
// the bytes in pieces (so reads come back short), then closes.
std::thread feed_fifo(const std::string& fifo, std::string bytes) {
  return quiet_thread([fifo, bytes = std::move(bytes)] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "feeder open: " << std::strerror(errno);
      return;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(3000, bytes.size() - off);
      const ssize_t w = ::write(fd, bytes.data() + off, piece);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ADD_FAILURE() << "feeder write: " << std::strerror(errno);
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    ::close(fd);
  });
}

// A reader on the far end of a FIFO: everything until the unit closes it.
std::thread drain_fifo(const std::string& fifo, std::string* out) {
  return quiet_thread([fifo, out] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "drain open: " << std::strerror(errno);
      return;
    }
    char buf[4096];
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out->append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
  });
}

std::vector<Word> words_from(Word first, Word n) {
  std::vector<Word> w;
  for (Word i = 0; i < n; ++i) w.push_back(first + i);
  return w;
}

std::string read_whole_line(Word unit, std::size_t cap, Outcome& got) {
  std::string buf(cap, '\0');
  std::size_t len = 0;
  got = unit_read_line(unit, buf.data(), cap, len);
  buf.resize(len);
  return buf;
}

// ---------------------------------------------------------------------------
// Marks and cutting back.

class UnitMarkTest : public testing::UnitTest {};

// A group as the copier writes it: a label of 8 words, then a data record.
std::vector<Word> label_of(std::size_t g) {
  return words_from(static_cast<Word>(1000 * (g + 1)), 8);
}
std::vector<Word> data_of(std::size_t g, Word n) {
  return words_from(static_cast<Word>(1000000 * (g + 1)), n);
}

struct GroupRun {
  int error = 0;               // of the first call that failed; 0 when none did
  bool by_flush = false;       // the final flush met it
  std::size_t written_ok = 0;  // groups whose two writes succeeded
  std::string before_cut;      // the file just after the failure
};

// Writes the groups on unit 3, marking after each and flushing at the end,
// and stops at the first failure, as the copier does. After every step the
// groups that unit_marks_written claims must be in the file already.
// prefix[k] is the whole expected file after k groups.
GroupRun write_groups(const std::vector<Word>& sizes, const std::string& file,
                      const std::vector<std::string>& prefix) {
  GroupRun run;
  auto check_claim = [&] {
    const Word claimed = unit_marks_written(3);
    ASSERT_GE(claimed, 0);
    ASSERT_LE(static_cast<std::size_t>(claimed), run.written_ok);
    const std::string now = read_file(file);
    EXPECT_EQ(now.compare(0, prefix[claimed].size(), prefix[claimed]), 0)
        << "marks_written " << claimed << " claims more than the file holds";
  };
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    const std::vector<Word> label = label_of(g);
    const std::vector<Word> data = data_of(g, sizes[g]);
    if ((run.error = unit_write_record(3, label.data(), 8)) != 0) break;
    check_claim();
    if ((run.error = unit_write_record(3, data.data(), sizes[g])) != 0) break;
    unit_mark(3);
    ++run.written_ok;
    check_claim();
  }
  if (run.error == 0) {
    run.error = unit_flush(3);
    run.by_flush = run.error != 0;
  }
  check_claim();
  run.before_cut = read_file(file);
  return run;
}

// After a write lost at any point of the output, with any of the errors a
// full or failing disk gives, cutting back leaves exactly the groups that
// unit_marks_written counts, never a part of one; without a failure every
// group is counted once it is flushed.
TEST_F(UnitMarkTest, CutBackLeavesExactlyTheCountedGroups) {
  const struct {
    const char* what;
    std::size_t buffer;
    bool big_endian;          // swapped words all go through the buffer
    std::size_t max_write;    // 0: whole writes; else writes come back short
    bool append;              // after two groups of an earlier run
    std::vector<Word> sizes;  // data words of each group
  } cases[] = {
      // 40 words are more than the buffer holds; 2100 and 5000 go straight
      // to the file as blocks of the buffer's size and more; 31 fill the buffer
      // to the
      // byte.
      {"small buffer", 256, false, 0, false, {0, 3, 40, 1, 2100, 31, 5000, 2}},
      {"small buffer, short writes",
       256,
       false,
       100,
       false,
       {0, 3, 40, 1, 100, 31, 60}},
      {"small buffer, swapped",
       256,
       true,
       0,
       false,
       {0, 3, 40, 1, 100, 31, 60}},
      {"default buffer, blocks of 64 KiB and around it",
       1 << 20,
       false,
       0,
       false,
       {3, 8192, 40, 8191, 20000, 0}},
      {"appending", 256, false, 0, true, {3, 40, 2100, 1}},
  };
  const int errors[] = {ENOSPC, EFBIG, EIO};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Endian order = c.big_endian ? Endian::big : Endian::little;
    const std::string earlier =
        c.append ? record(label_of(90), order) + record(data_of(90, 5), order) +
                       record(label_of(91), order) + record({}, order)
                 : std::string();
    std::vector<std::string> prefix = {earlier};
    for (std::size_t g = 0; g < c.sizes.size(); ++g) {
      prefix.push_back(prefix.back() + record(label_of(g), order) +
                       record(data_of(g, c.sizes[g]), order));
    }
    const std::size_t groups = c.sizes.size();

    // Opens unit 3 as the case asks, under plan; returns the run.
    auto run_with = [&](const testing::FaultPlan& plan, long* writes) {
      UnitioTestPeer::reset();
      UnitioTestPeer::set_buffer_bytes(c.buffer);
      testing::ScopedEnv env(
          {{"FORT_CONVERT3", c.big_endian ? "big_endian" : "native"}});
      write_file("out.pk", earlier);
      EXPECT_EQ(unit_open(3, "out.pk", Form::unformatted,
                          c.append ? OpenStatus::append : OpenStatus::unknown),
                0);
      testing::ScopedFaultIo faults(plan);
      GroupRun run = write_groups(c.sizes, "out.pk", prefix);
      if (writes) *writes = faults.counts().writes;
      return run;
    };

    testing::FaultPlan clean_plan;
    clean_plan.max_write = c.max_write;
    long clean_writes = 0;
    const GroupRun clean = run_with(clean_plan, &clean_writes);
    ASSERT_EQ(clean.error, 0);
    EXPECT_EQ(unit_marks_written(3), static_cast<Word>(groups));
    EXPECT_EQ(unit_records_written(3), static_cast<Word>(2 * groups));
    ASSERT_EQ(unit_close(3), 0);
    ASSERT_TRUE(read_file("out.pk") == prefix[groups]) << "clean run";
    ASSERT_GT(clean_writes, 0);

    for (long n = 1; n <= clean_writes; ++n) {
      for (const int err : errors) {
        SCOPED_TRACE("write call " + std::to_string(n) + " fails with " +
                     std::to_string(err));
        testing::FaultPlan plan = clean_plan;
        plan.error = err;
        plan.fail_write = n;
        const GroupRun run = run_with(plan, nullptr);
        ASSERT_EQ(run.error, err);
        // The last write of a run goes out with the final flush.
        EXPECT_EQ(run.by_flush, n == clean_writes);
        EXPECT_EQ(unit_last_error(3), err);
        // What reached the file is the start of the clean output.
        ASSERT_LE(run.before_cut.size(), prefix[groups].size());
        ASSERT_TRUE(prefix[groups].compare(0, run.before_cut.size(),
                                           run.before_cut) == 0);
        std::size_t whole = 0;  // groups wholly in the file
        while (whole < groups &&
               prefix[whole + 1].size() <= run.before_cut.size()) {
          ++whole;
        }

        EXPECT_EQ(unit_cut_to_mark(3), 0);
        const Word kept = unit_marks_written(3);
        ASSERT_GE(kept, 0);
        // Every group whole in the file is kept, also where a write that
        // failed had got part of its bytes out.
        EXPECT_EQ(static_cast<std::size_t>(kept), whole);
        EXPECT_TRUE(read_file("out.pk") == prefix[kept])
            << "file of " << read_file("out.pk").size() << " bytes, " << kept
            << " groups of " << prefix[kept].size() << " bytes";
        // The loss is still reported when the unit is closed.
        EXPECT_EQ(unit_close(3), err);
        EXPECT_TRUE(read_file("out.pk") == prefix[kept]);
      }
    }
  }
}

// A rewind starts the marks afresh: the count and the place a cut goes
// back to are those of the new output.
TEST_F(UnitMarkTest, RewindStartsTheMarksAfresh) {
  UnitioTestPeer::set_buffer_bytes(256);
  ASSERT_EQ(unit_open(3, "out.pk", Form::unformatted), 0);
  auto group = [](std::size_t g) {
    const std::vector<Word> label = label_of(g);
    const std::vector<Word> data = data_of(g, 4);
    EXPECT_EQ(unit_write_record(3, label.data(), 8), 0);
    EXPECT_EQ(unit_write_record(3, data.data(), 4), 0);
    unit_mark(3);
  };
  for (std::size_t g = 0; g < 3; ++g) group(g);
  ASSERT_EQ(unit_flush(3), 0);
  EXPECT_EQ(unit_marks_written(3), 3);
  // A group that went out before its mark counts at the mark.
  const std::vector<Word> label = label_of(3);
  ASSERT_EQ(unit_write_record(3, label.data(), 8), 0);
  ASSERT_EQ(unit_write_record(3, nullptr, 0), 0);
  ASSERT_EQ(unit_flush(3), 0);
  unit_mark(3);
  EXPECT_EQ(unit_marks_written(3), 4);

  ASSERT_EQ(unit_rewind(3), 0);
  EXPECT_EQ(unit_marks_written(3), 0);
  group(5);
  ASSERT_EQ(unit_flush(3), 0);
  EXPECT_EQ(unit_marks_written(3), 1);
  group(6);
  {
    testing::FaultPlan plan;
    plan.error = ENOSPC;
    plan.fail_write = 1;
    testing::ScopedFaultIo faults(plan);
    EXPECT_EQ(unit_flush(3), ENOSPC);
  }
  EXPECT_EQ(unit_marks_written(3), 1);
  ASSERT_EQ(unit_cut_to_mark(3), 0);
  EXPECT_EQ(unit_marks_written(3), 1);
  EXPECT_EQ(unit_close(3), ENOSPC);
  EXPECT_TRUE(read_file("out.pk") == record(label_of(5), Endian::little) +
                                         record(data_of(5, 4), Endian::little));
}

// ---------------------------------------------------------------------------
// FIFOs, opened at their first use.

class UnitFifoTest : public testing::UnitTest {
 protected:
  void SetUp() override {
    testing::UnitTest::SetUp();
    ASSERT_EQ(::mkfifo("pipe", 0600), 0) << std::strerror(errno);
    // A far end that went away must show as EPIPE, not end the tests.
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    ::signal(SIGPIPE, old_pipe_);
    testing::UnitTest::TearDown();
  }

 private:
  void (*old_pipe_)(int) = SIG_DFL;
};

// Nobody has the other end: the open, a rewind, a flush and the close all
// return at once without opening the FIFO, whatever the status.
TEST_F(UnitFifoTest, UntouchedFifoIsNeverOpened) {
  const OpenStatus statuses[] = {OpenStatus::unknown, OpenStatus::append,
                                 OpenStatus::old, OpenStatus::read};
  for (const Form form : {Form::formatted, Form::unformatted}) {
    for (const OpenStatus status : statuses) {
      SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) +
                   ", status " + std::to_string(static_cast<int>(status)));
      UnitioTestPeer::reset();
      Watchdog dog("open of an unused FIFO");
      testing::ScopedFaultIo faults;
      ASSERT_EQ(unit_open(3, "pipe", form, status), 0);
      EXPECT_TRUE(unit_connected(3));
      EXPECT_EQ(unit_file(3), "pipe");
      EXPECT_EQ(UnitioTestPeer::descriptor(3), -1);
      EXPECT_EQ(unit_rewind(3), 0);
      EXPECT_EQ(unit_flush(3), 0);
      EXPECT_EQ(unit_marks_written(3), 0);
      EXPECT_EQ(unit_close(3), 0);
      EXPECT_EQ(faults.counts().opens, 0);
    }
  }
}

// Fed by another process's end, which closes when done: the unit reads
// every record or line and then a clean end of file, also after a rewind
// that came before the first read.
TEST_F(UnitFifoTest, ReadsWhatTheWriterSentToACleanEnd) {
  const std::vector<Word> big = words_from(1, 20000);  // more than a pipe holds
  const std::string records =
      record({7}, Endian::little) + record(big, Endian::little) +
      record({}, Endian::little) + record(words_from(50, 3), Endian::little);
  const std::string lines = "first\n\n" + std::string(70000, 'x') + "\nlast";
  for (const bool rewind_first : {false, true}) {
    SCOPED_TRACE(rewind_first ? "rewound first" : "read at once");
    {
      SCOPED_TRACE("records");
      UnitioTestPeer::reset();
      Watchdog dog("reading records from a FIFO");
      ASSERT_EQ(unit_open(3, "pipe", Form::unformatted), 0);
      if (rewind_first) {
        ASSERT_EQ(unit_rewind(3), 0);
      }
      std::thread feeder = feed_fifo("pipe", records);
      Word one = 0;
      EXPECT_EQ(unit_read_record(3, &one, 1), Outcome::done);
      EXPECT_EQ(one, 7);
      std::vector<Word> got(big.size(), 0);
      EXPECT_EQ(unit_read_record(3, got.data(), static_cast<Word>(got.size())),
                Outcome::done);
      EXPECT_TRUE(got == big);
      EXPECT_EQ(unit_read_record(3, nullptr, 0), Outcome::done);
      Word three[3] = {};
      EXPECT_EQ(unit_read_record(3, three, 3), Outcome::done);
      EXPECT_EQ(three[2], 52);
      EXPECT_EQ(unit_read_record(3, &one, 1), Outcome::end_of_file);
      EXPECT_EQ(unit_last_error(3), 0);
      feeder.join();
      EXPECT_EQ(unit_close(3), 0);
    }
    {
      SCOPED_TRACE("lines");
      UnitioTestPeer::reset();
      Watchdog dog("reading lines from a FIFO");
      ASSERT_EQ(unit_open(5, "pipe", Form::formatted, OpenStatus::old), 0);
      if (rewind_first) {
        ASSERT_EQ(unit_rewind(5), 0);
      }
      std::thread feeder = feed_fifo("pipe", lines);
      Outcome o;
      EXPECT_EQ(read_whole_line(5, 100000, o), "first");
      EXPECT_EQ(read_whole_line(5, 100000, o), "");
      EXPECT_EQ(o, Outcome::done);
      EXPECT_EQ(read_whole_line(5, 100000, o), std::string(70000, 'x'));
      EXPECT_EQ(read_whole_line(5, 100000, o), "last");
      EXPECT_EQ(o, Outcome::done);
      read_whole_line(5, 100000, o);
      EXPECT_EQ(o, Outcome::end_of_file);
      feeder.join();
      EXPECT_EQ(unit_close(5), 0);
    }
  }
}

// The first use picks the direction: a rewind of an unused FIFO keeps it
// unopened, so the output that follows reaches the reader.
TEST_F(UnitFifoTest, OutputAfterARewindReachesTheReader) {
  const std::vector<Word> big = words_from(1, 9000);
  for (const Form form : {Form::formatted, Form::unformatted}) {
    const bool lines = form == Form::formatted;
    SCOPED_TRACE(lines ? "lines" : "records");
    UnitioTestPeer::reset();
    Watchdog dog("writing a FIFO");
    ASSERT_EQ(unit_open(3, "pipe", form), 0);
    ASSERT_EQ(unit_rewind(3), 0);
    std::string got;
    std::thread reader = drain_fifo("pipe", &got);
    std::string expected;
    if (lines) {
      EXPECT_EQ(unit_write_line(3, "one"), 0);
      EXPECT_EQ(unit_write_line(3, std::string(70000, 'y')), 0);
      expected = "one\n" + std::string(70000, 'y') + "\n";
    } else {
      EXPECT_EQ(unit_write_record(3, big.data(), 2), 0);
      EXPECT_EQ(unit_write_record(3, big.data(), 9000), 0);
      expected = record(words_from(1, 2), Endian::little) +
                 record(big, Endian::little);
    }
    EXPECT_EQ(unit_close(3), 0);
    reader.join();
    EXPECT_TRUE(got == expected) << got.size() << " bytes";
  }
}

// A pipe is one way: the operation of the other direction is refused with
// kErrOneWay and leaves the unit as it was, its own direction still going.
TEST_F(UnitFifoTest, UseInTheOtherDirectionIsRefused) {
  {
    SCOPED_TRACE("records written, then a read");
    UnitioTestPeer::reset();
    Watchdog dog("a FIFO written and then read");
    ASSERT_EQ(unit_open(3, "pipe", Form::unformatted), 0);
    std::string got;
    std::thread reader = drain_fifo("pipe", &got);
    const Word w[] = {1, 2, 3};
    EXPECT_EQ(unit_write_record(3, w, 3), 0);
    Word back = 0;
    EXPECT_EQ(unit_read_record(3, &back, 1), Outcome::error);
    EXPECT_EQ(unit_last_error(3), kErrOneWay);
    EXPECT_EQ(unit_write_record(3, w, 1), 0);
    EXPECT_EQ(unit_close(3), 0);
    reader.join();
    EXPECT_TRUE(got == record({1, 2, 3}, Endian::little) +
                           record({1}, Endian::little));
  }
  {
    SCOPED_TRACE("a line read, then a write");
    UnitioTestPeer::reset();
    Watchdog dog("a FIFO read and then written");
    ASSERT_EQ(unit_open(5, "pipe", Form::formatted), 0);
    std::thread feeder = feed_fifo("pipe", "one\ntwo\n");
    Outcome o;
    EXPECT_EQ(read_whole_line(5, 80, o), "one");
    EXPECT_EQ(unit_write_line(5, "back"), kErrOneWay);
    EXPECT_EQ(unit_last_error(5), kErrOneWay);
    EXPECT_EQ(read_whole_line(5, 80, o), "two");
    read_whole_line(5, 80, o);
    EXPECT_EQ(o, Outcome::end_of_file);
    feeder.join();
    EXPECT_EQ(unit_close(5), 0);
  }
  {
    SCOPED_TRACE("a record read, then a write");
    UnitioTestPeer::reset();
    Watchdog dog("a FIFO read and then written");
    ASSERT_EQ(unit_open(3, "pipe", Form::unformatted), 0);
    std::thread feeder = feed_fifo(
        "pipe", record({4}, Endian::little) + record({5}, Endian::little));
    Word w = 0;
    EXPECT_EQ(unit_read_record(3, &w, 1), Outcome::done);
    EXPECT_EQ(unit_write_record(3, &w, 1), kErrOneWay);
    EXPECT_EQ(unit_last_error(3), kErrOneWay);
    EXPECT_EQ(unit_read_record(3, &w, 1), Outcome::done);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(unit_read_record(3, &w, 1), Outcome::end_of_file);
    feeder.join();
    EXPECT_EQ(unit_close(3), 0);
  }
  {
    // The unit's buffer is empty again here: the refusal must not depend
    // on what is pending.
    SCOPED_TRACE("a line written and sent, then a read");
    UnitioTestPeer::reset();
    Watchdog dog("a FIFO written and then read");
    ASSERT_EQ(unit_open(6, "pipe", Form::formatted), 0);
    std::string got;
    std::thread reader = drain_fifo("pipe", &got);
    EXPECT_EQ(unit_write_line(6, "sent"), 0);
    char line[8];
    std::size_t len = 0;
    EXPECT_EQ(unit_read_line(6, line, sizeof line, len), Outcome::error);
    EXPECT_EQ(unit_last_error(6), kErrOneWay);
    EXPECT_EQ(unit_close(6), 0);
    reader.join();
    EXPECT_EQ(got, "sent\n");
  }
  {
    SCOPED_TRACE("a FIFO opened to be read, then written");
    UnitioTestPeer::reset();
    Watchdog dog("a FIFO opened for reading and then written");
    ASSERT_EQ(unit_open(5, "pipe", Form::formatted, OpenStatus::read), 0);
    EXPECT_EQ(unit_write_line(5, "x"), kErrReadOnly);
    EXPECT_EQ(unit_close(5), 0);
  }
}

// ---------------------------------------------------------------------------
// Appending.

class UnitAppendTest : public testing::UnitTest {};

// Every write goes to the end of the file as it then is: what another
// descriptor added between two of the unit's writes is kept.
TEST_F(UnitAppendTest, WritesOfOthersInBetweenAreKept) {
  for (const Form form : {Form::formatted, Form::unformatted}) {
    const bool lines = form == Form::formatted;
    SCOPED_TRACE(lines ? "lines" : "records");
    UnitioTestPeer::reset();
    const std::string before =
        lines ? "earlier run\n" : record({9}, Endian::little);
    const std::string theirs =
        lines ? "another run's line\n" : record({8, 8, 8}, Endian::little);
    write_file("shared", before);
    ASSERT_EQ(unit_open(7, "shared", form, OpenStatus::append), 0);
    const Word a = 1, b = 2;
    EXPECT_EQ(lines ? unit_write_line(7, "a") : unit_write_record(7, &a, 1), 0);
    ASSERT_EQ(unit_flush(7), 0);
    const int other = ::open("shared", O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, theirs.data(), theirs.size()),
              static_cast<ssize_t>(theirs.size()));
    ::close(other);
    EXPECT_EQ(lines ? unit_write_line(7, "b") : unit_write_record(7, &b, 1), 0);
    ASSERT_EQ(unit_flush(7), 0);
    EXPECT_EQ(unit_close(7), 0);
    const std::string mine_a = lines ? "a\n" : record({1}, Endian::little);
    const std::string mine_b = lines ? "b\n" : record({2}, Endian::little);
    EXPECT_EQ(read_file("shared"), before + mine_a + theirs + mine_b);
  }
}

// Lines appended to a text whose last line lacks its newline start on a
// line of their own: one newline goes first, once; nothing is added to an
// empty file, a file that ends in a newline, or a file of records.
TEST_F(UnitAppendTest, MissingFinalNewlineIsAddedOnce) {
  const struct {
    std::string before;
    Form form;
    std::string after;
  } cases[] = {
      {"", Form::formatted, "d\ne\n"},
      {"abc", Form::formatted, "abc\nd\ne\n"},
      {"abc\n", Form::formatted, "abc\nd\ne\n"},
      {"\n", Form::formatted, "\nd\ne\n"},
      {"x\n\ny", Form::formatted, "x\n\ny\nd\ne\n"},
      {"abc", Form::unformatted,
       "abc" + record({4}, Endian::little) + record({5}, Endian::little)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.before + "\"");
    UnitioTestPeer::reset();
    write_file("log", c.before);
    ASSERT_EQ(unit_open(7, "log", c.form, OpenStatus::append), 0);
    if (c.form == Form::formatted) {
      EXPECT_EQ(unit_write_line(7, "d"), 0);
      ASSERT_EQ(unit_flush(7), 0);
      EXPECT_EQ(unit_write_line(7, "e"), 0);
    } else {
      const Word w[] = {4, 5};
      EXPECT_EQ(unit_write_record(7, &w[0], 1), 0);
      ASSERT_EQ(unit_flush(7), 0);
      EXPECT_EQ(unit_write_record(7, &w[1], 1), 0);
    }
    EXPECT_EQ(unit_close(7), 0);
    EXPECT_EQ(read_file("log"), c.after);
    // Appended to again, the file now ends in a newline of its own.
    if (c.form == Form::formatted) {
      ASSERT_EQ(unit_open(7, "log", c.form, OpenStatus::append), 0);
      EXPECT_EQ(unit_write_line(7, "f"), 0);
      EXPECT_EQ(unit_close(7), 0);
      EXPECT_EQ(read_file("log"), c.after + "f\n");
    }
  }
}

// ---------------------------------------------------------------------------
// Opens that can only go one way.

class UnitOneWayOpenTest : public testing::UnitTest {};

// A file that may be read but not written, as it is for a user other than
// root: every open that asks to write is refused with refused_error.
int refused_error = EACCES;
int open_read_only_file(const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = refused_error;
    return -1;
  }
  return kPosixSysIo.open(path, flags, mode);
}

// The open falls back to reading; reads work, and each write says why it
// cannot be done, after a rewind and at end of file too.
TEST_F(UnitOneWayOpenTest, ReadOnlyFileIsReadAndRefusesWrites) {
  const std::string records =
      record({1}, Endian::little) + record({2, 3}, Endian::little);
  const std::string lines = "one\ntwo\n";
  enum class Step {
    write_now,
    after_a_read,
    at_the_end,
    after_rewind,
    endfile
  };
  const Step steps[] = {Step::write_now, Step::after_a_read, Step::at_the_end,
                        Step::after_rewind, Step::endfile};
  for (const int refusal : {EACCES, EROFS}) {
    for (const OpenStatus status : {OpenStatus::unknown, OpenStatus::old}) {
      for (const Form form : {Form::formatted, Form::unformatted}) {
        for (const Step step : steps) {
          const bool text = form == Form::formatted;
          SCOPED_TRACE("errno " + std::to_string(refusal) + ", status " +
                       std::to_string(static_cast<int>(status)) +
                       (text ? ", lines" : ", records") + ", step " +
                       std::to_string(static_cast<int>(step)));
          UnitioTestPeer::reset();
          const std::string content = text ? lines : records;
          write_file("ro", content);
          refused_error = refusal;
          ScopedSysIo io([](SysIo& t) { t.open = open_read_only_file; });
          ASSERT_EQ(unit_open(3, "ro", form, status), 0);

          auto read_one = [&] {
            if (text) {
              Outcome o;
              const std::string l = read_whole_line(3, 80, o);
              return o == Outcome::done ? l : std::string("<none>");
            }
            Word w[2] = {};
            const Outcome o = unit_read_record(3, w, 1);
            return o == Outcome::done ? std::to_string(w[0])
                                      : std::string("<none>");
          };
          if (step == Step::after_a_read || step == Step::at_the_end ||
              step == Step::after_rewind) {
            EXPECT_EQ(read_one(), text ? "one" : "1");
          }
          if (step == Step::at_the_end) {
            EXPECT_EQ(read_one(), text ? "two" : "2");
            EXPECT_EQ(read_one(), "<none>");
          }
          if (step == Step::after_rewind) {
            ASSERT_EQ(unit_rewind(3), 0);
          }
          const Word w = 7;
          if (step == Step::endfile) {
            EXPECT_EQ(unit_endfile(3), refusal);
          } else {
            EXPECT_EQ(
                text ? unit_write_line(3, "x") : unit_write_record(3, &w, 1),
                refusal);
          }
          EXPECT_EQ(unit_last_error(3), refusal);
          // Asked again, the same answer.
          EXPECT_EQ(
              text ? unit_write_line(3, "x") : unit_write_record(3, &w, 1),
              refusal);
          // The unit still reads, from its start after a rewind.
          ASSERT_EQ(unit_rewind(3), 0);
          EXPECT_EQ(read_one(), text ? "one" : "1");
          unit_close(3);
          EXPECT_EQ(read_file("ro"), content);
        }
      }
    }
  }
}

// An appending unit exists to write, and a fresh file must be made: a
// file that refuses writing fails their open, and the unit stays as it
// was.
TEST_F(UnitOneWayOpenTest, AppendAndFreshGetNoReadOnlyStandIn) {
  const struct {
    OpenStatus status;
    const char* file;
  } cases[] = {{OpenStatus::append, "ro"}, {OpenStatus::fresh, "new"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    UnitioTestPeer::reset();
    write_file("ro", "kept\n");
    refused_error = EACCES;
    ScopedSysIo io([](SysIo& t) { t.open = open_read_only_file; });
    EXPECT_EQ(unit_open(7, c.file, Form::formatted, c.status), EACCES);
    EXPECT_FALSE(unit_connected(7));
    EXPECT_EQ(unit_last_error(7), EACCES);
    EXPECT_EQ(read_file("ro"), "kept\n");
    EXPECT_FALSE(file_exists("new"));
  }
}

int read_status_flags = -1;
int record_open_flags(const char* path, int flags, mode_t mode) {
  read_status_flags = flags;
  return kPosixSysIo.open(path, flags, mode);
}

// OpenStatus::read opens for reading only, and a missing file is an error
// that creates nothing.
TEST_F(UnitOneWayOpenTest, ReadStatusOpensForReadingAndNeverCreates) {
  ScopedSysIo io([](SysIo& t) { t.open = record_open_flags; });
  write_file("in.txt", "card\n");
  read_status_flags = -1;
  ASSERT_EQ(unit_open(5, "in.txt", Form::formatted, OpenStatus::read), 0);
  EXPECT_EQ(read_status_flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(read_status_flags & (O_CREAT | O_TRUNC | O_APPEND), 0);
  Outcome o;
  EXPECT_EQ(read_whole_line(5, 80, o), "card");
  // A write is refused for what it is, before any cut reaches the file.
  EXPECT_EQ(unit_write_line(5, "x"), kErrReadOnly);
  EXPECT_EQ(unit_endfile(5), kErrReadOnly);
  ASSERT_EQ(unit_rewind(5), 0);
  EXPECT_EQ(unit_write_line(5, "x"), kErrReadOnly);
  EXPECT_EQ(unit_close(5), 0);
  EXPECT_EQ(read_file("in.txt"), "card\n");

  for (const Form form : {Form::formatted, Form::unformatted}) {
    EXPECT_EQ(unit_open(4, "missing", form, OpenStatus::read), ENOENT);
    EXPECT_FALSE(unit_connected(4));
    EXPECT_FALSE(file_exists("missing"));
  }
}

// ---------------------------------------------------------------------------
// Fresh files.

class UnitFreshOpenTest : public testing::UnitTest {};

// A fresh file is a new one: a name taken by anything, a link that leads
// nowhere included, fails with EEXIST and nothing is made anywhere.
TEST_F(UnitFreshOpenTest, OnlyANewNameIsTaken) {
  write_file("taken", "theirs");
  ASSERT_EQ(::symlink("taken", "link"), 0);
  ASSERT_EQ(::symlink("planted", "dangling"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  for (const char* name : {"taken", "link", "dangling", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    UnitioTestPeer::reset();
    Watchdog dog("a fresh open of a taken name");
    EXPECT_EQ(unit_open(3, name, Form::unformatted, OpenStatus::fresh), EEXIST);
    EXPECT_FALSE(unit_connected(3));
    EXPECT_EQ(unit_last_error(3), EEXIST);
    EXPECT_EQ(read_file("taken"), "theirs");
    EXPECT_FALSE(file_exists("planted"));
  }
  // A new name is created and written.
  UnitioTestPeer::reset();
  ASSERT_EQ(unit_open(3, "new.pk", Form::unformatted, OpenStatus::fresh), 0);
  const Word w = 5;
  EXPECT_EQ(unit_write_record(3, &w, 1), 0);
  EXPECT_EQ(unit_close(3), 0);
  EXPECT_EQ(read_file("new.pk"), record({5}, Endian::little));
  // It is taken now.
  EXPECT_EQ(unit_open(3, "new.pk", Form::unformatted, OpenStatus::fresh),
            EEXIST);
}

// ---------------------------------------------------------------------------
// Lines without end.

class UnitLongLineTest : public testing::UnitTest {};

// A file of zero bytes with one newline after the first line_bytes of them,
// then "end\n"; sparse, so the size costs nothing.
void write_zero_line(const char* name, unsigned long long line_bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(line_bytes)), 0);
  ASSERT_EQ(::pwrite(fd, "\nend\n", 5, static_cast<off_t>(line_bytes)), 5);
  ::close(fd);
}

unsigned long long bytes_read = 0;
ssize_t counting_read(int fd, void* buf, size_t n) {
  const ssize_t r = kPosixSysIo.read(fd, buf, n);
  if (r > 0) bytes_read += static_cast<unsigned long long>(r);
  return r;
}
ssize_t counting_readv(int fd, const iovec* iov, int count) {
  const ssize_t r = kPosixSysIo.readv(fd, iov, count);
  if (r > 0) bytes_read += static_cast<unsigned long long>(r);
  return r;
}

// Long lines up to the limit are read, keeping the first cap characters.
TEST_F(UnitLongLineTest, LinesUpToTheLimitAreRead) {
  std::string two_mib(std::size_t{2} << 20, '\0');
  for (std::size_t i = 0; i < two_mib.size(); ++i) {
    two_mib[i] = static_cast<char>('a' + i % 26);
  }
  write_file("two", two_mib + "\nend\n");
  write_zero_line("limit", kMaxLineBytes);
  const struct {
    const char* file;
    std::size_t cap;
    std::string first;
  } cases[] = {
      {"two", 100, two_mib.substr(0, 100)},
      {"two", two_mib.size(), two_mib},
      {"limit", 16, std::string(16, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", cap " + std::to_string(c.cap));
    UnitioTestPeer::reset();
    ASSERT_EQ(unit_open(5, c.file, Form::formatted, OpenStatus::read), 0);
    Outcome o;
    const std::string first = read_whole_line(5, c.cap, o);
    EXPECT_EQ(o, Outcome::done);
    EXPECT_TRUE(first == c.first) << first.size() << " characters";
    EXPECT_EQ(read_whole_line(5, c.cap, o), "end");
    read_whole_line(5, c.cap, o);
    EXPECT_EQ(o, Outcome::end_of_file);
  }
}

// A longer line, or one without end, is an error once the limit is passed,
// without reading on.
TEST_F(UnitLongLineTest, LineBeyondTheLimitIsAnError) {
  write_zero_line("over", kMaxLineBytes + 1);
  for (const char* file : {"over", "/dev/zero"}) {
    SCOPED_TRACE(file);
    UnitioTestPeer::reset();
    ASSERT_EQ(unit_open(5, file, Form::formatted, OpenStatus::read), 0);
    Watchdog dog("reading a line without end", 120);
    bytes_read = 0;
    ScopedSysIo io([](SysIo& t) {
      t.read = counting_read;
      t.readv = counting_readv;
    });
    char buf[80];
    std::size_t len = 0;
    EXPECT_EQ(unit_read_line(5, buf, sizeof buf, len), Outcome::error);
    EXPECT_EQ(unit_last_error(5), kErrLineTooLong);
    EXPECT_LE(bytes_read, kMaxLineBytes + (1u << 20) + 1);
    EXPECT_GT(bytes_read, kMaxLineBytes);
  }
}

// ---------------------------------------------------------------------------
// The file services.

class UnitFileServiceTest : public testing::UnitTest {};

TEST_F(UnitFileServiceTest, FileKindLooksAtTheNameItself) {
  write_file("plain", "x");
  ASSERT_EQ(::chmod("plain", 0640), 0);
  write_file("setuid", "x");
  ASSERT_EQ(::chmod("setuid", 04751), 0);
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::symlink("plain", "to_plain"), 0);
  ASSERT_EQ(::symlink("nothing", "dangling"), 0);
  ASSERT_EQ(::symlink("dir", "to_dir"), 0);
  ASSERT_EQ(::symlink("fifo", "to_fifo"), 0);
  constexpr unsigned kUntouched = 0177777;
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
    EXPECT_EQ(unit_file_kind(c.name), c.kind);
  }
}

// The unit follows its file to the new name: later output goes there.
TEST_F(UnitFileServiceTest, RenamedFileKeepsItsUnit) {
  ASSERT_EQ(unit_open(3, "work.pk", Form::unformatted), 0);
  const Word w[] = {1, 2};
  ASSERT_EQ(unit_write_record(3, &w[0], 1), 0);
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
  EXPECT_EQ(unit_close(3), 0);

  // A lost write is not synced away: each sync after it fails.
  ASSERT_EQ(unit_open(3, "lost.pk", Form::unformatted), 0);
  ASSERT_EQ(unit_write_record(3, &w, 1), 0);
  {
    testing::FaultPlan plan;
    plan.error = ENOSPC;
    plan.fail_write = 1;
    testing::ScopedFaultIo faults(plan);
    EXPECT_EQ(unit_sync(3), ENOSPC);
  }
  EXPECT_EQ(unit_sync(3), ENOSPC);
  EXPECT_EQ(unit_close(3), ENOSPC);
}

TEST_F(UnitFileServiceTest, ConnectedToFindsTheUnitUnderAnyName) {
  write_file("free.pk", "");
  ASSERT_EQ(unit_open(3, "data.pk", Form::unformatted), 0);
  ASSERT_EQ(::link("data.pk", "alias.pk"), 0);
  ASSERT_EQ(::symlink("data.pk", "soft.pk"), 0);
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
    const int other = ::open("deck", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (c.other_holds) {
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    }
    std::thread release;
    if (c.release_during_wait) {
      release = std::thread([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::flock(other, LOCK_UN);
      });
    }
    if (c.stop) stop_signal = SIGTERM;
    const int fd = ::open("deck", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unit_lock(fd, c.wait_ms), c.want);
    stop_signal = 0;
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
    EXPECT_EQ(unit_lock_wait_ms(), c.want_ms);
  }
  ::unsetenv("TAVREN_LOCK_WAIT");
}

// ---------------------------------------------------------------------------
// Stop signals in the I/O seam.

class UnitStopSignalTest : public testing::UnitTest {
 protected:
  void SetUp() override {
    testing::UnitTest::SetUp();
    ASSERT_EQ(::mkfifo("quiet", 0600), 0);
    // The test's own end, for reading and writing, so the unit's open does
    // not wait and its read blocks until something is written.
    hold_ = ::open("quiet", O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold_, 0);
  }
  void TearDown() override {
    stop_signal = 0;
    if (hold_ >= 0) ::close(hold_);
    testing::UnitTest::TearDown();
  }
  int hold_ = -1;
};

// Written and closed by the third alarm, when it is set; counts them all.
volatile sig_atomic_t alarms = 0;
volatile sig_atomic_t alarm_feed_fd = -1;
const char* alarm_feed_bytes = nullptr;
std::size_t alarm_feed_size = 0;

void on_alarm(int) {
  alarms = alarms + 1;
  if (alarms == 3 && alarm_feed_fd >= 0) {
    const int fd = alarm_feed_fd;
    alarm_feed_fd = -1;
    [[maybe_unused]] const ssize_t w =
        ::write(fd, alarm_feed_bytes, alarm_feed_size);
    ::close(fd);
  }
}

// SIGALRM every 50 ms, caught by a handler that does not restart calls.
class ScopedAlarms {
 public:
  ScopedAlarms() {
    alarms = 0;
    struct sigaction sa = {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, &old_);
    const itimerval every = {{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~ScopedAlarms() {
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }
  ScopedAlarms(const ScopedAlarms&) = delete;
  ScopedAlarms& operator=(const ScopedAlarms&) = delete;

 private:
  struct sigaction old_;
};

// Once a stop was asked for, a read that blocks is not resumed: it fails
// at the next interruption, and the unit knows it was only interrupted.
TEST_F(UnitStopSignalTest, InterruptedReadEndsOnceAStopIsAsked) {
  for (const Form form : {Form::formatted, Form::unformatted}) {
    SCOPED_TRACE(form == Form::formatted ? "lines" : "records");
    UnitioTestPeer::reset();
    ASSERT_EQ(unit_open(4, "quiet", form), 0);
    Outcome got;
    {
      Watchdog dog("a read with a stop asked for");
      stop_signal = SIGTERM;
      ScopedAlarms alarm;
      if (form == Form::formatted) {
        read_whole_line(4, 80, got);
      } else {
        Word w = 0;
        got = unit_read_record(4, &w, 1);
      }
    }
    EXPECT_EQ(got, Outcome::error);
    EXPECT_EQ(unit_last_error(4), EINTR);
    EXPECT_TRUE(unit_interrupted(4));
    stop_signal = 0;
    EXPECT_FALSE(unit_interrupted(4));
    EXPECT_EQ(unit_close(4), 0);
  }
}

// With no stop asked for, an interruption is resumed: the read gets the
// data that comes after the alarms, and then the end of the data.
TEST_F(UnitStopSignalTest, OtherInterruptionsAreResumed) {
  const std::string records = record({42}, Endian::little);
  for (const Form form : {Form::formatted, Form::unformatted}) {
    const bool lines = form == Form::formatted;
    SCOPED_TRACE(lines ? "lines" : "records");
    UnitioTestPeer::reset();
    if (hold_ < 0) hold_ = ::open("quiet", O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold_, 0);
    ASSERT_EQ(unit_open(4, "quiet", form), 0);
    alarm_feed_bytes = lines ? "late\n" : records.data();
    alarm_feed_size = lines ? 5 : records.size();
    Outcome first, second;
    std::string line;
    Word w = 0;
    {
      Watchdog dog("a read resumed after alarms");
      // The handler writes the data and closes this end.
      alarm_feed_fd = hold_;
      hold_ = -1;
      ScopedAlarms alarm;
      if (lines) {
        line = read_whole_line(4, 80, first);
        read_whole_line(4, 80, second);
      } else {
        first = unit_read_record(4, &w, 1);
        second = unit_read_record(4, &w, 1);
      }
    }
    if (alarm_feed_fd >= 0) ::close(alarm_feed_fd);
    alarm_feed_fd = -1;
    EXPECT_GE(alarms, 3);
    EXPECT_EQ(first, Outcome::done);
    EXPECT_EQ(second, Outcome::end_of_file);
    if (lines) {
      EXPECT_EQ(line, "late");
    } else {
      EXPECT_EQ(w, 42);
    }
    EXPECT_EQ(unit_last_error(4), 0);
    EXPECT_EQ(unit_close(4), 0);
  }
}

// ---------------------------------------------------------------------------
// Large records passed unread and written from the input's file.

class UnitKernelMoveTest : public testing::UnitTest {};

std::vector<Word> counting(Word n, Word from = 1) {
  std::vector<Word> w;
  for (Word i = 0; i < n; ++i) w.push_back(from + i);
  return w;
}

// What the unit layer did on the two files, seen through the system-call
// table: where each write of the output ended (writes, gathers and kernel
// copies alike), how many kernel copies moved bytes, and how many bytes
// the input's own reads (into its buffer or the caller's words, not the
// output's copies from its file) took.
struct MoveLog {
  long fs_type = 0;          // what fstatfs reports for every file
  bool refuse_copy = false;  // copy_file_range fails as where unsupported
  int out_fd = -1;
  int in_fd = -1;
  std::vector<long long> write_ends;
  long copies = 0;
  long long bytes_read = 0;
};
MoveLog move_log;

void note_write_end(int fd, ssize_t got) {
  if (fd == move_log.out_fd && got > 0)
    move_log.write_ends.push_back(kPosixSysIo.lseek(fd, 0, SEEK_CUR));
}
void note_read(int fd, ssize_t got) {
  if (fd == move_log.in_fd && got > 0) move_log.bytes_read += got;
}

void log_kernel_moves(SysIo& t) {
  t.fstatfs = [](int fd, struct statfs* st) {
    const int r = kPosixSysIo.fstatfs(fd, st);
    if (r == 0) st->f_type = move_log.fs_type;
    return r;
  };
  t.write = [](int fd, const void* p, size_t n) {
    const ssize_t w = kPosixSysIo.write(fd, p, n);
    note_write_end(fd, w);
    return w;
  };
  t.writev = [](int fd, const iovec* iov, int count) {
    const ssize_t w = kPosixSysIo.writev(fd, iov, count);
    note_write_end(fd, w);
    return w;
  };
  t.copy_file_range = [](int in, off_t* in_off, int out, off_t* out_off,
                         size_t n, unsigned flags) -> ssize_t {
    if (move_log.refuse_copy) {
      errno = EXDEV;
      return -1;
    }
    const ssize_t c =
        kPosixSysIo.copy_file_range(in, in_off, out, out_off, n, flags);
    if (c > 0) ++move_log.copies;
    note_write_end(out, c);
    return c;
  };
  t.read = [](int fd, void* p, size_t n) {
    const ssize_t r = kPosixSysIo.read(fd, p, n);
    note_read(fd, r);
    return r;
  };
  t.readv = [](int fd, const iovec* iov, int count) {
    const ssize_t r = kPosixSysIo.readv(fd, iov, count);
    note_read(fd, r);
    return r;
  };
}

// Copies unit 1 to unit 2 record by record, as a relabel of pairs does:
// records of at least kLarge words passed unread and written from unit 1's
// file, the others read and written. False at the first failure.
constexpr Word kLarge = Word{32} << 10;  // 256 KiB
bool copy_records(const std::vector<Word>& sizes) {
  std::vector<Word> words;
  for (const Word n : sizes) {
    RecordSpan span;
    if (n >= kLarge && unit_moves_in_kernel(1, 2) &&
        unit_pass_record_unread(1, n, span)) {
      if (unit_write_record_from(2, 1, span, n) != 0) return false;
      continue;
    }
    words.assign(static_cast<std::size_t>(n), 0);
    if (unit_read_record(1, words.data(), n) != Outcome::done ||
        unit_write_record(2, words.data(), n) != 0) {
      return false;
    }
  }
  return true;
}

// Data records of 256 KiB and more, between small ones that move the next
// one's offset: each starts at another offset within a page and within a
// write block, some cross one block boundary or several, one ends the
// file. The bytes come out as the input holds them, every write but the
// last ends on a write block boundary (tmpfs) or a page (XFS: blocks are
// shared page for page), and only what the unit layer needs of the input
// is read: the labels, never the moved data.
TEST_F(UnitKernelMoveTest, SameBytesAndWritesOnBoundaries) {
  constexpr long kTmpfs = 0x01021994;
  constexpr long kXfs = 0x58465342;
  constexpr long kExt4 = 0xEF53;
  const std::vector<Word> sizes = {8,     32768, 8,      40000, 3,     65000,
                                   8,     99999, 1,      32769, 70000, 8,
                                   65343, 2,     131072, 8,     45000};
  const struct {
    const char* what;
    long fs_type;
    bool refuse_copy;
    long long boundary;  // every write but the last ends on a multiple
    bool moves;          // the kernel copied some of it
  } cases[] = {
      {"tmpfs", kTmpfs, false, 256 << 10, true},
      {"xfs", kXfs, false, 4096, true},
      {"tmpfs, kernel copy refused", kTmpfs, true, 256 << 10, false},
      {"ext4", kExt4, false, 256 << 10, false},
  };
  std::string input;
  Word from = 1;
  for (const Word n : sizes) {
    input += record(counting(n, from), Endian::little);
    from += n;
  }
  write_file("in.pk", input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    move_log = {};
    move_log.fs_type = c.fs_type;
    move_log.refuse_copy = c.refuse_copy;
    ScopedSysIo io(log_kernel_moves);
    ASSERT_EQ(unit_open(1, "in.pk", Form::unformatted, OpenStatus::old), 0);
    ASSERT_EQ(unit_open(2, "out.pk", Form::unformatted), 0);
    move_log.in_fd = UnitioTestPeer::descriptor(1);
    move_log.out_fd = UnitioTestPeer::descriptor(2);
    EXPECT_EQ(unit_moves_in_kernel(1, 2), c.fs_type != kExt4);
    ASSERT_TRUE(copy_records(sizes));
    std::vector<Word> one(1);
    EXPECT_EQ(unit_read_record(1, one.data(), 1), Outcome::end_of_file);
    ASSERT_EQ(unit_close(2), 0);
    ASSERT_EQ(unit_close(1), 0);
    EXPECT_TRUE(read_file("out.pk") == input) << "the output differs";
    const std::vector<long long>& ends = move_log.write_ends;
    ASSERT_GE(ends.size(), 2u);
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
      EXPECT_EQ(ends[i] % c.boundary, 0)
          << "write " << i + 1 << " ends at " << ends[i];
    }
    EXPECT_EQ(ends.back(), static_cast<long long>(input.size()));
    EXPECT_EQ(move_log.copies > 0, c.moves);
    if (c.fs_type != kExt4) {
      // The input's reads take its first buffer, the small records and two
      // pages after each large record passed beyond the buffer, for the
      // label that follows: never the data of those again.
      long long bound = 1 << 20;
      for (const Word n : sizes) bound += n >= kLarge ? 2 * 4096 : 8 * n + 8;
      EXPECT_LE(move_log.bytes_read, bound);
    }
  }
}

// A record passed unread must agree in both length fields; one that does
// not, or that the file cuts, is left to the read, which says what is
// wrong, and the next read after a good one starts at the next record
// whatever the file holds there.
TEST_F(UnitKernelMoveTest, DamagedRecordIsLeftToTheRead) {
  constexpr Word n = 40000;
  const std::string good = record(counting(n), Endian::little);
  std::string bad_trail = good;
  bad_trail[good.size() - 2] ^= 1;
  const struct {
    const char* what;
    std::string file;
    bool passes;
    Outcome then;  // the read of the record after it
  } cases[] = {
      {"a good record, then the end", good, true, Outcome::end_of_file},
      {"a good record, then 3 stray bytes", good + "abc", true,
       Outcome::end_of_file},
      {"a good record, then another", good + record({7}, Endian::little), true,
       Outcome::done},
      {"a damaged trailing length", bad_trail, false, Outcome::error},
      {"cut inside the data", good.substr(0, good.size() - 5000), false,
       Outcome::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    write_file("in.pk", c.file);
    ASSERT_EQ(unit_open(1, "in.pk", Form::unformatted, OpenStatus::old), 0);
    RecordSpan span;
    ASSERT_EQ(unit_pass_record_unread(1, n, span), c.passes);
    std::vector<Word> w(static_cast<std::size_t>(n));
    if (c.passes) {
      EXPECT_EQ(span.offset, 4u);
      EXPECT_EQ(span.bytes, 8u * n);
      EXPECT_EQ(unit_read_record(1, w.data(), 1), c.then);
      if (c.then == Outcome::done) {
        EXPECT_EQ(w[0], 7);
      }
    } else {
      // The unit is where it was: the read takes the record and fails.
      EXPECT_EQ(unit_read_record(1, w.data(), n), c.then);
    }
    ASSERT_EQ(unit_close(1), 0);
  }
}

}  // namespace
}  // namespace tavren

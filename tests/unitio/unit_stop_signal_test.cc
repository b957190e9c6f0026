// The unit layer in real use: stop signals in the I/O seam.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_whole_line;
using testing::record;
using testing::Watchdog;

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

}  // namespace
}  // namespace tavren

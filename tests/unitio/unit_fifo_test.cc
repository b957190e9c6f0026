// The unit layer in real use: FIFOs, opened at their first use.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_io.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::drain_fifo;
using testing::Endian;
using testing::feed_fifo;
using testing::read_whole_line;
using testing::record;
using testing::Watchdog;
using testing::words_from;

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

}  // namespace
}  // namespace tavren

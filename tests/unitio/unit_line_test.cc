/*
 * Drives formatted units through real files in a temp dir: lines are written or placed in a file,
 * read back through the unit, and the file is compared byte for byte after a close. Small buffers
 * force lines to span several fills, and an injected fault stands in for a failing read. The last
 * test runs in a child process, because it redirects the standard streams.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "support/fault_io.h"
#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::read_file;
using testing::write_file;

class UnitLineTest : public testing::UnitTest {};

// The text is left empty unless the outcome is done.
struct Line {
  Outcome outcome;
  std::string text;
};

// Reads lines until one is not done; cap characters at most each.
std::vector<Line> read_all(Word unit, std::size_t cap) {
  std::vector<Line> lines;
  std::string buf(cap + 1, '#');
  for (;;) {
    // Starts at a value no read here should give, so the zero check below proves that a read that
    // is not done sets the length itself.
    std::size_t len = 999;
    const Outcome o = unit_read_line(unit, buf.data(), cap, len);
    EXPECT_EQ(buf[cap], '#') << "stored beyond cap";
    lines.push_back({o, buf.substr(0, o == Outcome::done ? len : 0)});
    if (o != Outcome::done) {
      EXPECT_EQ(len, 0u);
      // The outcome that ended the loop is the last entry, so the result is one longer than the
      // number of lines read.
      return lines;
    }
  }
}

TEST_F(UnitLineTest, ReadLines) {
  // At 40 characters it spans more than two 16-byte buffers. With cap 20 the other 20 characters
  // must be skipped up to the newline, or the next read would return them instead of "x".
  const std::string long_line(40, 'L');
  const struct {
    std::string file;
    std::size_t cap;
    std::size_t buffer;
    std::vector<std::string> lines;  // then end of file
  } cases[] = {
      {"", 80, 1 << 20, {}},
      {"\n", 80, 1 << 20, {""}},
      {"abc\n\nlast", 80, 1 << 20, {"abc", "", "last"}},
      {"abc\n\nlast", 2, 1 << 20, {"ab", "", "la"}},
      {"abc\n", 0, 1 << 20, {""}},
      {" lead blank\n", 80, 1 << 20, {" lead blank"}},
      {"tab\tand\rcr\n", 80, 1 << 20, {"tab\tand\rcr"}},
      // Lines longer than the buffer, kept whole or cut at cap.
      {long_line + "\nx\n", 80, 16, {long_line, "x"}},
      {long_line + "\nx", 20, 16, {long_line.substr(0, 20), "x"}},
      {long_line, 80, 16, {long_line}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("file \"" + c.file + "\" cap " + std::to_string(c.cap));
    // The loop does not close unit 5, so the unit of the previous case is dropped here before its
    // file is rewritten.
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(c.buffer);
    write_file("cards", c.file);
    ASSERT_EQ(unit_open(5, "cards", Form::formatted, OpenStatus::old), 0);
    std::vector<Line> expected;
    for (const auto& l : c.lines) expected.push_back({Outcome::done, l});
    expected.push_back({Outcome::end_of_file, ""});
    const std::vector<Line> got = read_all(5, c.cap);
    // Has to stop the test on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].outcome, expected[i].outcome) << "line " << i;
      EXPECT_EQ(got[i].text, expected[i].text) << "line " << i;
    }
    // At the end it stays at the end.
    std::size_t len = 0;
    char one;
    EXPECT_EQ(unit_read_line(5, &one, 1, len), Outcome::end_of_file);
  }
}

TEST_F(UnitLineTest, ReadErrors) {
  std::size_t len = 0;
  char buf[8];
  // A missing file on an unconnected unit: an error, nothing created.
  EXPECT_EQ(unit_read_line(11, buf, sizeof buf, len), Outcome::error);
  EXPECT_EQ(unit_last_error(11), ENOENT);
  EXPECT_FALSE(testing::file_exists("fort.11"));
  // A line read on an unformatted unit.
  ASSERT_EQ(unit_open(3, "f.pk", Form::unformatted), 0);
  EXPECT_EQ(unit_read_line(3, buf, sizeof buf, len), Outcome::error);
  EXPECT_EQ(unit_last_error(3), kErrWrongForm);
  EXPECT_EQ(unit_write_line(3, "x"), kErrWrongForm);
  // A failing read system call.
  write_file("cards", "a\n");
  ASSERT_EQ(unit_open(5, "cards", Form::formatted), 0);
  // The fault is installed after the open, so the read that fails is the one made for the line.
  // The plan sets no error number, and EIO is what the unit then reports.
  testing::FaultPlan plan;
  plan.fail_read = 1;
  testing::ScopedFaultIo faults(plan);
  EXPECT_EQ(unit_read_line(5, buf, sizeof buf, len), Outcome::error);
  EXPECT_EQ(unit_last_error(5), EIO);
}

TEST_F(UnitLineTest, WriteLines) {
  ASSERT_EQ(unit_open(6, "printed.txt", Form::formatted), 0);
  ASSERT_EQ(unit_write_line(6, " FILE EMPTY"), 0);
  ASSERT_EQ(unit_write_line(6, ""), 0);
  ASSERT_EQ(unit_write_line(6, "0--"), 0);
  // Lines may still be in the unit's buffer, so the file is compared only after the close.
  ASSERT_EQ(unit_close(6), 0);
  EXPECT_EQ(read_file("printed.txt"), " FILE EMPTY\n\n0--\n");

  // Appending adds; a plain open rewrites from the first write on.
  ASSERT_EQ(unit_open(6, "printed.txt", Form::formatted, OpenStatus::append),
            0);
  ASSERT_EQ(unit_write_line(6, "more"), 0);
  ASSERT_EQ(unit_close(6), 0);
  EXPECT_EQ(read_file("printed.txt"), " FILE EMPTY\n\n0--\nmore\n");
  ASSERT_EQ(unit_open(6, "printed.txt", Form::formatted), 0);
  ASSERT_EQ(unit_write_line(6, "new"), 0);
  ASSERT_EQ(unit_close(6), 0);
  EXPECT_EQ(read_file("printed.txt"), "new\n");

  // An unconnected unit connects to fort.<n> for writing.
  ASSERT_EQ(unit_write_line(12, "implicit"), 0);
  ASSERT_EQ(unit_close(12), 0);
  EXPECT_EQ(read_file("fort.12"), "implicit\n");
}

TEST_F(UnitLineTest, LinesLargerThanTheBuffer) {
  UnitioTestPeer::set_buffer_bytes(16);
  const std::string big(100, 'b');
  ASSERT_EQ(unit_open(4, "big.txt", Form::formatted), 0);
  // A short line goes first so that the buffer is not empty when the 100-character line arrives;
  // the order in the file shows that the held bytes went out before it.
  ASSERT_EQ(unit_write_line(4, "small"), 0);
  ASSERT_EQ(unit_write_line(4, big), 0);
  ASSERT_EQ(unit_write_line(4, "end"), 0);
  ASSERT_EQ(unit_rewind(4), 0);
  const std::vector<Line> got = read_all(4, 200);
  // Three lines and the end of file entry.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].text, big);
  EXPECT_EQ(got[2].text, "end");
  ASSERT_EQ(unit_close(4), 0);
  EXPECT_EQ(read_file("big.txt"), "small\n" + big + "\nend\n");
}

TEST_F(UnitLineTest, WriteAfterRewindCutsFormattedUnits) {
  ASSERT_EQ(unit_open(4, "deck", Form::formatted), 0);
  for (const char* l : {"one", "two", "three"}) {
    ASSERT_EQ(unit_write_line(4, l), 0);
  }
  ASSERT_EQ(unit_rewind(4), 0);
  std::size_t len = 0;
  char buf[8];
  ASSERT_EQ(unit_read_line(4, buf, sizeof buf, len), Outcome::done);
  EXPECT_EQ(std::string(buf, len), "one");
  // The write belongs right after the line last read, at byte 4, however far the unit has read
  // ahead. The 14-byte file is cut there and ends up with 8 bytes, so "two" and "three" are gone.
  ASSERT_EQ(unit_write_line(4, "TWO"), 0);
  ASSERT_EQ(unit_close(4), 0);
  EXPECT_EQ(read_file("deck"), "one\nTWO\n");
}

// Standard output and standard error sharing one file keep their order:
// a line on standard error first writes out what unit 6 holds.
TEST(UnitStandardStreamDeathTest, StderrKeepsItsPlaceAmongStdout) {
  testing::ScopedTempDir dir;
  // This is a plain TEST without the fixture, so it makes its own temp dir and resets the layer
  // itself, before and after.
  UnitioTestPeer::reset();
  // Both streams are duplicates of one descriptor and so share one file offset; two separate opens
  // would overwrite each other. The expected stderr pattern is empty because the child's messages
  // go to the file.
  EXPECT_EXIT(
      {
        const int fd = ::open("both.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        unit_write_line(6, "out 1");
        unit_error_line("err 1");
        unit_write_line(6, "out 2");
        unit_write_line(0, "err 2");
        unit_write_line(6, "out 3");
        std::exit(unit_close_all() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Each way of writing to standard error, the direct call and unit 0, must push out unit 6 first.
  // The close before the exit accounts for "out 3".
  EXPECT_EQ(read_file("both.txt"), "out 1\nerr 1\nout 2\nerr 2\nout 3\n");
  UnitioTestPeer::reset();
}

}  // namespace
}  // namespace tavren

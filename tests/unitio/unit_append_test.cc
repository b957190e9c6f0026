// The unit layer in real use: appending to a file others write too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_file;
using testing::record;
using testing::write_file;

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

}  // namespace
}  // namespace tavren

// The unit layer in real use: opens that can only go one way.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::file_exists;
using testing::read_file;
using testing::read_whole_line;
using testing::record;
using testing::ScopedSysIo;
using testing::write_file;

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

}  // namespace
}  // namespace tavren

// The windows a copy's pair runs move records through: when a unit lends
// one, and what taking one back leaves (counts, marks, the next record).
// The calls that take a window back look their unit up unchecked; a debug
// build asserts their preconditions, and the death tests hold it to them.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_io.h"
#include "unit_fixture.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_file;
using testing::record;
using testing::write_file;

constexpr Word kUnit = 3;

// Three records of one, two and three words, in the host's order (x86).
std::string three_records() {
  return record({1}, Endian::little) + record({2, 3}, Endian::little) +
         record({4, 5, 6}, Endian::little);
}

Word read_one(Word unit) {
  Word w[4] = {};
  EXPECT_EQ(unit_read_record(unit, w, 1), Outcome::done);
  return w[0];
}

// Reads the first record as one longer than it is: the record is passed,
// the rest of the file read ahead, and no record counted.
void fail_first_read(Word unit) {
  Word w[4] = {};
  EXPECT_EQ(unit_read_record(unit, w, 2), Outcome::error);
  EXPECT_EQ(unit_last_error(unit), kErrShortRecord);
}

// What a case does before it asks for a read window.
enum class Before { nothing, read, failed_read, read_and_write };

class UnitWindowsTest : public testing::UnitTest {};

// A read window lends the read-ahead from the unit's position, and only
// once a record has passed, on an unformatted unit below kWindowUnits that
// has nothing to write.
TEST_F(UnitWindowsTest, ReadWindowLendsTheReadAheadWhenTheRulesAllow) {
  const std::string file = three_records();
  const std::string after_first = file.substr(16);
  const struct {
    const char* what;
    Word unit;
    Form form;
    Before before;
    bool lends;
  } cases[] = {
      {"after the first record", kUnit, Form::unformatted, Before::read, true},
      {"the last small unit", kWindowUnits - 1, Form::unformatted, Before::read,
       true},
      {"before any read", kUnit, Form::unformatted, Before::nothing, false},
      {"after a first record that failed", kUnit, Form::unformatted,
       Before::failed_read, false},
      {"a write pending", kUnit, Form::unformatted, Before::read_and_write,
       false},
      {"unit kWindowUnits", kWindowUnits, Form::unformatted, Before::read,
       false},
      {"a large unit", 1000, Form::unformatted, Before::read, false},
      {"a formatted unit", kUnit, Form::formatted, Before::nothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    write_file("f.pk", file);
    ASSERT_EQ(unit_open(c.unit, "f.pk", c.form), 0);
    if (c.before == Before::read || c.before == Before::read_and_write) {
      EXPECT_EQ(read_one(c.unit), 1);
    }
    if (c.before == Before::failed_read) {
      fail_first_read(c.unit);
    }
    if (c.before == Before::read_and_write) {
      const Word w = 9;
      ASSERT_EQ(unit_write_record(c.unit, &w, 1), 0);
    }
    const UnitWindow w = unit_read_window(c.unit);
    if (!c.lends) {
      EXPECT_EQ(w.size, 0u);
      continue;
    }
    ASSERT_EQ(w.size, after_first.size());
    EXPECT_EQ(std::string(w.bytes, w.size), after_first);
    EXPECT_FALSE(w.swap);
  }
  EXPECT_EQ(unit_read_window(-1).size, 0u);
}

// Taking back part of a read window passes those records: the next read
// starts after them, and the counts have them.
TEST_F(UnitWindowsTest, TakingAReadWindowPassesItsRecords) {
  write_file("f.pk", three_records());
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  EXPECT_EQ(read_one(kUnit), 1);
  const UnitWindow w = unit_read_window(kUnit);
  ASSERT_GE(w.size, 24u);
  unit_take_window(kUnit, 24, 1, 16);  // the record of two words
  EXPECT_EQ(unit_records_passed(kUnit), 2);
  EXPECT_EQ(unit_last_record_bytes(kUnit), 16u);
  EXPECT_EQ(read_one(kUnit), 4);
  EXPECT_EQ(unit_records_passed(kUnit), 3);
}

// A write window lends the buffer's room on an unformatted unit below
// kWindowUnits that is writing: not with read-ahead (which a regular file
// has only with a cut to make), not with a cut to make (after a rewind).
TEST_F(UnitWindowsTest, WriteWindowLendsRoomOnlyToAUnitThatIsWriting) {
  const struct {
    const char* what;
    Word unit;
    Form form;
    bool read_first;  // one record of an existing file read first
    bool rewound;     // rewound after that
    bool lends;
  } cases[] = {
      {"a new file", kUnit, Form::unformatted, false, false, true},
      {"the last small unit", kWindowUnits - 1, Form::unformatted, false, false,
       true},
      {"read ahead", kUnit, Form::unformatted, true, false, false},
      {"a cut to make, nothing read ahead", kUnit, Form::unformatted, true,
       true, false},
      {"unit kWindowUnits", kWindowUnits, Form::unformatted, false, false,
       false},
      {"a formatted unit", kUnit, Form::formatted, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    if (c.read_first) {
      write_file("f.pk", three_records());
    } else {
      std::remove("f.pk");
    }
    ASSERT_EQ(unit_open(c.unit, "f.pk", c.form), 0);
    if (c.read_first) {
      EXPECT_EQ(read_one(c.unit), 1);
    }
    if (c.rewound) {
      ASSERT_EQ(unit_rewind(c.unit), 0);
    }
    if (c.form == Form::unformatted && !c.read_first) {
      // The fast paths apply once the unit has written something.
      const Word w = 7;
      ASSERT_EQ(unit_write_record(c.unit, &w, 1), 0);
    }
    const UnitWindow w = unit_write_window(c.unit);
    if (!c.lends) {
      EXPECT_EQ(w.size, 0u);
      continue;
    }
    EXPECT_GT(w.size, 0u);
    EXPECT_GT(w.largest, 0u);
  }
}

// A write window of the default buffer takes the records of a 128 x 64
// grid (64 KiB of data), which a pair run then writes straight from the
// input's buffer; a small buffer holds its largest below its own size.
TEST_F(UnitWindowsTest, WriteWindowTakesRecordsOfAGrid) {
  for (const std::size_t buffer : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(buffer);
    UnitioTestPeer::reset();
    if (buffer > 0) UnitioTestPeer::set_buffer_bytes(buffer);
    std::remove("f.pk");
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    const Word w0 = 7;
    ASSERT_EQ(unit_write_record(kUnit, &w0, 1), 0);
    const UnitWindow w = unit_write_window(kUnit);
    if (buffer == 0) {
      EXPECT_GE(w.largest, std::uint64_t{8192 * 8});
    } else {
      EXPECT_LT(w.largest, buffer);
    }
  }
}

// A window that ends inside a record reads on: the bytes it held stay in
// front, the records after it read as before, and the end of the file
// grows it no more. A read error met there is held for the next read to
// report, as if that read had met it, rather than read past.
TEST_F(UnitWindowsTest, RefilledWindowKeepsItsBytesAndHoldsAReadError) {
  // 104-byte records of 12 words, 2000 of them: more than one buffer.
  std::string file = record({7}, Endian::little);
  const std::size_t first = file.size();
  for (Word i = 0; i < 2000; ++i) {
    std::vector<Word> w(12, i);
    file += record(w, Endian::little);
  }
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the refill's read fails" : "the refill reads");
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(64 << 10);
    write_file("f.pk", file);
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    EXPECT_EQ(read_one(kUnit), 7);
    const UnitWindow w = unit_read_window(kUnit);
    ASSERT_GT(w.size, 500u * 104);
    ASSERT_LT(w.size, file.size() - first);
    const Word taken = 500;
    unit_take_window(kUnit, 500 * 104, taken, 96);
    const std::size_t at = first + 500 * 104;
    const std::size_t left = w.size - 500 * 104;
    testing::FaultPlan plan;
    if (fail) plan.fail_read = 1;
    testing::ScopedFaultIo faults(plan);
    if (fail) {
      EXPECT_FALSE(unit_refill_window(kUnit, left + 1000, kUnit));
      // The held bytes read as records; the next read reports the error.
      Outcome got = Outcome::done;
      Word words[12];
      for (int i = 0; i < 2000 && got == Outcome::done; ++i) {
        got = unit_read_record(kUnit, words, 12);
      }
      EXPECT_EQ(got, Outcome::error);
      EXPECT_EQ(unit_last_error(kUnit), EIO);
      EXPECT_EQ(faults.counts().reads, 1);
      continue;
    }
    ASSERT_TRUE(unit_refill_window(kUnit, left + 1000, kUnit));
    const UnitWindow more = unit_read_window(kUnit);
    ASSERT_GE(more.size, left + 1000);
    EXPECT_TRUE(std::string(more.bytes, more.size) ==
                file.substr(at, more.size));
    Word words[12];
    ASSERT_EQ(unit_read_record(kUnit, words, 12), Outcome::done);
    EXPECT_EQ(words[0], 500);
    EXPECT_EQ(unit_records_passed(kUnit), 1 + taken + 1);
    // Taking the whole records and reading on reaches the end of the file
    // with every record, and no more.
    std::size_t offset = at + 104;
    for (;;) {
      const UnitWindow v = unit_read_window(kUnit);
      const std::size_t whole = v.size / 104 * 104;
      if (whole == 0) {
        if (!unit_refill_window(kUnit, 104, kUnit)) break;
        continue;
      }
      ASSERT_TRUE(std::string(v.bytes, whole) == file.substr(offset, whole));
      unit_take_window(kUnit, whole, static_cast<Word>(whole / 104), 96);
      offset += whole;
    }
    EXPECT_EQ(offset, file.size());
    EXPECT_EQ(unit_records_passed(kUnit), 2001);
  }
}

// A temporary directory on /dev/shm, entered for the life of the object;
// none where /dev/shm is no tmpfs.
std::unique_ptr<testing::ScopedTempDir> enter_tmpfs_dir() {
  struct statfs fs {};
  if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) return {};
  const char* old = std::getenv("TMPDIR");
  const std::string kept = old ? old : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<testing::ScopedTempDir>();
  if (old) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return dir;
}

// An output on tmpfs takes no write block where the programs' units write
// whole: its write window is the buffer's room, not the room to the next
// 256 KiB boundary.
TEST_F(UnitWindowsTest, OutputOnTmpfsTakesNoWriteBlock) {
  const auto dir = enter_tmpfs_dir();
  if (!dir) GTEST_SKIP() << "/dev/shm is no tmpfs here";
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole writes" : "the tests' default");
    UnitioTestPeer::reset();
    UnitioTestPeer::set_whole_writes_in_memory(whole);
    ASSERT_EQ(unit_open(kUnit, "out.pk", Form::unformatted), 0);
    const Word w0 = 7;
    ASSERT_EQ(unit_write_record(kUnit, &w0, 1), 0);
    const UnitWindow w = unit_write_window(kUnit);
    if (whole) {
      EXPECT_EQ(w.size, (std::size_t{1} << 20) - 16);
    } else {
      EXPECT_EQ(w.size, (std::size_t{256} << 10) - 16);
    }
    ASSERT_EQ(unit_close(kUnit), 0);
  }
  UnitioTestPeer::reset();
}

// For a writer on tmpfs the window reads on in 128 KiB reads, each ending
// on a 128 KiB boundary of the file, after the bytes it held; a read error
// met there is held for the next read to report, as through the reader's
// reads.
TEST_F(UnitWindowsTest, RefillForAWriterOnTmpfsReadsInPiecesAndHoldsAnError) {
  const auto dir = enter_tmpfs_dir();
  if (!dir) GTEST_SKIP() << "/dev/shm is no tmpfs here";
  constexpr Word kOut = kUnit + 1;
  // 104-byte records of 12 words, 20,000 of them: about 2 MiB.
  std::string file = record({7}, Endian::little);
  const std::size_t first = file.size();
  for (Word i = 0; i < 20000; ++i) {
    file += record(std::vector<Word>(12, i), Endian::little);
  }
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the refill's read fails" : "the refill reads");
    UnitioTestPeer::reset();
    UnitioTestPeer::set_whole_writes_in_memory(true);
    write_file("f.pk", file);
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    ASSERT_EQ(unit_open(kOut, "out.pk", Form::unformatted), 0);
    const Word w0 = 9;
    ASSERT_EQ(unit_write_record(kOut, &w0, 1), 0);
    EXPECT_EQ(read_one(kUnit), 7);
    const UnitWindow w = unit_read_window(kUnit);
    const std::size_t whole = w.size / 104 * 104;
    ASSERT_GT(whole, 0u);
    unit_take_window(kUnit, whole, static_cast<Word>(whole / 104), 96);
    const std::size_t at = first + whole;
    const std::size_t left = w.size - whole;
    testing::FaultPlan plan;
    if (fail) plan.fail_read = 1;
    testing::ScopedFaultIo faults(plan);
    if (fail) {
      EXPECT_FALSE(unit_refill_window(kUnit, left + 104, kOut));
      Word words[12];
      EXPECT_EQ(unit_read_record(kUnit, words, 12), Outcome::error);
      EXPECT_EQ(unit_last_error(kUnit), EIO);
      EXPECT_EQ(faults.counts().reads, 1);
      continue;
    }
    ASSERT_TRUE(unit_refill_window(kUnit, left + 104, kOut));
    const UnitWindow more = unit_read_window(kUnit);
    EXPECT_EQ((at + more.size) % (128 << 10), 0u);
    EXPECT_LE(more.size, left + (128u << 10));
    EXPECT_TRUE(std::string(more.bytes, more.size) ==
                file.substr(at, more.size));
    EXPECT_EQ(faults.counts().reads, 1);
  }
  UnitioTestPeer::reset();
}

// Groups written from the caller's bytes reach the file as records and
// marked groups.
TEST_F(UnitWindowsTest, WrittenGroupsAreCountedAndMarked) {
  const std::string pair =
      record({1}, Endian::little) + record({2, 3}, Endian::little);  // 40 bytes
  UnitioTestPeer::reset();
  std::remove("f.pk");
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  const Word w0 = 7;
  ASSERT_EQ(unit_write_record(kUnit, &w0, 1), 0);
  unit_mark(kUnit);
  const UnitWindow w = unit_write_window(kUnit);
  ASSERT_GE(w.size, 2 * pair.size());
  const std::string two = pair + pair;
  const std::uint64_t ends[] = {pair.size(), two.size()};
  ASSERT_EQ(unit_write_groups(kUnit, two.data(), two.size(), 2, ends, 2), 0);
  EXPECT_EQ(unit_records_passed(kUnit), 5);
  ASSERT_EQ(unit_flush(kUnit), 0);
  EXPECT_EQ(unit_records_written(kUnit), 5);
  EXPECT_EQ(unit_marks_written(kUnit), 3);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), record({7}, Endian::little) + two);
}

// Taking back a window that was not lent, or more of it than was: each
// call's precondition, asserted in a debug build.
class UnitWindowsDeathTest : public testing::UnitTest {};

TEST_F(UnitWindowsDeathTest, TakingBackAWindowNotLentIsCaught) {
#ifdef NDEBUG
  GTEST_SKIP() << "the window preconditions are asserted in debug builds";
#else
  const std::uint64_t end[] = {16};
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"a read window after a first record that failed",
       [] {
         fail_first_read(kUnit);
         unit_take_window(kUnit, 24, 1, 16);
       },
       "beyond the read window"},
      {"more than the read window lent",
       [] {
         read_one(kUnit);
         unit_take_window(kUnit, 4096, 1, 8);
       },
       "beyond the read window"},
      {"a read window of unit kWindowUnits",
       [] {
         write_file("g.pk", three_records());
         ASSERT_EQ(unit_open(kWindowUnits, "g.pk", Form::unformatted), 0);
         read_one(kWindowUnits);
         unit_take_window(kWindowUnits, 16, 1, 8);
       },
       "lent none"},
      {"groups written with read-ahead",
       [&end] {
         read_one(kUnit);
         unit_write_groups(kUnit, "0123456789abcdef", 16, 1, end, 1);
       },
       "without a write window"},
      {"groups written with a cut to make",
       [&end] {
         read_one(kUnit);
         ASSERT_EQ(unit_rewind(kUnit), 0);
         unit_write_groups(kUnit, "0123456789abcdef", 16, 1, end, 1);
       },
       "without a write window"},
      {"groups written to a formatted unit",
       [&end] {
         ASSERT_EQ(unit_open(kUnit, "f.pk", Form::formatted), 0);
         unit_write_groups(kUnit, "0123456789abcdef", 16, 1, end, 1);
       },
       "lent none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    write_file("f.pk", three_records());
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    EXPECT_DEATH(c.call(), c.message);
  }
#endif
}

}  // namespace
}  // namespace tavren

#include <gtest/gtest.h>

#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fault_io.h"
#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::bytes;
using testing::Endian;
using testing::frame;
using testing::hex;
using testing::read_file;
using testing::record;
using testing::ScopedEnv;
using testing::write_file;

constexpr Word kGuard = 0x5A5A5A5A5A5A5A5A;
constexpr Word kUnit = 3;

struct ReadResult {
  Outcome outcome;
  std::vector<Word> words;  // the n words asked for
  int error;
};

// Reads n words from unit; checks that the word after them is untouched.
ReadResult read_words(Word unit, Word n) {
  std::vector<Word> buf(static_cast<std::size_t>(n > 0 ? n : 0) + 1, kGuard);
  const Outcome o = unit_read_record(unit, buf.data(), n);
  EXPECT_EQ(buf.back(), kGuard) << "a word beyond the request was stored";
  buf.pop_back();
  return {o, buf, o == Outcome::error ? unit_last_error(unit) : 0};
}

std::vector<Word> counting(Word n, Word from = 1) {
  std::vector<Word> w;
  for (Word i = 0; i < n; ++i) w.push_back(from + i);
  return w;
}

class UnitRecordTest : public testing::UnitTest {};

TEST_F(UnitRecordTest, FramingBytesInBothOrders) {
  const struct {
    const char* ufmtendian;  // "" for none
    std::vector<Word> words;
    std::string file;
  } cases[] = {
      {"big",
       {1},
       bytes({0, 0, 0, 8,              // length 8
              0, 0, 0, 0, 0, 0, 0, 1,  // the word 1
              0, 0, 0, 8})},           // length again
      {"", {1}, bytes({8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0})},
      {"big",
       {0x0102030405060708, -2},
       bytes({0,    0,    0,    16,   1,    2,    3,    4,    5, 6, 7, 8,
              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 16})},
      {"",
       {0x0102030405060708},
       bytes({8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 8, 0, 0, 0})},
      // An empty record is two zero lengths in either order.
      {"big", {}, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
      {"", {}, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("F_UFMTENDIAN=") + c.ufmtendian + " words " +
                 std::to_string(c.words.size()));
    UnitioTestPeer::reset();
    ScopedEnv env({{"F_UFMTENDIAN", c.ufmtendian}});
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    ASSERT_EQ(unit_write_record(kUnit, c.words.data(),
                                static_cast<Word>(c.words.size())),
              0);
    ASSERT_EQ(unit_close(kUnit), 0);
    EXPECT_EQ(hex(read_file("f.pk")), hex(c.file));

    // The same order reads it back.
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    const ReadResult r = read_words(kUnit, static_cast<Word>(c.words.size()));
    EXPECT_EQ(r.outcome, Outcome::done);
    EXPECT_EQ(r.words, c.words);
    EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  }
}

TEST_F(UnitRecordTest, NegativeCountWritesAnEmptyRecord) {
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  const Word w = 7;
  ASSERT_EQ(unit_write_record(kUnit, &w, -3), 0);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), std::string(8, '\0'));
}

// Reading 8 words from records of several lengths; a marker record follows
// each, so the test also shows where the next read starts.
TEST_F(UnitRecordTest, RecordLengthAgainstRequest) {
  const struct {
    Word record_words;
    Word asked;
    Outcome outcome;
    int error;
    Word stored;  // leading words that must hold the record's values
  } cases[] = {
      {8, 8, Outcome::done, 0, 8},
      {10, 8, Outcome::done, 0, 8},  // the rest is passed unread
      {7, 8, Outcome::error, kErrShortRecord, 0},
      {0, 1, Outcome::error, kErrShortRecord, 0},
      {8, 0, Outcome::done, 0, 0},   // skip
      {8, -1, Outcome::done, 0, 0},  // skip
      {0, 0, Outcome::done, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(8 * c.record_words) + " bytes, asked " +
                 std::to_string(c.asked));
    UnitioTestPeer::reset();
    write_file("f.pk", record(counting(c.record_words, 100), Endian::little) +
                           record({42}, Endian::little));
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    const ReadResult r = read_words(kUnit, c.asked);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error, c.error);
    for (Word i = 0; i < c.stored; ++i) EXPECT_EQ(r.words[i], 100 + i);
    // Even a short record is passed whole.
    const ReadResult next = read_words(kUnit, 1);
    EXPECT_EQ(next.outcome, Outcome::done);
    EXPECT_EQ(next.words, std::vector<Word>{42});
  }
}

// Cuts a good file at every length and reads it with buffers small enough
// to cross every boundary: whole records come out, then a clean end when at
// most 3 bytes of the next record are there, else a truncation error.
TEST_F(UnitRecordTest, TruncationSweep) {
  const std::vector<std::vector<Word>> records = {
      counting(3), {}, counting(5, 10), counting(1, 99)};
  std::string good;
  std::vector<std::size_t> ends;  // end offset of each record
  for (const auto& r : records) {
    good += record(r, Endian::big);
    ends.push_back(good.size());
  }
  const struct {
    std::size_t buffer;
    std::size_t max_read;
  } setups[] = {{1 << 20, 0}, {16, 0}, {16, 3}, {64, 1}};
  for (const auto& s : setups) {
    for (std::size_t cut = 0; cut <= good.size(); ++cut) {
      SCOPED_TRACE("buffer " + std::to_string(s.buffer) + " max read " +
                   std::to_string(s.max_read) + " cut at " +
                   std::to_string(cut));
      UnitioTestPeer::reset();
      UnitioTestPeer::set_buffer_bytes(s.buffer);
      ScopedEnv env({{"FORT_CONVERT3", "BIG_ENDIAN"}});
      write_file("f.pk", good.substr(0, cut));
      testing::FaultPlan plan;
      plan.max_read = s.max_read;
      testing::ScopedFaultIo faults(plan);
      ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
      std::size_t whole = 0;
      std::size_t boundary = 0;
      while (whole < ends.size() && ends[whole] <= cut)
        boundary = ends[whole++];
      for (std::size_t i = 0; i < whole; ++i) {
        const ReadResult r =
            read_words(kUnit, static_cast<Word>(records[i].size()));
        ASSERT_EQ(r.outcome, Outcome::done) << "record " << i;
        EXPECT_EQ(r.words, records[i]);
      }
      const ReadResult last = read_words(kUnit, 1);
      if (cut - boundary <= 3) {
        EXPECT_EQ(last.outcome, Outcome::end_of_file);
      } else {
        EXPECT_EQ(last.outcome, Outcome::error);
        EXPECT_EQ(last.error, kErrTruncatedRecord);
        const RecordPlace place = unit_failed_record(kUnit);
        EXPECT_EQ(place.record, static_cast<Word>(whole + 1));
        EXPECT_EQ(place.offset, static_cast<Word>(boundary));
      }
    }
  }
}

TEST_F(UnitRecordTest, DamagedFramingIsAnError) {
  const std::string good = record({1}, Endian::little);
  const struct {
    const char* what;
    std::string file;
    int error;
  } cases[] = {
      {"trailing length differs",
       frame(8, std::string(8, 'x'), 16, Endian::little), kErrBadFraming},
      {"trailing length negated",
       frame(8, std::string(8, 'x'), -8, Endian::little), kErrBadFraming},
      {"negative length, no continuation",
       frame(-8, std::string(8, 'x'), 8, Endian::little), kErrBadFraming},
      {"continuation cut in its length",
       frame(-8, std::string(8, 'x'), 8, Endian::little) + "ab",
       kErrTruncatedRecord},
      {"continuation with a positive trailing length",
       frame(-8, std::string(8, 'x'), 8, Endian::little) +
           frame(8, std::string(8, 'y'), 8, Endian::little),
       kErrBadFraming},
      {"most negative length", testing::le32(INT32_MIN) + good, kErrBadFraming},
      {"length beyond the file",
       frame(1000, std::string(8, 'x'), 1000, Endian::little),
       kErrTruncatedRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    write_file("f.pk", good + c.file);
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    ASSERT_EQ(read_words(kUnit, 1).outcome, Outcome::done);
    const ReadResult r = read_words(kUnit, 1);
    EXPECT_EQ(r.outcome, Outcome::error);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(unit_failed_record(kUnit).record, 2);
    EXPECT_EQ(unit_failed_record(kUnit).offset, 16);
  }
}

// A chain split inside words, as another writer may split it: leading
// lengths negative while more follows, trailing ones negative after the
// first.
TEST_F(UnitRecordTest, SubrecordsAreJoined) {
  const std::vector<Word> words = {0x0102030405060708, -1, 3};
  for (Endian order : {Endian::little, Endian::big}) {
    SCOPED_TRACE(order == Endian::big ? "big" : "little");
    std::string body;
    for (Word w : words) {
      body += order == Endian::big ? testing::word_be(w) : testing::word_le(w);
    }
    const std::string chain = frame(-5, body.substr(0, 5), 5, order) +
                              frame(-11, body.substr(5, 11), -11, order) +
                              frame(8, body.substr(16), -8, order);
    UnitioTestPeer::reset();
    ScopedEnv env(
        {{"FORT_CONVERT3", order == Endian::big ? "big_endian" : "native"}});
    write_file("f.pk", chain + chain + record({77}, order));
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    const ReadResult all = read_words(kUnit, 3);
    EXPECT_EQ(all.outcome, Outcome::done);
    EXPECT_EQ(all.words, words);
    const ReadResult part = read_words(kUnit, 1);
    EXPECT_EQ(part.outcome, Outcome::done);
    EXPECT_EQ(part.words, std::vector<Word>{words[0]});
    EXPECT_EQ(read_words(kUnit, 1).words, std::vector<Word>{77});
    EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  }
}

TEST_F(UnitRecordTest, WriterSplitsAtTheLargestSubrecord) {
  const std::vector<Word> w = counting(5);
  auto body = [&](std::size_t from, std::size_t n) {
    std::string b;
    for (std::size_t i = from; i < from + n; ++i) b += testing::word_be(w[i]);
    return b;
  };
  const struct {
    Word words;
    std::string file;
  } cases[] = {
      {2, frame(16, body(0, 2), 16, Endian::big)},
      {4, frame(-16, body(0, 2), 16, Endian::big) +
              frame(16, body(2, 2), -16, Endian::big)},
      {5, frame(-16, body(0, 2), 16, Endian::big) +
              frame(-16, body(2, 2), -16, Endian::big) +
              frame(8, body(4, 1), -8, Endian::big)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    UnitioTestPeer::reset();
    UnitioTestPeer::set_max_subrecord_bytes(16);
    ScopedEnv env({{"F_UFMTENDIAN", "big"}});
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    ASSERT_EQ(unit_write_record(kUnit, w.data(), c.words), 0);
    ASSERT_EQ(unit_write_record(kUnit, w.data(), 1), 0);
    ASSERT_EQ(unit_rewind(kUnit), 0);
    const ReadResult r = read_words(kUnit, c.words);
    EXPECT_EQ(r.outcome, Outcome::done);
    EXPECT_EQ(r.words, counting(c.words));
    EXPECT_EQ(read_words(kUnit, 1).words, std::vector<Word>{1});
    ASSERT_EQ(unit_close(kUnit), 0);
    EXPECT_EQ(hex(read_file("f.pk")),
              hex(c.file + frame(8, body(0, 1), 8, Endian::big)));
  }
}

// Records larger than the buffer go straight between the file and the
// caller's words; both orders, several sizes around the buffer's.
TEST_F(UnitRecordTest, RoundTripThroughASmallBuffer) {
  const std::vector<Word> sizes = {0, 1, 7, 8, 9, 100, 3};
  for (const char* order : {"native", "big_endian"}) {
    SCOPED_TRACE(order);
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(64);
    ScopedEnv env({{"FORT_CONVERT.pk", order}});
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    Word from = 1;
    for (Word n : sizes) {
      ASSERT_EQ(unit_write_record(kUnit, counting(n, from).data(), n), 0);
      from += n;
    }
    ASSERT_EQ(unit_close(kUnit), 0);
    std::string expected;
    from = 1;
    for (Word n : sizes) {
      expected += record(counting(n, from),
                         order[0] == 'b' ? Endian::big : Endian::little);
      from += n;
    }
    EXPECT_EQ(read_file("f.pk"), expected);

    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    from = 1;
    for (Word n : sizes) {
      const ReadResult r = read_words(kUnit, n);
      EXPECT_EQ(r.outcome, Outcome::done);
      EXPECT_EQ(r.words, counting(n, from)) << n << " words";
      from += n;
    }
    EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  }
}

// Words byte-reversed on top of the unit's order, both ways, in both
// orders. Sizes: records wholly in the buffer, records that cross it, and
// records just below, at and above the size that goes straight between the
// file and the caller's words (64 KiB, 8192 words).
TEST_F(UnitRecordTest, ReversedTransferInBothOrders) {
  auto reversed = [](std::vector<Word> w) {
    for (Word& x : w) {
      x = static_cast<Word>(__builtin_bswap64(static_cast<std::uint64_t>(x)));
    }
    return w;
  };
  auto distinct = [](Word n, Word from) {
    std::vector<Word> w;
    for (Word i = 0; i < n; ++i) {
      w.push_back(static_cast<Word>(0x0102030405060708u +
                                    static_cast<std::uint64_t>(from + i) *
                                        0x0101010101010101u));
    }
    return w;
  };
  const std::vector<Word> sizes = {1, 3, 0, 100, 8191, 8192, 8193, 5, 9000};
  const struct {
    const char* convert;
    Endian order;
    std::size_t buffer;  // 0: the default
  } cases[] = {
      {"native", Endian::little, 0},     {"big_endian", Endian::big, 0},
      {"native", Endian::little, 64},    {"big_endian", Endian::big, 64},
      {"native", Endian::little, 20000}, {"big_endian", Endian::big, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.convert) + " buffer " +
                 std::to_string(c.buffer));
    UnitioTestPeer::reset();
    if (c.buffer > 0) UnitioTestPeer::set_buffer_bytes(c.buffer);
    ScopedEnv env({{"FORT_CONVERT.pk", c.convert}});
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    std::string expected;
    Word from = 0;
    for (Word n : sizes) {
      const std::vector<Word> w = distinct(n, from);
      std::vector<Word> caller = w;
      ASSERT_EQ(unit_write_record(kUnit, caller.data(), n, true), 0);
      EXPECT_EQ(caller, w) << "the caller's words were changed";
      expected += record(reversed(w), c.order);
      from += n;
    }
    ASSERT_EQ(unit_close(kUnit), 0);
    EXPECT_TRUE(read_file("f.pk") == expected) << "file bytes differ";

    // Read back reversed gives the words; read plainly, the reversed ones.
    for (bool reverse_back : {true, false}) {
      SCOPED_TRACE(reverse_back ? "read reversed" : "read plainly");
      ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
      from = 0;
      for (Word n : sizes) {
        std::vector<Word> buf(static_cast<std::size_t>(n) + 1, kGuard);
        ASSERT_EQ(unit_read_record(kUnit, buf.data(), n, reverse_back),
                  Outcome::done);
        EXPECT_EQ(buf.back(), kGuard);
        buf.pop_back();
        const std::vector<Word> w = distinct(n, from);
        EXPECT_TRUE(buf == (reverse_back ? w : reversed(w))) << n << " words";
        from += n;
      }
      EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
      ASSERT_EQ(unit_close(kUnit), 0);
    }
  }
}

// Pairs of a label-sized record and a large one, the large ones just below,
// at and above the direct size (8192 words): the bytes on disk and the
// words read back are the same either way. Written through a 1 MiB buffer,
// which holds the whole file, so that only the direct path makes a call per
// large record; read through a 32 KiB one, so that the file is larger than
// the buffer and records below the buffer's size go straight to the words
// too.
TEST_F(UnitRecordTest, LargeRecordsAroundTheDirectSize) {
  const std::vector<Word> large = {8191, 8192, 8193, 9000, 8192, 12000};
  constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
  for (Endian order : {Endian::little, Endian::big}) {
    SCOPED_TRACE(order == Endian::big ? "big-endian" : "host order");
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(kWriteBuffer);
    ScopedEnv env(
        {{"FORT_CONVERT3", order == Endian::big ? "BIG_ENDIAN" : "NATIVE"}});
    std::string expected;
    {
      testing::ScopedFaultIo faults;
      ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
      Word from = 1;
      for (Word n : large) {
        ASSERT_EQ(unit_write_record(kUnit, counting(8, from).data(), 8), 0);
        ASSERT_EQ(unit_write_record(kUnit, counting(n, from).data(), n), 0);
        expected +=
            record(counting(8, from), order) + record(counting(n, from), order);
        from += n;
      }
      ASSERT_EQ(unit_close(kUnit), 0);
      // Whichever path a record takes, a large one costs at most one gather
      // write of its own, the label before it riding along, and the rest
      // leaves a buffer at a time. A call per record (12) or a label written
      // on its own would exceed this.
      EXPECT_LE(
          faults.counts().writes,
          static_cast<long>(large.size() + expected.size() / kWriteBuffer + 1));
    }
    EXPECT_TRUE(read_file("f.pk") == expected) << "file bytes differ";

    UnitioTestPeer::set_buffer_bytes(128 << 10);
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
    Word from = 1;
    for (std::size_t i = 0; i < large.size(); ++i) {
      const Word n = large[i];
      EXPECT_EQ(read_words(kUnit, 8).words, counting(8, from));
      // Every other large record is taken only in part: the rest is passed.
      const Word ask = i % 2 == 0 ? n : n - 3;
      const ReadResult r = read_words(kUnit, ask);
      EXPECT_EQ(r.outcome, Outcome::done);
      EXPECT_TRUE(r.words == counting(ask, from)) << n << " words";
      from += n;
    }
    EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
    ASSERT_EQ(unit_close(kUnit), 0);
  }
}

TEST_F(UnitRecordTest, WriteAfterRewindCutsOnce) {
  const std::vector<Word> w = counting(4);
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(unit_write_record(kUnit, w.data(), 4), 0);
  ASSERT_EQ(unit_rewind(kUnit), 0);
  testing::ScopedFaultIo faults;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(unit_write_record(kUnit, w.data(), 1), 0);
  EXPECT_EQ(faults.counts().ftruncates, 1);
  ASSERT_EQ(unit_close(kUnit), 0);
  const std::string one = record({1}, Endian::little);
  EXPECT_EQ(read_file("f.pk"), one + one + one);
}

// Only what lies past the write position is cut: a new or empty file has
// nothing to take away, and a needless cut to length 0 costs a write-back
// on some file systems.
TEST_F(UnitRecordTest, FirstWriteCutsOnlyWhatLiesPastIt) {
  const std::vector<Word> w = counting(4);
  const std::string one = record({1}, Endian::little);
  const struct {
    const char* what;
    std::string before;
    long cuts;
  } cases[] = {
      {"new file", "", 0},
      {"empty file", "", 0},
      {"shorter file", one, 1},
      {"longer file", one + one + one, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) != "new file") write_file("g.pk", c.before);
    ASSERT_EQ(unit_open(kUnit, "g.pk", Form::unformatted), 0);
    testing::ScopedFaultIo faults;
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(unit_write_record(kUnit, w.data(), 1), 0);
    ASSERT_EQ(unit_close(kUnit), 0);
    EXPECT_EQ(faults.counts().ftruncates, c.cuts);
    EXPECT_EQ(read_file("g.pk"), one + one);
    std::remove("g.pk");
  }
}

TEST_F(UnitRecordTest, OpenKeepsTheFileUntilTheFirstWrite) {
  const std::string a = record({1}, Endian::little);
  const std::string b = record({2, 3}, Endian::little);
  write_file("f.pk", a + b + a);
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), a + b + a);

  // Reading the first record, then writing: the write becomes the last.
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted, OpenStatus::old), 0);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::done);
  const Word nine = 9;
  ASSERT_EQ(unit_write_record(kUnit, &nine, 1), 0);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), a + record({9}, Endian::little));
}

TEST_F(UnitRecordTest, StrayBytesAtTheEndAreCutByTheNextWrite) {
  const std::string a = record({1}, Endian::little);
  write_file("f.pk", a + "xyz");
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::done);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  const Word two = 2;
  ASSERT_EQ(unit_write_record(kUnit, &two, 1), 0);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), a + record({2}, Endian::little));
}

TEST_F(UnitRecordTest, EndfileCutsAtThePosition) {
  const std::string a = record({1}, Endian::little);
  const std::string b = record({2}, Endian::little);
  write_file("f.pk", a + b + a);
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::done);
  ASSERT_EQ(unit_endfile(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), a);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  ASSERT_EQ(unit_rewind(kUnit), 0);
  EXPECT_EQ(read_words(kUnit, 1).words, std::vector<Word>{1});
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  EXPECT_EQ(unit_endfile(9), kErrNotConnected);
}

TEST_F(UnitRecordTest, AppendOpenWritesAfterTheLastRecord) {
  const std::string a = record({1}, Endian::little);
  write_file("f.pk", a);
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted, OpenStatus::append), 0);
  EXPECT_EQ(read_words(kUnit, 1).outcome, Outcome::end_of_file);
  const Word two = 2;
  ASSERT_EQ(unit_write_record(kUnit, &two, 1), 0);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("f.pk"), a + record({2}, Endian::little));
  // A missing file is created.
  ASSERT_EQ(unit_open(kUnit, "new.pk", Form::unformatted, OpenStatus::append),
            0);
  ASSERT_EQ(unit_write_record(kUnit, &two, 1), 0);
  ASSERT_EQ(unit_close(kUnit), 0);
  EXPECT_EQ(read_file("new.pk"), record({2}, Endian::little));
}

TEST_F(UnitRecordTest, ImplicitConnection) {
  const Word w = 5;
  {
    ScopedEnv env({{"FORT7", "named.pk"}, {"FORT_CONVERT7", "BIG_ENDIAN"}});
    EXPECT_EQ(unit_write_record(7, &w, 1), 0);
    EXPECT_EQ(unit_file(7), "named.pk");
  }
  EXPECT_EQ(unit_write_record(8, &w, 1), 0);
  EXPECT_EQ(unit_file(8), "fort.8");
  ASSERT_EQ(unit_close_all(), 0);
  EXPECT_EQ(read_file("named.pk"), record({5}, Endian::big));
  EXPECT_EQ(read_file("fort.8"), record({5}, Endian::little));

  // Reading connects too: the file written above reads back.
  EXPECT_EQ(read_words(8, 1).words, std::vector<Word>{5});
  // A read does not create a missing file; the read reports it.
  const ReadResult missing = read_words(9, 1);
  EXPECT_EQ(missing.outcome, Outcome::error);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(unit_connected(9));
  EXPECT_FALSE(testing::file_exists("fort.9"));
  // A rewind of an unconnected unit connects nothing.
  EXPECT_EQ(unit_rewind(10), 0);
  EXPECT_FALSE(unit_connected(10));
  EXPECT_FALSE(testing::file_exists("fort.10"));
}

TEST_F(UnitRecordTest, WrongFormAndBadUnit) {
  ASSERT_EQ(unit_open(kUnit, "lines.txt", Form::formatted), 0);
  const Word w = 1;
  EXPECT_EQ(unit_write_record(kUnit, &w, 1), kErrWrongForm);
  EXPECT_EQ(read_words(kUnit, 1).error, kErrWrongForm);
  EXPECT_EQ(unit_write_record(-1, &w, 1), kErrBadUnit);
  EXPECT_EQ(read_words(-1, 1).error, kErrBadUnit);
  EXPECT_EQ(unit_open(-1, "x", Form::unformatted), kErrBadUnit);
  EXPECT_FALSE(testing::file_exists("x"));
}

// The buffer keeps system calls per buffer, not per record: 1000 records
// of 72 bytes through a 16 KiB buffer fill it several times over.
// Every write of a unit ends on a block boundary of the file but the last
// (unaligned writes leave a disk file system's page cache in small pieces):
// records in the buffer, across it, straight from the caller, swapped,
// reversed, and after an append that starts at an unaligned offset.
TEST_F(UnitRecordTest, WritesEndOnBlockBoundaries) {
  constexpr long long kBlock = 4096;
  const std::vector<Word> sizes = {1,    10, 500,  511, 2047, 2048,  2049,
                                   3000, 0,  9000, 7,   1500, 20000, 3};
  const struct {
    const char* order;
    bool reversed;
    bool append;
  } cases[] = {{"native", false, false},
               {"big_endian", false, false},
               {"native", true, false},
               {"big_endian", true, true},
               {"native", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.order) + (c.reversed ? " reversed" : "") +
                 (c.append ? " appended" : ""));
    UnitioTestPeer::reset();
    UnitioTestPeer::set_buffer_bytes(16 << 10);
    UnitioTestPeer::set_write_block_bytes(kBlock);
    ScopedEnv env({{"FORT_CONVERT.pk", c.order}});
    const Endian order = c.order[0] == 'b' ? Endian::big : Endian::little;
    std::string expected = c.append ? std::string(1001, 'x') : "";
    write_file("f.pk", expected);
    testing::ScopedFaultIo faults;
    ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted,
                        c.append ? OpenStatus::append : OpenStatus::unknown),
              0);
    Word from = 1;
    for (const Word n : sizes) {
      std::vector<Word> w = counting(n, from);
      ASSERT_EQ(unit_write_record(kUnit, w.data(), n, c.reversed), 0);
      if (c.reversed) {
        for (Word& x : w)
          x = static_cast<Word>(
              __builtin_bswap64(static_cast<std::uint64_t>(x)));
      }
      expected += record(w, order);
      from += n;
    }
    ASSERT_EQ(unit_close(kUnit), 0);
    EXPECT_TRUE(read_file("f.pk") == expected);
    const std::vector<long long> ends = faults.counts().write_ends;
    ASSERT_GE(ends.size(), 2u);
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
      EXPECT_EQ(ends[i] % kBlock, 0)
          << "write " << i + 1 << " ends at " << ends[i];
    }
    EXPECT_EQ(ends.back(), static_cast<long long>(expected.size()));
  }
}

TEST_F(UnitRecordTest, SystemCallsPerBufferNotPerRecord) {
  constexpr std::size_t kBuffer = std::size_t{16} << 10;
  constexpr std::size_t kBytes = 1000 * 72;
  UnitioTestPeer::set_buffer_bytes(kBuffer);
  const std::vector<Word> w = counting(8);
  testing::ScopedFaultIo faults;
  ASSERT_EQ(unit_open(kUnit, "f.pk", Form::unformatted), 0);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(unit_write_record(kUnit, w.data(), 8), 0);
  ASSERT_EQ(unit_rewind(kUnit), 0);
  const long writes = faults.counts().writes;
  EXPECT_LE(writes, static_cast<long>(kBytes / kBuffer + 2));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(read_words(kUnit, 8).words, w);
  EXPECT_EQ(read_words(kUnit, 8).outcome, Outcome::end_of_file);
  // A refill may start a page into the buffer, to keep reads aligned with
  // the file, so a read brings at least half a buffer; then one read finds
  // the end.
  EXPECT_LE(faults.counts().reads,
            static_cast<long>(kBytes / (kBuffer / 2) + 2));
}

}  // namespace
}  // namespace tavren

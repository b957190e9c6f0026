#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"
#include "records/units_fixture.h"
#include "support/packed_file.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::memory_label;
using testing::Order;
using testing::Pair;

constexpr Word kBufWords = 64;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

std::string order_name(Order order) {
  return order == Order::big ? "big-endian" : "host order";
}

bool is_characters(const std::string& kind) {
  return kind == "LABL" || kind == "CHAR";
}

// A pair in memory form, as the reader delivers it, and the same pair as the
// file holds it.
struct Fixture {
  std::vector<Word> memory;
  Pair file;
};

Fixture fixture(const std::string& kind, Word word4, Word dim1, Word dim2,
                Word npack) {
  Fixture f;
  const testing::Label label =
      memory_label(kind, 11, "NAME", word4, dim1, dim2, 7, npack);
  f.memory.assign(label.begin(), label.end());
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, label.data());
  const Word data_words = LEN - 8;
  f.file.label = file_label(kind, 11, "NAME", word4, dim1, dim2, 7, npack);
  if (is_characters(kind)) {
    std::string text;
    for (Word i = 0; i < data_words; ++i) {
      text += "TEXT" + std::to_string(1000 + i);
    }
    const auto memory = testing::memory_text(text);
    f.memory.insert(f.memory.end(), memory.begin(), memory.end());
    f.file.data = testing::file_text(text);
  } else {
    for (Word i = 0; i < data_words; ++i) {
      // Every byte differs, so a swapped word cannot pass for the original.
      f.file.data.push_back(static_cast<Word>(0x0102030405060708u +
                                              static_cast<std::uint64_t>(i) *
                                                  0x0101010101010101u));
    }
    f.memory.insert(f.memory.end(), f.file.data.begin(), f.file.data.end());
  }
  return f;
}

class FbufoutTest : public UnitsTest {
 protected:
  Word write(const std::string& file, Order order, std::vector<Word>& buf,
             Word IMAX) {
    open_unformatted(2, file, order);
    Word K = -99;
    fbufout(2, buf.data(), IMAX, K);
    EXPECT_EQ(unit_close(2), 0);
    return K;
  }
};

// The bytes of one pair in both orders: numbers follow the file's order,
// name words and text keep their characters in order in a big-endian file.
TEST_F(FbufoutTest, BytesOnDisk) {
  std::vector<Word> buf(kBufWords, 0);
  const testing::Label label = memory_label("CHAR", 0x0102030405060708, "AB",
                                            -1, 1, 1, 0x1112131415161718, 0);
  std::copy(label.begin(), label.end(), buf.begin());
  buf[8] = testing::memory_text("ABCDEFGH")[0];
  const std::vector<Word> before = buf;

  ASSERT_EQ(write("big.dat", Order::big, buf, 9), -2);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(testing::read_file("big.dat"),
            bytes({
                0,    0,    0,    64,                            // length
                0x43, 0x48, 0x41, 0x52, 0x20, 0x20, 0x20, 0x20,  // "CHAR"
                1,    2,    3,    4,    5,    6,    7,    8,     // word 2
                0x41, 0x42, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // "AB"
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // -1
                0,    0,    0,    0,    0,    0,    0,    1,     // dim 1
                0,    0,    0,    0,    0,    0,    0,    1,     // dim 2
                0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // word 7
                0,    0,    0,    0,    0,    0,    0,    0,     // density
                0,    0,    0,    64,                            // length
                0,    0,    0,    8,                             // length
                0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,  // text
                0,    0,    0,    8,                             // length
            }));

  ASSERT_EQ(write("host.dat", Order::little, buf, 9), -2);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(testing::read_file("host.dat"),
            bytes({
                64,   0,    0,    0,                             // length
                0x20, 0x20, 0x20, 0x20, 0x52, 0x41, 0x48, 0x43,  // "CHAR"
                8,    7,    6,    5,    4,    3,    2,    1,     // word 2
                0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x42, 0x41,  // "AB"
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // -1
                1,    0,    0,    0,    0,    0,    0,    0,     // dim 1
                1,    0,    0,    0,    0,    0,    0,    0,     // dim 2
                0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // word 7
                0,    0,    0,    0,    0,    0,    0,    0,     // density
                64,   0,    0,    0,                             // length
                8,    0,    0,    0,                             // length
                0x48, 0x47, 0x46, 0x45, 0x44, 0x43, 0x42, 0x41,  // text
                8,    0,    0,    0,                             // length
            }));

  // A kind other than text keeps its data words as numbers.
  std::vector<Word> numbers = fixture("SPEC", 0, 1, 1, 1).memory;
  ASSERT_EQ(write("numbers.dat", Order::big, numbers, 10), -2);
  const std::string file = testing::read_file("numbers.dat");
  EXPECT_EQ(file.substr(4, 8),
            bytes({0x53, 0x50, 0x45, 0x43, 0x20, 0x20, 0x20, 0x20}));
  EXPECT_EQ(file.substr(76, 8), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

// Every kind and several densities, in both orders: the file holds what the
// independent builder makes of the pair, and the reader gives the buffer
// back word for word.
TEST_F(FbufoutTest, RoundTripThroughTheReader) {
  for (Order order : {Order::little, Order::big}) {
    for (const char* kind : {"SPEC", "FOUR", "LABL", "CHAR", "GRID"}) {
      for (Word npack : {0, 1, 2, -3, 16, 32}) {
        SCOPED_TRACE(std::string(kind) + " density " + std::to_string(npack) +
                     " " + order_name(order));
        const Fixture f = fixture(kind, -4, 5, 3, npack);
        const auto IMAX = static_cast<Word>(f.memory.size());
        std::vector<Word> buf = f.memory;
        buf.resize(kBufWords, 0);
        const std::vector<Word> before = buf;
        ASSERT_EQ(write("pair.dat", order, buf, IMAX), -2);
        EXPECT_EQ(buf, before);
        EXPECT_EQ(testing::read_file("pair.dat"),
                  testing::packed_bytes({f.file}, order));

        open_unformatted(1, "pair.dat", order, OpenStatus::old);
        std::vector<Word> back(kBufWords, 0);
        Word K = -99, LEN = -99;
        fbuffin(1, back.data(), kBufWords, K, LEN);
        EXPECT_EQ(K, -1);
        EXPECT_EQ(LEN, IMAX);
        EXPECT_EQ(back, before);
        EXPECT_EQ(unit_close(1), 0);
      }
    }
  }
}

// A file read and written back pair by pair is the same file, except label
// word 4 above 2147483647, which the reader turns back into a negative value.
TEST_F(FbufoutTest, CopyIsByteIdentical) {
  struct Case {
    const char* kind;
    Word word4, dim1, dim2, npack;
  };
  const Case cases[] = {
      {"SPEC", 2147483647, 2080, 1, 2},
      {"FOUR", -1, 4, 4, 0},
      {"LABL", 0, 0, 0, 1},
      {"CHAR", 4294967295, 3, 1, 0},
      {"GRID", 6, 7, 2, -16},
      {"GRID", 0, -1, 5, 1},
  };
  // Each way between the byte orders, with the data in memory form and
  // with the data left as the input file holds them (the copy's way):
  // the same bytes either way.
  for (Order from : {Order::little, Order::big}) {
    for (Order to : {Order::little, Order::big}) {
      for (bool file_form : {false, true}) {
        SCOPED_TRACE(order_name(from) + " to " + order_name(to) +
                     (file_form ? ", data in file form" : ""));
        std::vector<Pair> in, want;
        for (const Case& s : cases) {
          Fixture f = fixture(s.kind, s.word4, s.dim1, s.dim2, s.npack);
          in.push_back(f.file);
          if (s.word4 > 2147483647) f.file.label[3] = s.word4 - 4294967296;
          want.push_back(f.file);
        }
        testing::write_file("in.dat", testing::packed_bytes(in, from));
        open_unformatted(1, "in.dat", from, OpenStatus::old);
        open_unformatted(2, "out.dat", to);
        std::vector<Word> buf(4096, 0);
        Word K = -1, LEN = 0, pairs = 0;
        for (;;) {
          FileFormData raw;
          fbuffin(1, buf.data(), static_cast<Word>(buf.size()), K, LEN,
                  file_form ? &raw : nullptr);
          EXPECT_EQ(raw.held, file_form && K < 0);
          if (K >= 0) break;
          Word KOUT = 0;
          fbufout(2, buf.data(), LEN < 8 ? 8 : LEN, KOUT,
                  file_form ? &raw : nullptr);
          ASSERT_EQ(KOUT, -2);
          ++pairs;
        }
        EXPECT_EQ(K, 0);
        EXPECT_EQ(pairs, 6);
        ASSERT_EQ(unit_close(2), 0);
        ASSERT_EQ(unit_close(1), 0);
        EXPECT_EQ(testing::read_file("out.dat"),
                  testing::packed_bytes(want, to));
      }
    }
  }
  EXPECT_EQ(printed(), "");
}

TEST_F(FbufoutTest, ShortAndEmptyPairs) {
  const struct {
    const char* kind;
    Word IMAX;
    std::vector<std::int32_t> lengths;  // of the records written
  } cases[] = {
      {"GRID", 8, {64, 0}}, {"CHAR", 8, {64, 0}},   {"LABL", 0, {64}},
      {"CHAR", -5, {64}},   {"GRID", 10, {64, 16}}, {"CHAR", 9, {64, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.IMAX));
    std::vector<Word> buf = fixture(c.kind, 0, 2, 1, 1).memory;
    buf.resize(kBufWords, 0x0102030405060708);
    const std::vector<Word> before = buf;
    ASSERT_EQ(write("short.dat", Order::big, buf, c.IMAX), -2);
    EXPECT_EQ(buf, before);
    const auto parsed =
        testing::parse_records(testing::read_file("short.dat"), Order::big);
    EXPECT_TRUE(parsed.clean);
    std::vector<std::int32_t> lengths;
    for (const auto& r : parsed.records) lengths.push_back(r.length);
    EXPECT_EQ(lengths, c.lengths);
  }
}

// On a host whose floats fill two integer words the writer exchanges the
// words of each float (all data when unpacked, the header when packed) and
// the reader exchanges them back. Nothing else changes with it.
TEST_F(FbufoutTest, FloatWordPairsWhenFloatsTakeTwoWords) {
  machtyp.INTSIZE = 2;
  const struct {
    const char* kind;
    Word dim1, npack;
    std::size_t pairs;  // exchanged on disk, from the first data word
  } cases[] = {
      {"GRID", 5, 0, 5},                      // 5 values of two words each
      {"GRID", 3, 1, 1},                      // 3 words: the last stays
      {"SPEC", 4, 2, 3},                      // three header words
      {"GRID", 40, 2, 2}, {"CHAR", 2, 0, 0},  // text is reversed, not exchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.npack));
    Fixture f = fixture(c.kind, 0, c.dim1, 1, c.npack);
    for (std::size_t p = 0; p < c.pairs; ++p) {
      std::swap(f.file.data[2 * p], f.file.data[2 * p + 1]);
    }
    std::vector<Word> buf = f.memory;
    buf.push_back(-1);  // beyond IMAX
    const std::vector<Word> before = buf;
    const auto IMAX = static_cast<Word>(f.memory.size());
    ASSERT_EQ(write("pair.dat", Order::big, buf, IMAX), -2);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(testing::read_file("pair.dat"),
              testing::packed_bytes({f.file}, Order::big));

    open_unformatted(1, "pair.dat", Order::big, OpenStatus::old);
    std::vector<Word> back(buf.size(), -1);
    Word K = -99, LEN = -99;
    fbuffin(1, back.data(), IMAX + 1, K, LEN);
    EXPECT_EQ(K, -1);
    EXPECT_EQ(back, before);
    EXPECT_EQ(unit_close(1), 0);
  }
  // A packed record shorter than its header: only whole pairs within it.
  std::vector<Word> buf = fixture("GRID", 0, 40, 1, 2).memory;
  buf.resize(11);
  buf.push_back(-1);
  const std::vector<Word> before = buf;
  ASSERT_EQ(write("short.dat", Order::big, buf, 11), -2);
  EXPECT_EQ(buf, before);
  const auto records =
      testing::parse_records(testing::read_file("short.dat"), Order::big)
          .records;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].words,
            std::vector<Word>({before[9], before[8], before[10]}));
}

// /dev/full refuses every write. With a buffer smaller than a label record
// the label write itself reaches the device and fails. No data record
// follows, and the caller's buffer is as it was, text included.
TEST_F(FbufoutTest, FailedLabelWriteRestoresTheBuffer) {
  UnitioTestPeer::set_buffer_bytes(16);
  for (const char* kind : {"CHAR", "LABL", "GRID"}) {
    SCOPED_TRACE(kind);
    std::vector<Word> buf = fixture(kind, 0, 3, 1, 1).memory;
    const std::vector<Word> before = buf;
    open_unformatted(2, "/dev/full", Order::big);
    Word K = -99;
    fbufout(2, buf.data(), static_cast<Word>(buf.size()), K);
    EXPECT_EQ(K, 2);
    unit_close(2);  // reports the lost write; only the buffer matters here
    EXPECT_EQ(buf, before);
  }
}

// With room for the label record in the buffer, the failure comes with the
// data record, which is larger than the buffer.
TEST_F(FbufoutTest, FailedDataWriteRestoresTheBuffer) {
  UnitioTestPeer::set_buffer_bytes(128);
  for (const char* kind : {"CHAR", "LABL", "SPEC", "GRID"}) {
    SCOPED_TRACE(kind);
    std::vector<Word> buf = fixture(kind, 0, 40, 1, 1).memory;
    const std::vector<Word> before = buf;
    open_unformatted(2, "/dev/full", Order::little);
    Word K = -99;
    fbufout(2, buf.data(), static_cast<Word>(buf.size()), K);
    EXPECT_EQ(K, 2);
    unit_close(2);
    EXPECT_EQ(buf, before);
  }
}

}  // namespace
}  // namespace tavren

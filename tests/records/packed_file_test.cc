// The fixture builder is what the reader's tests trust, so its bytes are
// pinned by hand here.
#include "support/packed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tavren {
namespace {

using testing::Order;

// Takes ints so that values such as 0xff can be listed in braces without a narrowing error, and
// appends them one at a time so that zero bytes stay in the string.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// File words are compared as numbers, with the first character in the most significant byte
// whatever the host. Memory words are compared through a char pointer, because there the
// characters must lie in address order.
TEST(PackedFileTest, NameAndTextWords) {
  EXPECT_EQ(static_cast<std::uint64_t>(testing::file_name("SPEC")),
            0x5350454320202020u);
  EXPECT_EQ(static_cast<std::uint64_t>(testing::file_name("AB")),
            0x4142202020202020u);
  const Word memory = testing::memory_name("SPEC");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&memory), 8), "SPEC    ");
  const auto text = testing::file_text("ABCDEFGHIJ");
  // Ten characters need two words, so the second holds "IJ" and six blanks (0x20).
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(static_cast<std::uint64_t>(text[0]), 0x4142434445464748u);
  EXPECT_EQ(static_cast<std::uint64_t>(text[1]), 0x494a202020202020u);
  const auto mem = testing::memory_text("ABCDEFGHIJ");
  ASSERT_EQ(mem.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem.data()), 16),
            "ABCDEFGHIJ      ");
}

TEST(PackedFileTest, RecordBytesInBothOrders) {
  // The length before and after the data counts the data bytes alone: 2 words of 8 bytes give 16.
  // In little order the name word is swapped like the number, so its blanks come first.
  const std::vector<Word> words = {testing::file_name("SPEC"),
                                   0x0102030405060708};
  EXPECT_EQ(testing::record_bytes(words, Order::big),
            bytes({0,    0,    0,    16,                            // length
                   0x53, 0x50, 0x45, 0x43, 0x20, 0x20, 0x20, 0x20,  // "SPEC"
                   1,    2,    3,    4,    5,    6,    7,    8,     // number
                   0,    0,    0,    16}));                         // length
  EXPECT_EQ(testing::record_bytes(words, Order::little),
            bytes({16,   0,    0,    0,                             // length
                   0x20, 0x20, 0x20, 0x20, 0x43, 0x45, 0x50, 0x53,  // "SPEC"
                   8,    7,    6,    5,    4,    3,    2,    1,     // number
                   16,   0,    0,    0}));                          // length
  // A record without data still has both length fields, 4 zero bytes each.
  EXPECT_EQ(testing::record_bytes({}, Order::big), std::string(8, '\0'));
}

// The data sizes are 3 words, 4 words (25 characters padded to 32) and none, so the walk over the
// offsets meets an empty data record too.
TEST(PackedFileTest, ParsesBackWhatItBuilt) {
  const std::vector<testing::Pair> pairs = {
      {testing::file_label("GRID", -1, "TEMP", 2, 3, 1, 0, 1), {10, 11, 12}},
      {testing::file_label("LABL", 0, "TEXT", 0, 0, 0, 0, 1),
       testing::file_text("EIGHTY CHARACTERS OF TEXT")},
      {testing::file_label("GRID", 0, "NONE", 0, 0, 1, 0, 1), {}},
  };
  for (Order order : {Order::little, Order::big}) {
    const std::string file = testing::packed_bytes(pairs, order);
    const testing::Parsed parsed = testing::parse_records(file, order);
    EXPECT_TRUE(parsed.clean);
    ASSERT_EQ(parsed.records.size(), 6u);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& label = parsed.records[2 * i];
      const auto& data = parsed.records[2 * i + 1];
      EXPECT_EQ(label.offset, offset);
      EXPECT_EQ(label.length, 64);
      // With both ends given, std::equal also fails when the lengths differ.
      EXPECT_TRUE(std::equal(label.words.begin(), label.words.end(),
                             pairs[i].label.begin(), pairs[i].label.end()));
      EXPECT_EQ(data.words, pairs[i].data);
      // Offsets point at a record's leading length field, so the next label lies 8 bytes of length
      // fields plus the data further on. For the first pair that is 72 + 8 + 24 = 104.
      offset = data.offset + 8 + static_cast<std::size_t>(data.length);
    }
    EXPECT_EQ(offset, file.size());
  }
}

TEST(PackedFileTest, DamageStopsTheParse) {
  const std::vector<testing::Pair> pairs = {
      {testing::file_label("GRID", 0, "TEMP", 0, 2, 1, 0, 1), {1, 2}}};
  const Order order = Order::big;
  // The good file has 96 bytes: the label record fills 0 to 71, the data record has its lengths at
  // 72 and 92 and its 16 data bytes between them.
  const std::string good = testing::packed_bytes(pairs, order);
  const struct {
    const char* what;
    std::string bytes;
    // Records that parse whole ahead of the damage are still returned; the damaged one is not
    // counted.
    std::size_t records;
  } cases[] = {
      {"cut inside the data record", testing::cut_at(good, good.size() - 5), 1},
      {"cut inside a length field", testing::cut_at(good, 2), 0},
      {"leading length changed", testing::with_length(good, 72, 24, order), 1},
      {"trailing length changed",
       testing::with_length(good, good.size() - 4, 8, order), 1},
      {"stray bytes", testing::with_stray_bytes(good, 3), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::Parsed parsed = testing::parse_records(c.bytes, order);
    EXPECT_FALSE(parsed.clean);
    EXPECT_EQ(parsed.records.size(), c.records);
  }
}

}  // namespace
}  // namespace tavren

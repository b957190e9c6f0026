/*
 * Checks fbuffin, which reads a label record and its data record into one buffer, and the
 * single-record routines rdbuf and rdskip. Tests build file bytes in memory, often damaged on
 * purpose, open them as unit 1 through use_file() and then read pair after pair, so each read
 * depends on where the one before it left the unit. K tells the outcome: -1 for a pair with room
 * to spare, -2 for an exact fit or a label alone, 0 for the end of the file, 1 for a pair cut to
 * the buffer, 2 for a failed read. Warnings are collected from unit 6 through printed().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/records.h"
#include "records/units_fixture.h"
#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::memory_label;
using testing::Order;
using testing::Pair;

// Fills the buffer before a read, so that a word the reader should not have stored shows up as
// changed.
constexpr Word kUntouched = 0x5a5a5a5a5a5a5a5a;
constexpr Word kBufWords = 64;

const char kReadError[] = "WARNING: ERROR OCCURRED DURING READ\n";
const char kEndOfFile[] = "WARNING: UNEXPECTED END OF FILE\n";

// Both numbers are passed as text already padded to ten columns, as in "        12".
std::string too_small(const char* specified, const char* required) {
  return std::string("WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL\n") +
         "         SIZE SPECIFIED:" + specified +
         ", SIZE REQUIRED:" + required + "\n";
}

// General data, n values, unpacked: a pair of 8 + n words.
Pair grid(Word n, Word first) {
  // With n by 1 values at pack 1 the length rule gives n data words: grid(6, 100) holds 100 to 105
  // and has length 14.
  Pair p{file_label("GRID", 7, "TEMP", 0, n, 1, 0, 1), {}};
  for (Word i = 0; i < n; ++i) p.data.push_back(first + i);
  return p;
}

const char kText[] = "HELLO, PACKED WORLD!";  // three words of text
// The 20 characters take three words, so the last four bytes are blanks.
Pair text() {
  return {file_label("CHAR", 0, "NOTE", 0, 3, 1, 0, 0),
          testing::file_text(kText)};
}

// The label without its data record, 72 bytes with the two length fields, so that a test can
// follow it with a damaged record or with nothing.
std::string label_record(const Pair& p, Order order) {
  return testing::record_bytes(
      std::vector<Word>(p.label.begin(), p.label.end()), order);
}

struct Got {
  Word K;
  Word LEN;
};

class FbuffinTest : public UnitsTest {
 protected:
  // A second call in the same test replaces the file and starts again at its first record.
  void use_file(const std::string& bytes, Order order) {
    testing::write_file("in.dat", bytes);
    open_unformatted(1, "in.dat", order, OpenStatus::old);
  }

  // Both results start at -99, which no test expects, so an output left unset is noticed. The size
  // of IMAX must stay within the kBufWords words of the buffer.
  Got read(Word IU, Word IMAX) {
    Got got{-99, -99};
    fbuffin(IU, buf_.data(), IMAX, got.K, got.LEN);
    return got;
  }

  std::vector<Word> buf_ = std::vector<Word>(kBufWords, kUntouched);
};

TEST_F(FbuffinTest, StatusesAndWarnings) {
  // One call: the buffer size given, then the K and LEN expected from it.
  struct Step {
    Word IMAX, K, LEN;
  };
  const Pair a = grid(6, 100);  // 14 words
  const Pair b = text();        // 11 words
  // The dimensions multiply to -5, so LEN becomes 8 - 5 = 3. The two data words on disk must be
  // passed without being delivered, or the next read would take them for a label.
  const Pair negative{file_label("GRID", 0, "NEG", 0, -1, 5, 0, 1), {1, 2}};
  // No data words, but the empty data record still has to be read past, and LEN is the eight words
  // of the label.
  const Pair empty{file_label("GRID", 0, "NONE", 0, 0, 5, 0, 1), {}};
  for (Order order : {Order::little, Order::big}) {
    const std::string ab = testing::packed_bytes({a, b}, order);
    const std::string a_only = testing::packed_bytes({a}, order);
    // With 14 words on file and room for 12, K is 1 and LEN is 12, and the following read finds
    // the next pair. After a failure LEN shows how far the reader came: 0 if the label itself was
    // bad, otherwise the label's length limited to the buffer, as in 10 for the last case. Ending
    // before a data record starts prints the end-of-file warning, ending inside one the read
    // error. Three stray bytes are too few for a length field and count as a clean end.
    const struct {
      const char* what;
      std::string bytes;
      std::vector<Step> steps;
      std::string printed;
    } cases[] = {
        {"empty file", "", {{20, 0, 0}, {20, 0, 0}}, ""},
        {"pairs, then a clean end",
         ab,
         {{20, -1, 14}, {20, -1, 11}, {20, 0, 0}},
         ""},
        {"a pair exactly the buffer's size",
         a_only,
         {{14, -2, 14}, {14, 0, 0}},
         ""},
        {"a data record too long; the next pair still read",
         ab,
         {{12, 1, 12}, {12, -1, 11}, {12, 0, 0}},
         too_small("        12", "        14")},
        {"no room at all",
         ab,
         {{0, 1, 0}, {0, 1, 0}, {0, 0, 0}},
         too_small("         0", "        14") +
             too_small("         0", "        11")},
        {"the file ends after a label record",
         a_only + label_record(b, order),
         {{20, -1, 14}, {20, 2, 11}},
         kEndOfFile},
        {"a data record shorter than its label says",
         label_record(a, order) + testing::record_bytes({1, 2, 3, 4, 5}, order),
         {{20, 2, 14}},
         kReadError},
        {"a label record too short",
         testing::record_bytes({1, 2, 3}, order),
         {{20, 2, 0}},
         kReadError},
        {"the file ends inside a label record",
         testing::cut_at(a_only, 40),
         {{20, 2, 0}},
         kReadError},
        {"stray bytes after the last pair",
         testing::with_stray_bytes(a_only, 3),
         {{20, -1, 14}, {20, 0, 0}},
         ""},
        {"the length fields of a data record disagree",
         testing::with_length(a_only, a_only.size() - 4, 40, order),
         {{20, 2, 14}},
         kReadError},
        {"a negative count passes its data record",
         testing::packed_bytes({negative, a}, order),
         {{20, -1, 3}, {20, -1, 14}, {20, 0, 0}},
         ""},
        {"an empty data record",
         testing::packed_bytes({empty, a}, order),
         {{20, -1, 8}, {20, -1, 14}, {20, 0, 0}},
         ""},
        {"a negative count, then the file ends",
         label_record(negative, order),
         {{20, 2, 3}},
         kEndOfFile},
        {"a negative count, then a cut data record",
         label_record(negative, order) +
             testing::cut_at(testing::record_bytes({1, 2}, order), 10),
         {{20, 2, 3}},
         kReadError},
        {"an empty data record cut short",
         label_record(empty, order) +
             testing::cut_at(testing::record_bytes({}, order), 6),
         {{20, 2, 8}},
         kReadError},
        {"a data record too long, then the file ends",
         label_record(a, order),
         {{10, 2, 10}},
         too_small("        10", "        14") + kEndOfFile},
    };
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (order == Order::big ? " (big-endian)" : " (host order)"));
      // A numbered output file for each case keeps its warnings apart from those of the case
      // before.
      ASSERT_EQ(
          unit_open(6, "out" + std::to_string(n++) + ".txt", Form::formatted),
          0);
      use_file(c.bytes, order);
      for (const Step& step : c.steps) {
        const Got got = read(1, step.IMAX);
        EXPECT_EQ(got.K, step.K);
        EXPECT_EQ(got.LEN, step.LEN);
      }
      EXPECT_EQ(printed(), c.printed);
    }
  }
}

// Labels that differ from the one before in a single word the length
// rule reads (dimension, density, kind), or in none, or only in words it
// does not read: each pair's length is the rule's for its own label.
TEST_F(FbuffinTest, LengthOfEveryLabelInARun) {
  // Neighbouring rows matter here, so their order is part of the test. From 4 by 3 to 5 by 3 the
  // length goes from 20 to 23, and a length carried over from the previous label would be wrong.
  const struct {
    const char* kind;
    const char* name;
    Word dim1, dim2, npack;
  } labels[] = {
      {"GRID", "TEMP", 4, 3, 1},  {"GRID", "TEMP", 4, 3, 1},
      {"GRID", "WIND", 4, 3, 1},  {"GRID", "WIND", 5, 3, 1},
      {"GRID", "WIND", 5, 2, 1},  {"GRID", "WIND", 5, 2, 4},
      {"GRID", "WIND", 5, 2, -4}, {"SPEC", "WIND", 5, 2, -4},
      {"SPEC", "WIND", 5, 2, 0},  {"CHAR", "WIND", 5, 2, 0},
      {"CHAR", "WIND", 5, 2, 0},
  };
  std::vector<Pair> pairs;
  std::vector<Word> lengths;
  Word n = 0;
  for (const auto& l : labels) {
    ++n;
    const testing::Label m =
        memory_label(l.kind, n, l.name, 0, l.dim1, l.dim2, 0, l.npack);
    Word LEN = 0, NWDS = 0, NPACK = 0;
    // The expected length comes from lblchk on the memory form of the label, so this test checks
    // that fbuffin agrees with it, not that the rule itself is right.
    lblchk(LEN, NWDS, NPACK, m.data());
    lengths.push_back(LEN);
    Pair p{file_label(l.kind, n, l.name, 0, l.dim1, l.dim2, 0, l.npack), {}};
    // Starts at 8 because LEN includes the label, which gives the data record exactly LEN - 8
    // words.
    for (Word i = 8; i < LEN; ++i) p.data.push_back(i);
    pairs.push_back(p);
  }
  use_file(testing::packed_bytes(pairs, Order::little), Order::little);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE("pair " + std::to_string(i + 1));
    const Got got = read(1, kBufWords);
    EXPECT_EQ(got.K, -1);
    EXPECT_EQ(got.LEN, lengths[i]);
    // Word 2 holds the pair's number, so a skipped or repeated pair is noticed even where two
    // labels have the same length.
    EXPECT_EQ(buf_[1], static_cast<Word>(i + 1));
  }
  EXPECT_EQ(read(1, kBufWords).K, 0);
  EXPECT_EQ(printed(), "");
}

TEST_F(FbuffinTest, DeliversMemoryForm) {
  // Kind SPEC holds two words for each of its 2 by 1 values here, so four data words and a length
  // of 12. The first value has eight different bytes, which makes a wrong byte order visible.
  const Pair packed{file_label("SPEC", -3, "WIND", 9, 2, 1, 5, 1),
                    {0x0102030405060708, -2, 3, 4}};
  for (Order order : {Order::little, Order::big}) {
    SCOPED_TRACE(order == Order::big ? "big-endian" : "host order");
    use_file(testing::packed_bytes({packed, text()}, order), order);

    ASSERT_EQ(read(1, kBufWords).LEN, 12);
    const testing::Label want = memory_label("SPEC", -3, "WIND", 9, 2, 1, 5, 1);
    EXPECT_EQ(std::vector<Word>(buf_.begin(), buf_.begin() + 8),
              std::vector<Word>(want.begin(), want.end()));
    EXPECT_EQ(buf_[0], nc4to8("SPEC"));
    EXPECT_EQ(std::vector<Word>(buf_.begin() + 8, buf_.begin() + 12),
              packed.data);
    // Nothing may be stored beyond the LEN words of the pair.
    EXPECT_EQ(buf_[12], kUntouched);

    ASSERT_EQ(read(1, kBufWords).LEN, 11);
    EXPECT_EQ(buf_[0], nc4to8("CHAR"));
    EXPECT_EQ(buf_[2], nc4to8("NOTE"));
    // Characters must stand in reading order in memory for both file orders, with the blanks that
    // fill the third word.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buf_[8]), 24),
              "HELLO, PACKED WORLD!    ");
    // Without this, words left from the first byte order could satisfy the checks for the second.
    buf_.assign(kBufWords, kUntouched);
  }
}

TEST_F(FbuffinTest, CutRecordDeliversConvertedWordsThatFit) {
  use_file(testing::packed_bytes({text(), grid(2, 5)}, Order::big), Order::big);
  // Room for the label and one data word: the first eight characters must arrive already
  // converted, although the pair did not fit.
  const Got got = read(1, 9);
  EXPECT_EQ(got.K, 1);
  EXPECT_EQ(got.LEN, 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buf_[8]), 8),
            "HELLO, P");
  EXPECT_EQ(buf_[9], kUntouched);
  // The rest of the cut record was passed, so this read starts at the next label.
  ASSERT_EQ(read(1, kBufWords).LEN, 10);
  EXPECT_EQ(buf_[8], 5);
  EXPECT_EQ(buf_[9], 6);
}

TEST_F(FbuffinTest, LabelWordFourFromFourByteWriters) {
  // Word 4 is delivered as the signed value of its low 32 bits. 6442450943 is 4294967296 +
  // 2147483647, so the upper part drops out and 2147483647 remains, while 2147483648 has the sign
  // bit set and becomes negative.
  const struct {
    Word on_disk, delivered;
  } cases[] = {
      {4294967295, -1},
      {2147483647, 2147483647},
      {2147483648, -2147483648},
      {6442450943, 2147483647},
      {-5, -5},
      {0, 0},
  };
  std::vector<Pair> pairs;
  for (const auto& c : cases) {
    pairs.push_back({file_label("GRID", 0, "W4", c.on_disk, 0, 0, 0, 1), {}});
  }
  use_file(testing::packed_bytes(pairs, Order::big), Order::big);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_disk);
    ASSERT_EQ(read(1, kBufWords).K, -1);
    EXPECT_EQ(buf_[3], c.delivered);
  }
}

TEST_F(FbuffinTest, LabelOnlyModes) {
  const Pair a = grid(6, 100);
  const Pair b = text();
  use_file(testing::packed_bytes({a, b, a}, Order::big), Order::big);

  // Label with its data record skipped: LEN is left as it was.
  Got got{-99, 777};
  // A negative IMAX asks for the label alone. With a positive unit the data record is skipped too,
  // which the next call proves by finding the CHAR label.
  fbuffin(1, buf_.data(), -kBufWords, got.K, got.LEN);
  EXPECT_EQ(got.K, -2);
  EXPECT_EQ(got.LEN, 777);
  EXPECT_EQ(buf_[0], nc4to8("GRID"));
  EXPECT_EQ(buf_[8], kUntouched);

  // Label only, then the data record for it.
  got = {-99, 777};
  // With both arguments negative the data record stays unread, and the unit waits in front of it.
  fbuffin(-1, buf_.data(), -kBufWords, got.K, got.LEN);
  EXPECT_EQ(got.K, -2);
  EXPECT_EQ(got.LEN, 777);
  EXPECT_EQ(buf_[0], nc4to8("CHAR"));
  EXPECT_EQ(buf_[8], kUntouched);
  // A negative unit with a positive IMAX reads that data record. The label still in the buffer
  // gives its length and kind, so the buffer must not be changed between the two calls.
  got = read(-1, kBufWords);
  EXPECT_EQ(got.K, -1);
  EXPECT_EQ(got.LEN, 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buf_[8]), 20),
            "HELLO, PACKED WORLD!");

  EXPECT_EQ(printed(), "");
}

// The data-only mode takes the caller's label as it stands: its length, no
// reversal, no change to word 4.
TEST_F(FbuffinTest, DataOnlyUsesTheCallersLabel) {
  use_file(testing::packed_bytes({grid(6, 100), grid(1, 9)}, Order::little),
           Order::little);
  Got got{-99, 777};
  fbuffin(-1, buf_.data(), -kBufWords, got.K, got.LEN);
  ASSERT_EQ(got.K, -2);
  // Two values where the file's label says six, and a word 4 the reader
  // would have changed.
  const testing::Label label =
      memory_label("GRID", 0, "MINE", 4294967295, 2, 1, 0, 1);
  // Replaces the label just read, so the length must now come from this one: 2 by 1 gives 10 words
  // instead of 14. A full read would have turned 4294967295 in word 4 into -1, but here it has to
  // stay.
  std::copy(label.begin(), label.end(), buf_.begin());
  got = read(-1, kBufWords);
  EXPECT_EQ(got.K, -1);
  EXPECT_EQ(got.LEN, 10);
  EXPECT_EQ(std::vector<Word>(buf_.begin(), buf_.begin() + 8),
            std::vector<Word>(label.begin(), label.end()));
  EXPECT_EQ(buf_[8], 100);
  EXPECT_EQ(buf_[9], 101);
  EXPECT_EQ(buf_[10], kUntouched);
  // The rest of the data record was passed.
  ASSERT_EQ(read(1, kBufWords).LEN, 9);
  EXPECT_EQ(buf_[8], 9);
}

TEST_F(FbuffinTest, FailedSkipOfADataRecord) {
  const Pair a = grid(6, 100);
  // Both failures give K = 2 but differ in LEN: a missing data record leaves the caller's 777,
  // while one cut after 20 of its 56 bytes sets it to 0.
  const struct {
    const char* what;
    std::string bytes;
    Word LEN;
    const char* printed;
  } cases[] = {
      {"end of file", label_record(a, Order::little), 777, kEndOfFile},
      {"a cut data record",
       label_record(a, Order::little) +
           testing::cut_at(testing::record_bytes(a.data, Order::little), 20),
       0, kReadError},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(
        unit_open(6, "out" + std::to_string(n++) + ".txt", Form::formatted), 0);
    use_file(c.bytes, Order::little);
    Got got{-99, 777};
    fbuffin(1, buf_.data(), -kBufWords, got.K, got.LEN);
    EXPECT_EQ(got.K, 2);
    EXPECT_EQ(got.LEN, c.LEN);
    EXPECT_EQ(printed(), c.printed);
  }
}

// Cut a good file at every length: the reader never crashes or invents a
// pair, and reports each boundary as it should.
TEST_F(FbuffinTest, TruncatedAtEveryLength) {
  const std::vector<Pair> pairs = {grid(2, 1), text()};
  const std::string good = testing::packed_bytes(pairs, Order::big);
  const auto records = testing::parse_records(good, Order::big).records;
  ASSERT_EQ(records.size(), 4u);
  // First byte after a record: its data and the two 4-byte length fields. The four records of this
  // file end at 72, 96, 168 and 200.
  auto end_of = [&](std::size_t r) {
    return records[r].offset + 8 + static_cast<std::size_t>(records[r].length);
  };
  const Word lens[] = {10, 11};

  // The last round uses the uncut file, which must read to a clean end.
  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(
        unit_open(6, "out" + std::to_string(cut) + ".txt", Form::formatted), 0);
    use_file(testing::cut_at(good, cut), Order::big);

    // Number of pairs whose data record lies completely before the cut. A cut at 100 gives 1, and
    // the checks below then look at the second pair.
    std::size_t whole = 0;
    while (whole < pairs.size() && end_of(2 * whole + 1) <= cut) ++whole;
    for (std::size_t i = 0; i < whole; ++i) {
      const Got got = read(1, kBufWords);
      EXPECT_EQ(got.K, -1);
      EXPECT_EQ(got.LEN, lens[i]);
    }
    if (whole == pairs.size()) {
      EXPECT_EQ(read(1, kBufWords).K, 0);
      EXPECT_EQ(printed(), "");
      continue;
    }
    const auto& label = records[2 * whole];
    const auto& data = records[2 * whole + 1];
    const Got got = read(1, kBufWords);
    // For the second pair, whose label starts at 96, cuts at 96 to 99 are a clean end and cuts at
    // 100 to 167 a read error with no length known.
    if (cut < label.offset + 4) {
      // Fewer than 4 bytes where a label should begin: the end.
      EXPECT_EQ(got.K, 0);
      EXPECT_EQ(got.LEN, 0);
      EXPECT_EQ(printed(), "");
    } else if (cut < end_of(2 * whole)) {
      EXPECT_EQ(got.K, 2);
      EXPECT_EQ(got.LEN, 0);
      EXPECT_EQ(printed(), kReadError);
    } else {
      EXPECT_EQ(got.K, 2);
      EXPECT_EQ(got.LEN, lens[whole]);
      // The label is complete, so LEN is known. With the second data record starting at 168, cuts
      // up to 171 leave no full length field and count as end of file, and later ones are a read
      // error.
      EXPECT_EQ(printed(), cut < data.offset + 4 ? kEndOfFile : kReadError);
    }
  }
}

// The two single-record routines tell an end of file from an error by the
// count: set to 0 at the end, kept after an error.
TEST_F(FbuffinTest, SingleRecordRoutines) {
  using testing::record_bytes;
  use_file(record_bytes({1, 2}, Order::big) + record_bytes({3}, Order::big) +
               record_bytes({4, 5, 6}, Order::big),
           Order::big);
  Word words[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  Word LENGTH = 2;
  Word OK = 0;
  rdbuf(1, words, LENGTH, OK);
  EXPECT_EQ(OK, kTrue);
  EXPECT_EQ(LENGTH, 2);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 2);
  // More than the one word in the record: a skip does not compare the count with the record and
  // leaves it unchanged.
  LENGTH = 5;
  rdskip(1, LENGTH, OK);
  EXPECT_EQ(OK, kTrue);
  EXPECT_EQ(LENGTH, 5);
  LENGTH = 1;
  rdbuf(1, words, LENGTH, OK);  // the rest of the record is passed
  EXPECT_EQ(OK, kTrue);
  EXPECT_EQ(words[0], 4);
  // Still the 2 from the first record, since one word was asked for.
  EXPECT_EQ(words[1], 2);
  LENGTH = 3;
  rdbuf(1, words, LENGTH, OK);
  EXPECT_EQ(OK, kFalse);
  EXPECT_EQ(LENGTH, 0);
  LENGTH = 3;
  rdskip(1, LENGTH, OK);
  EXPECT_EQ(OK, kFalse);
  EXPECT_EQ(LENGTH, 0);

  use_file(record_bytes({7}, Order::big), Order::big);
  // Asks for three words where the record has one. That is an error and not an end of file, so the
  // count stays at 3.
  LENGTH = 3;
  rdbuf(1, words, LENGTH, OK);
  EXPECT_EQ(OK, kFalse);
  EXPECT_EQ(LENGTH, 3);
}

using FbuffinDeathTest = FbuffinTest;

// Runs in a child process, because the call must not return. Exit code 99 would mean that unit 6
// could not be opened and 98 that the read came back, so neither can be mistaken for the expected
// 134.
TEST_F(FbuffinDeathTest, UnitZeroEndsTheRun) {
  use_file(testing::packed_bytes({grid(1, 1)}, Order::little), Order::little);
  EXPECT_EXIT(
      {
        if (unit_open(6, "zero.txt", Form::formatted) != 0) std::_Exit(99);
        read(0, kBufWords);
        std::_Exit(98);
      },
      ::testing::ExitedWithCode(134), "abort");
  // The child wrote this file before it ended, so the parent can check the status line here.
  EXPECT_EQ(testing::read_file("zero.txt"),
            testing::expected_status_line("FBUFFIN", -1));
}

}  // namespace
}  // namespace tavren

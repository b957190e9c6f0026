// Files people write themselves, and the slips they make, through the built
// tavren: what the copy leaves behind is said once on standard error while
// the printed output, the output bytes and the exit status stay as they
// are; a name given where the card file goes; a file whose length fields
// and words are in different byte orders; float32 data in an 8-byte-word
// file; framing and word sizes a writer got wrong.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::file_text;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::relabelled;
using testing::run_program;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kAbort = "abort: the program requested an abnormal end\n";

// The word that a file in this order holds as exactly these eight bytes:
// how a writer that stores a name as raw text puts it down.
Word raw_word(const char (&bytes)[9], Order order) {
  unsigned char b[8];
  std::memcpy(b, bytes, 8);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int shift = order == Order::big ? 8 * (7 - i) : 8 * i;
    v |= std::uint64_t{b[i]} << shift;
  }
  return static_cast<Word>(v);
}

std::vector<Word> words(std::size_t n, Word first) {
  std::vector<Word> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = first + static_cast<Word>(i);
  return w;
}

// The pairs as the copy writes them: the data cut to what the label needs.
std::vector<Pair> cut(std::vector<Pair> pairs, std::size_t keep) {
  for (Pair& p : pairs) {
    if (p.data.size() > keep) p.data.resize(keep);
  }
  return pairs;
}

std::string summary(int n, std::string_view name) {
  return "      " + std::to_string(n) + " LABELS CHANGED TO NEW NAME  " +
         std::string(name) + "\n";
}

TEST(UserFiles, DataBeyondTheLabelsRuleIsSaidOnceAndTheCopyStaysAsItWas) {
  const std::string nul = "\"SPEC\" padded with NUL bytes";
  const std::string tail = ": kinds are blank-padded upper case";
  // A grid of 33 points, 2 values a point as "SPEC" would have them.
  auto spec_like = [](Word kind, Word word2) {
    return Pair{{kind, word2, testing::file_name("WAVE"), 0, 33, 1, 0, 1},
                words(66, 100 * word2)};
  };
  const struct {
    const char* what;
    Order order;
    std::vector<Pair> pairs;
    std::size_t keep;  // data words the rule gives, so the copy keeps
    std::string line;  // on standard error
  } cases[] = {
      {"a kind padded with NUL bytes (numpy's S8), in every pair",
       Order::big,
       {spec_like(raw_word("SPEC\0\0\0\0", Order::big), 1),
        spec_like(raw_word("SPEC\0\0\0\0", Order::big), 2)},
       33,
       "tavren: pair 1 of in.pk holds 528 bytes of data where its label "
       "needs 264; the copy keeps the first 264 (2 pairs like this); the "
       "kind word reads " +
           nul + tail},
      {"a kind in lower case",
       Order::little,
       {spec_like(testing::file_name("spec"), 1)},
       33,
       "tavren: pair 1 of in.pk holds 528 bytes of data where its label "
       "needs 264; the copy keeps the first 264 (1 pair like this); the "
       R"(kind word reads "spec" in lower case)" +
           tail},
      {"a kind written as raw text into a little-endian file",
       Order::little,
       {spec_like(raw_word("SPEC    ", Order::little), 1)},
       33,
       "tavren: pair 1 of in.pk holds 528 bytes of data where its label "
       "needs 264; the copy keeps the first 264 (1 pair like this); the "
       "kind word reads \"SPEC\" byte-reversed: a little-endian file holds "
       "the eight bytes of a name in reverse order"},
      {"numpy's S8 in its native little-endian file",
       Order::little,
       {spec_like(raw_word("SPEC\0\0\0\0", Order::little), 1)},
       33,
       "tavren: pair 1 of in.pk holds 528 bytes of data where its label "
       "needs 264; the copy keeps the first 264 (1 pair like this); the "
       "kind word reads \"SPEC\" byte-reversed and padded with NUL bytes: "
       "kinds are blank-padded upper case, and a little-endian file holds "
       "the eight bytes of a name in reverse order"},
      {"160 characters of LABL text, the second pair alone",
       Order::little,
       {{file_label("GRID", 1, "TEMP", 0, 2, 2, 0, 1), words(4, 7)},
        {file_label("LABL", 2, "INFO", 0, 1, 1, 0, 1),
         file_text(std::string(80, 'A') + std::string(80, 'B'))}},
       10,
       "tavren: pair 2 of in.pk holds 160 bytes of data where its label "
       "needs 80; the copy keeps the first 80 (1 pair like this)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes(c.pairs, c.order));
    write_file("card", "TAVREN     PRES\n");
    const Env env = {
        {"F_UFMTENDIAN", c.order == Order::big ? "big" : "little"}};
    const auto r =
        run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, env, "tavren");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0** tavren(in.pk,out.pk,input=card)\n" +
                         summary(static_cast<int>(c.pairs.size()), "PRES") +
                         testing::expected_status_line("TAVREN", 0));
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(read_file("out.pk"),
              packed_bytes(relabelled(cut(c.pairs, c.keep), "PRES"), c.order));
  }
}

// "tavren in.dat out.dat PRES", the name where the card file goes: the
// open creates an empty file PRES, and the line says so.
TEST(UserFiles, ANameGivenAsTheCardFileIsCalledWhatItIs) {
  const Pair p{file_label("GRID", 1, "TEMP", 0, 2, 2, 0, 1), words(4, 7)};
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string echo;
    std::string line;
  } cases[] = {
      {"by position",
       {"in.pk", "out.pk", "PRES"},
       "in.pk,out.pk,input=PRES",
       "tavren: no card: the card file PRES did not exist, and this run "
       "created it empty (it is removed again); the third argument is a card "
       "file, not a name: put "
       "the name in columns 12-15 of its first line, as in \"TAVREN     "
       "PRES\"\n"},
      {"by keyword",
       {"in.pk", "out.pk", "input=PRES"},
       "in.pk,out.pk,input=PRES",
       "tavren: no card: the card file PRES did not exist, and this run "
       "created it empty (it is removed again)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", packed_bytes({p}, Order::little));
    const auto r = run_program(TAVREN_BINARY, c.args, {}, "tavren");
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, "0** tavren(" + c.echo + ")\n" +
                         testing::expected_status_line("TAVREN", -2));
    EXPECT_EQ(r.err, c.line + kAbort);
    EXPECT_FALSE(testing::file_exists("PRES"));
  }
  // An empty card file that was there before is only empty.
  testing::ScopedTempDir dir;
  write_file("in.pk", packed_bytes({p}, Order::little));
  write_file("PRES", "");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "PRES"}, {}, "tavren");
  EXPECT_EQ(r.err, "tavren: no card: the card file PRES is empty\n" + kAbort);
  EXPECT_TRUE(testing::file_exists("PRES"));
}

// An input under a mistyped name is created empty by its open; every
// ending removes it again, so nothing is left for a later run to find. An
// empty input that was there stays, and so does the output.
TEST(UserFiles, AnInputThisRunCreatedIsRemovedAtTheEnd) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool output;  // out.pk is left, empty
  } cases[] = {
      {"an empty copy", {"typo.pk", "out.pk", "card.txt"}, true},
      {"the name twice", {"typo.pk", "typo.pk", "card.txt"}, false},
      {"the name twice, once as ./",
       {"typo.pk", "./typo.pk", "card.txt"},
       false},
      {"no card", {"typo.pk", "out.pk", "empty.txt"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("card.txt", "           NAME\n");
    write_file("empty.txt", "");
    const auto r = run_program(TAVREN_BINARY, c.args, {}, "tavren");
    EXPECT_EQ(r.status, 134) << r.err;
    EXPECT_FALSE(testing::file_exists("typo.pk"));
    EXPECT_EQ(testing::file_exists("out.pk"), c.output);
    if (c.output) {
      EXPECT_EQ(read_file("out.pk"), "");
    }
  }
  testing::ScopedTempDir dir;
  write_file("card.txt", "           NAME\n");
  write_file("empty.pk", "");
  const auto r = run_program(TAVREN_BINARY, {"empty.pk", "out.pk", "card.txt"},
                             {}, "tavren");
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(testing::file_exists("empty.pk"));
}

// Length fields little-endian, label words big-endian: no byte-order
// setting can read the file, and the line that ends the run says why.
TEST(UserFiles, LengthFieldsAndWordsInDifferentOrdersAreNamedSo) {
  const struct {
    const char* what;
    Word dim, npack;
    std::size_t data_words;
    std::string line;
  } cases[] = {
      {"density 1 reads as 72057594037927936", 2, 1, 4,
       "tavren: the label of pair 1 of in.pk has packing density "
       "72057594037927936 (label word 8; -32 to 32 are allowed): "
       "byte-reversed it reads 1, so the label's words are in the other "
       "byte order from the file's length fields, which no byte-order "
       "setting reads (was the file written with the two in different "
       "orders?)\n"},
      // Density 0 reads as 0: the dimensions read huge, and a data record
      // long enough to be cut to the buffer gets the too-long line.
      {"dimensions read huge", 300, 0, 90000,
       "tavren: pair 1 of in.pk has a data record too long for the buffer "
       "(more than 65343 words; byte-reversed its dimensions read 300 x "
       "300, so the label's words are in the other byte order from the "
       "file's length fields, which no byte-order setting reads); the copy "
       "stops after 0 pairs\n"},
      // The usual case: the record is shorter than the buffer, and the read
      // of it fails.
      {"dimensions read huge, a short data record", 4, 0, 16,
       "tavren: read failed on unit 1 (in.pk): record holds fewer words than "
       "requested at record 2, byte offset 72: it holds 16 words where 65343 "
       "were asked for; byte-reversed its dimensions read 4 x 4, so the "
       "label's words are in the other byte order from the file's length "
       "fields, which no byte-order setting reads\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    std::string label;
    for (const Word w :
         file_label("GRID", 1, "TEMP", 0, c.dim, c.dim, 0, c.npack)) {
      label += testing::word_bytes(w, Order::big);
    }
    const auto data_bytes = static_cast<std::int32_t>(8 * c.data_words);
    const std::string data_length =
        testing::length_bytes(data_bytes, Order::little);
    write_file("in.pk", testing::length_bytes(64, Order::little) + label +
                            testing::length_bytes(64, Order::little) +
                            data_length + std::string(8 * c.data_words, '\0') +
                            data_length);
    write_file("card", "TAVREN     PRES\n");
    const auto r =
        run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, c.line + kAbort);
    EXPECT_EQ(read_file("out.pk"), "");
  }
}

// A label built as an array of reals (numpy's default): the density's
// bits are far outside the densities, and the line says what they read.
TEST(UserFiles, LabelWordsWrittenAsRealsAreNamedSo) {
  testing::ScopedTempDir dir;
  auto label = file_label("GRID", 1, "TEMP", 0, 2, 2, 0, 1);
  for (const std::size_t i : {1, 3, 4, 5, 6, 7}) {
    label[i] = std::bit_cast<Word>(static_cast<double>(label[i]));
  }
  label[7] = std::bit_cast<Word>(-4.0);
  write_file("in.pk", packed_bytes({{label, {1, 2, 3}}}, Order::little));
  write_file("card", "TAVREN     PRES\n");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err,
            "tavren: the label of pair 1 of in.pk has packing density "
            "-4607182418800017408 (label word 8; -32 to 32 are allowed): as an "
            "8-byte real it reads -4, so the label's words look written as "
            "reals; label words are 8-byte integers: write them so "
            "(astype('<i8') in numpy, integer(8) in Fortran)\n" +
                kAbort);
}

// float32 values where the rule counts 8-byte words: both sizes, in words,
// and what exactly half means.
TEST(UserFiles, AShortDataRecordGivesBothSizes) {
  testing::ScopedTempDir dir;
  const auto label = file_label("GRID", 1, "TEMP", 0, 4, 2, 0, 1);
  std::string bytes = testing::record_bytes(
      std::vector<Word>(label.begin(), label.end()), Order::little);
  bytes += testing::record_bytes(words(4, 1), Order::little);  // 8 floats
  write_file("in.pk", bytes);
  write_file("card", "TAVREN     PRES\n");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out,
            "0** tavren(in.pk,out.pk,input=card)\n"
            "WARNING: ERROR OCCURRED DURING READ\n FILE EMPTY\n" +
                testing::expected_status_line("TAVREN", -1));
  EXPECT_EQ(r.err,
            "tavren: read failed on unit 1 (in.pk): record holds fewer words "
            "than requested at record 2, byte offset 72: it holds 4 words "
            "where 8 were asked for; exactly half: the values look 4 bytes "
            "wide where 8-byte words are read; a packing density of 1 takes "
            "8-byte values, and float32 data are half that: write them as "
            "8-byte reals (astype('<f8') in numpy, real(8) in Fortran)\n" +
                kAbort);
}

// A count of n bytes in a field of width bytes, in order.
std::string count_bytes(std::uint64_t n, std::size_t width, Order order) {
  std::string b(width, '\0');
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (order == Order::big ? width - 1 - i : i);
    b[i] = static_cast<char>((n >> shift) & 0xff);
  }
  return b;
}

// A record as a writer that got its framing wrong puts it down: counts of
// width bytes, the trailing one left out unless trailing.
std::string framed(const std::string& data, std::size_t width, Order order,
                   bool trailing = true) {
  const std::string n = count_bytes(data.size(), width, order);
  return n + data + (trailing ? n : "");
}

// The slips of a writer's framing and word sizes, each named, with the
// fix, in the read failure's line.
TEST(UserFiles, FramingAndWordSizeSlipsAreNamed) {
  // 12 data words: a data record of another length than the label's.
  const auto label = file_label("GRID", 1, "TEMP", 0, 4, 3, 0, 1);
  auto bytes_of = [](const std::vector<Word>& w, Order order) {
    std::string b;
    for (const Word v : w) b += testing::word_bytes(v, order);
    return b;
  };
  const std::vector<Word> lw(label.begin(), label.end());
  const std::string le_label = bytes_of(lw, Order::little);
  const std::string le_data = bytes_of(words(12, 1), Order::little);
  // The label's words as 4-byte integers: the first half of each word.
  std::string label32;
  for (const Word v : lw)
    label32 += testing::word_bytes(v, Order::little).substr(0, 4);
  constexpr const char* kMarkers8 =
      "; the file looks written with 8-byte record markers (64 bytes "
      "between 8-byte counts; gfortran -frecord-marker=8, or FortranFile's "
      "header_dtype='<u8'): write it with 4-byte ones, the default of both";
  const struct {
    const char* what;
    std::string file;
    Env env;
    std::string line;  // after "tavren: read failed on unit 1 (in.pk): "
  } cases[] = {
      {"8-byte record markers",
       framed(le_label, 8, Order::little) + framed(le_data, 8, Order::little),
       {},
       "record length fields disagree at record 1, byte offset 0: its "
       "leading length field says 64 bytes, the trailing one (at byte offset "
       "68) says 0" +
           std::string(kMarkers8)},
      {"8-byte record markers, big-endian",
       framed(bytes_of(lw, Order::big), 8, Order::big) +
           framed(bytes_of(words(12, 1), Order::big), 8, Order::big),
       {{"F_UFMTENDIAN", "big"}},
       "record length fields disagree at record 1, byte offset 0: its "
       "leading length field says 0 bytes, the trailing one (at byte offset "
       "4) says 64" +
           std::string(kMarkers8)},
      {"no trailing length fields",
       framed(le_label, 4, Order::little, false) +
           framed(le_data, 4, Order::little, false),
       {},
       "record length fields disagree at record 1, byte offset 0: its "
       "leading length field says 64 bytes, the trailing one (at byte offset "
       "68) says 96; the trailing one reads as the leading length of a next "
       "record: was the file written without trailing length fields? Each "
       "record needs its byte count both before and after its data"},
      {"4-byte label words",
       framed(label32, 4, Order::little) + framed(le_data, 4, Order::little),
       {},
       "record holds fewer words than requested at record 1, byte offset 0: "
       "it holds 4 words where 8 were asked for; exactly half: the values "
       "look 4 bytes wide where 8-byte words are read; label words are "
       "8-byte integers: write them so (astype('<i8') in numpy, integer(8) "
       "in Fortran)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", c.file);
    write_file("card", "TAVREN     PRES\n");
    const auto r = run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"},
                               c.env, "tavren");
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, "tavren: read failed on unit 1 (in.pk): " + c.line + "\n" +
                         kAbort);
  }
}

}  // namespace
}  // namespace tavren

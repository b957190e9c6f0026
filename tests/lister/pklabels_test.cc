/*
 * Runs the built pklabels program on small packed files and compares its exit status, standard
 * output and standard error with the text expected, in most checks byte for byte. Pairs are laid
 * out in memory, turned into bytes in a chosen order, written under a relative name once a
 * ScopedTempDir is in place, and named on the command line, with the byte order set through the
 * environment. One golden listing serves several tests: it is compared whole, and its first lines
 * are reused where a listing is empty or stops early. The pairs from mixed_kinds() and that golden
 * text therefore have to change together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tavren::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Compared whole with standard error, so a change to the program's usage text needs the same
// change here.
const std::string kUsage =
    "pklabels: wrong command line; usage: pklabels FILE [UNIT]   (UNIT 1 to "
    "99, not 5 or 6; default 1), or pklabels [--csv] [--unit UNIT] FILE...\n";
// Last line of standard error in the runs that end with status 134, after the diagnostic that says
// why.
const std::string kAbort = "abort: the program requested an abnormal end\n";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The code is right-aligned in 8 columns: "0" gets seven blanks before it and "-3" gets six. A
// code longer than 8 characters would wrap the unsigned subtraction and make the string
// constructor throw. The tests pass dashes as fill for a normal end and asterisks for an abort.
std::string status_line(const std::string& fill, const std::string& code) {
  return "0" + fill + "  END  PKLABELS" + repeat(fill, 9) +
         std::string(8 - code.size(), ' ') + code + "\n";
}

RunResult pklabels(const std::vector<std::string>& args, const Env& env = {}) {
  return run_program(PKLABELS_PATH, args, env);
}

// One pair of every kind that changes the length rule, a packed one of
// each header size, a label word 4 stored the 4-byte-host way, a kind with
// a control code, values too wide for their fields, and labels whose rule
// gives no data words.
std::vector<Pair> mixed_kinds() {
  // The order matters beyond the golden text: the test of damaged pairs keeps the first three and
  // computes file offsets from the 6 and 2 data words of the first two. The 80 characters of the
  // LABL pair make 10 words although both its dimensions are 0.
  return {
      {file_label("GRID", 7, "TEMP", 500, 3, 2, 1, 1), {1, 2, 3, 4, 5, 6}},
      {file_label("CHAR", 0, "NOTE", 0, 2, 1, 0, 1),
       file_text("HELLO, PACKED!!!")},
      {file_label("LABL", -5, "INFO", 0, 0, 0, 0, 1),
       file_text(std::string(80, 'T'))},
      {file_label("SPEC", 2024010100, "WAVE", 4294967295, 5, 1, 12, 2),
       {11, 12, 13, 14, 15, 16, 17, 18}},
      {file_label("FOUR", 3, "PHAS", 2147483647, 4, 2, -7, -4),
       {21, 22, 23, 24, 25, 26}},
      {file_label("\x1b[2J", 12345678901, "ab c", 0, 0, 0, 0, 0), {}},
      {file_label("GRID", 1, "NEG", 0, -1, 5, -123456789, 1), {}},
  };
}

// Each piece keeps its newline, so lines can be joined again into expected output without adding
// anything. Text after the last newline is dropped: "a\nb" gives just "a\n". Counting the pieces
// therefore counts finished lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(text.substr(start, nl + 1 - start));
  }
  return lines;
}

// Read on the first call and kept for the rest of the run. That call can come while a test is
// already in its temporary directory, so the path must not depend on the working directory.
const std::string& golden() {
  static const std::string text =
      read_file(LISTER_SOURCE_DIR "/mixed_kinds.golden");
  return text;
}

// The cases differ in byte order and in the way it is chosen, yet all expect the same golden text,
// so the order of the file must leave no trace in the listing.
TEST(PklabelsTest, ListsMixedKindsInEveryByteOrderSetting) {
  const struct {
    const char* what;
    const char* file;
    Order order;
    // Left empty, no unit is passed and the program's default of 1 applies. With "little;big:3"
    // just unit 3 is big-endian, so that case would misread its file if the argument were ignored.
    std::vector<std::string> unit;
    Env env;
  } cases[] = {
      {"host order", "fix.dat", host_order(), {}, {}},
      {"F_UFMTENDIAN for all",
       "fix.dat",
       Order::big,
       {},
       {{"F_UFMTENDIAN", "big"}}},
      {"F_UFMTENDIAN for the unit given",
       "fix.dat",
       Order::big,
       {"3"},
       {{"F_UFMTENDIAN", "little;big:3"}}},
      {"FORT_CONVERT by extension",
       "fix.big",
       Order::big,
       {},
       {{"FORT_CONVERT_big", "BIG_ENDIAN"}}},
      {"FORT_CONVERT by unit",
       "fix.dat",
       Order::big,
       {"17"},
       {{"FORT_CONVERT17", "big_endian"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string bytes = packed_bytes(mixed_kinds(), c.order);
    write_file(c.file, bytes);
    std::vector<std::string> args = {c.file};
    args.insert(args.end(), c.unit.begin(), c.unit.end());
    const RunResult r = pklabels(args, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden());
    EXPECT_EQ(r.err, "");
    // Listing must leave its input untouched, which is why the bytes written were kept.
    EXPECT_EQ(read_file(c.file), bytes);
  }
}

// Data records longer than their labels' rule gives: the listing marks
// those pairs after its last column, the CSV has every record's bytes, and
// one line on standard error names the first with its kind hint. The
// other lines stay as they were.
TEST(PklabelsTest, MarksDataRecordsLongerThanTheRuleGives) {
  // "SPEC" padded with NUL bytes, as numpy's S8 writes it: general data of
  // 33 words with 66 on disk.
  const Word nul_spec = 0x5350454300000000;
  // 66 words are 528 bytes, where the label's 33 by 1 at density 1 needs 33 words, 264 bytes.
  std::vector<Word> values(66, 7);
  const std::vector<Pair> pairs = {
      {file_label("GRID", 7, "TEMP", 500, 2, 2, 1, 1), {1, 2, 3, 4}},
      {{nul_spec, 1, file_name("WAVE"), 0, 33, 1, 0, 1}, values},
      {file_label("LABL", 0, "INFO", 0, 1, 1, 0, 1),
       file_text(std::string(160, 'T'))},
  };
  ScopedTempDir dir;
  write_file("in.big", packed_bytes(pairs, Order::big));
  const Env env = {{"F_UFMTENDIAN", "big"}};
  // The count of 2 includes the LABL pair, whose 160 characters are twice its fixed 80, though the
  // line describes just the first such pair. The same note is expected from the listing and from
  // the CSV form, both with status 0: surplus data is reported, not treated as a failure.
  const std::string note =
      "pklabels: pair 2 of in.big holds 528 bytes of data where its label "
      "needs 264; a copy keeps the first 264 (2 pairs like this); the kind "
      "word reads \"SPEC\" padded with NUL bytes: kinds are blank-padded "
      "upper case\n";
  const RunResult r = pklabels({"in.big"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "   PAIR KIND      WORD2 NAME      WORD4    DIM1    DIM2      WORD7 "
      "PACK   WORDS\n"
      "      1 GRID          7 TEMP        500       2       2          1 "
      "   1       4\n"
      "      2 SPEC          1 WAVE          0      33       1          0 "
      "   1      33  528 BYTES ON DISK\n"
      "      3 LABL          0 INFO          0       1       1          0 "
      "   1      10  160 BYTES ON DISK\n"
      "      3 LABELS LISTED\n" +
          status_line("--------", "0"));
  EXPECT_EQ(r.err, note);
  const RunResult csv = pklabels({"--csv", "in.big"}, env);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out,
            "pair,kind,word2,name,word4,dim1,dim2,word7,pack,words,bytes\n"
            "1,\"GRID\",7,\"TEMP\",500,2,2,1,1,4,32\n"
            "2,\"SPEC\",1,\"WAVE\",0,33,1,0,1,33,528\n"
            "3,\"LABL\",0,\"INFO\",0,1,1,0,1,10,160\n");
  EXPECT_EQ(csv.err, note);
}

// A buffer large enough for a 1 GiB data record, and the record passed
// over unread: the listing stays in a few MiB. The record is a hole in a
// sparse file, so the test writes next to nothing.
TEST(PklabelsTest, OneGibRecordIsListedInConstantMemory) {
  ScopedTempDir dir;
  constexpr Word kNx = 16384, kNy = 8192;  // 2^27 words: 1 GiB
  // 8 * 16384 * 8192 is 2^30, which fits the signed 4-byte length field. Doubling either dimension
  // would give 2^31, one more than that type can hold.
  constexpr std::int32_t kBytes = 8 * kNx * kNy;
  const Order order = host_order();
  const Label big = file_label("GRID", 1, "TEMP", 0, kNx, kNy, 0, 1);
  // Ends with the leading length field of the big data record: 72 bytes of label record and 4 of
  // length, 76 in all. The tail starts with the matching trailing length field, so the data
  // between them are never written.
  const std::string head = record_bytes({big.begin(), big.end()}, order) +
                           length_bytes(kBytes, order);
  const std::string tail =
      length_bytes(kBytes, order) +
      packed_bytes({{file_label("GRID", 2, "WIND", 0, 2, 1, 0, 1), {1, 2}}},
                   order);
  const int fd = ::open("big.pk", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0),
            static_cast<ssize_t>(head.size()));
  const auto tail_at = static_cast<off_t>(head.size()) + kBytes;
  // Writing past the end of the file leaves a gap that reads as zeros, which stands for the 1 GiB
  // of data.
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tail_at),
            static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::close(fd), 0);
  // 134217736 words is 2^27 + 8, more than the whole record, so a lister that filled its buffer
  // would show up in the memory check below.
  const RunResult r =
      pklabels({"--csv", "big.pk"}, {{"TAVREN_BUFFER_WORDS", "134217736"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "pair,kind,word2,name,word4,dim1,dim2,word7,pack,words,bytes\n"
            "1,\"GRID\",1,\"TEMP\",0,16384,8192,0,1,134217728,1073741824\n"
            "2,\"GRID\",2,\"WIND\",0,2,1,0,1,2,16\n");
  EXPECT_EQ(r.err, "");
#ifndef TAVREN_SANITIZED
  // For RUSAGE_CHILDREN, ru_maxrss is the peak of the largest child waited for so far, in KiB on
  // Linux. Programs run by earlier tests in the same process count too, so they must also stay
  // under the 8 MiB limit.
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 8 * 1024) << "KiB";
#endif
}

TEST(PklabelsTest, EmptyFileListsNoPair) {
  ScopedTempDir dir;
  write_file("empty.dat", "");
  const RunResult r = pklabels({"empty.dat"});
  EXPECT_EQ(r.status, 0);
  // No pairs is a normal end: the heading, a count of 0 and the status line still appear.
  EXPECT_EQ(r.out, lines_of(golden())[0] + "      0 LABELS LISTED\n" +
                       status_line("--------", "0"));
  EXPECT_EQ(r.err, "");
}

TEST(PklabelsTest, DamagedPairStopsWithTheReadersWarning) {
  std::vector<Pair> pairs = mixed_kinds();
  pairs.resize(3);
  const std::string good = packed_bytes(pairs, host_order());
  // Pair 1: a label record (4 + 64 + 4 bytes) and a data record of 6 words;
  // pair 2: a label record and a data record of 2 words.
  const std::size_t data2 = 72 + (8 + 6 * 8) + 72;
  // data2 is 72 + 56 + 72 = 200, the byte offset the diagnostics name, and pair3 is 200 + 8 + 16 =
  // 224. Cutting at 200 ends the file between two records, while cutting at 212 leaves the length
  // field and 8 of the 16 data bytes. The third case puts a one-word record in place of data
  // record 2 and keeps pair 3 whole after it.
  const std::size_t pair3 = data2 + 8 + 2 * 8;
  const struct {
    const char* what;
    std::string bytes;
    std::string warning;
    std::string diagnostic;  // on standard error: the file and the place
  } cases[] = {
      {"file ends after label 2", cut_at(good, data2),
       "WARNING: UNEXPECTED END OF FILE\n",
       "pklabels: bad.dat ends inside pair 2 (a label without its data "
       "record): the file was cut short; the listing stops after pair 1\n"},
      {"file ends inside data record 2", cut_at(good, data2 + 12),
       "WARNING: ERROR OCCURRED DURING READ\n",
       "pklabels: read failed on unit 1 (bad.dat): file ends inside a record "
       "at record 4, byte offset 200: its leading length field says 16 "
       "bytes, and the file ends 8 bytes short of them\n"},
      {"data record 2 shorter than its label says",
       good.substr(0, data2) + record_bytes({7}, host_order()) +
           good.substr(pair3),
       "WARNING: ERROR OCCURRED DURING READ\n",
       "pklabels: read failed on unit 1 (bad.dat): record holds fewer words "
       "than requested at record 4, byte offset 200: it holds 1 word where 2 "
       "were asked for; exactly half: the values look 4 bytes wide where "
       "8-byte words are read; a packing density of 1 takes 8-byte values, "
       "and float32 data are half that: write them as 8-byte reals "
       "(astype('<f8') in numpy, real(8) in Fortran)\n"},
  };
  const std::vector<std::string> listed = lines_of(golden());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file("bad.dat", c.bytes);
    const RunResult r = pklabels({"bad.dat"});
    EXPECT_EQ(r.status, 134);
    // Just the heading and the line of pair 1 come before the warning: pair 2 has a readable label
    // but is neither listed nor counted, because its data record fails.
    EXPECT_EQ(r.out, listed[0] + listed[1] + c.warning +
                         "      1 LABELS LISTED\n" +
                         status_line("********", "-3"));
    EXPECT_EQ(r.err, c.diagnostic + kAbort);
  }
}

// Labels written with the wrong word type get the reader's words for it.
TEST(PklabelsTest, LabelWordsOfAnotherTypeAreNamedAsTheCopyNamesThem) {
  const Label label = file_label("GRID", 1, "TEMP", 0, 2, 2, 0, 1);
  // Four bytes from each of the eight label words make a 32-byte record, which the reader counts
  // as 4 words instead of 8.
  std::string label32;
  for (const Word v : label)
    label32 += word_bytes(v, host_order()).substr(0, 4);
  Label reals = label;
  // Words 0 and 2 are skipped because they hold the kind and the name as characters. The others
  // get the bit pattern of the equal double: density 1 becomes 1.0, whose bits read as an integer
  // are 4607182418800017408, the number in the expected message.
  for (const std::size_t i : {1, 3, 4, 5, 6, 7}) {
    reals[i] = std::bit_cast<Word>(static_cast<double>(label[i]));
  }
  const std::string kFix =
      "label words are 8-byte integers: write them so (astype('<i8') in "
      "numpy, integer(8) in Fortran)\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string diagnostic;
  } cases[] = {
      {"4-byte integers",
       length_bytes(32, host_order()) + label32 +
           length_bytes(32, host_order()) +
           record_bytes({1, 2, 3, 4}, host_order()),
       "pklabels: read failed on unit 1 (bad.dat): record holds fewer words "
       "than requested at record 1, byte offset 0: it holds 4 words where 8 "
       "were asked for; exactly half: the values look 4 bytes wide where "
       "8-byte words are read; " +
           kFix},
      {"8-byte reals", packed_bytes({{reals, {1, 2, 3, 4}}}, host_order()),
       "pklabels: the label of pair 1 of bad.dat has packing density "
       "4607182418800017408 (label word 8; -32 to 32 are allowed): as an "
       "8-byte real it reads 1, so the label's words look written as reals; " +
           kFix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file("bad.dat", c.bytes);
    const RunResult r = pklabels({"bad.dat"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, c.diagnostic + kAbort);
  }
}

TEST(PklabelsTest, MissingFileIsAnOpenFailureAndIsNotCreated) {
  ScopedTempDir dir;
  const RunResult r = pklabels({"missing.dat"});
  // A file that cannot be opened gives status 2 and no output at all, not even the heading, unlike
  // a read failure, which gives 134 after a partial listing.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("open"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.dat"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  // Guards against an open that creates the missing file.
  EXPECT_FALSE(file_exists("missing.dat"));
}

// FILE UNIT is read alike with and without --csv, and options may stand
// anywhere before "--".
TEST(PklabelsTest, CsvFormReadsTheUnitAsTheListingDoes) {
  ScopedTempDir dir;
  write_file("fix.dat", packed_bytes(mixed_kinds(), Order::big));
  // Unit 3 alone is big-endian here, as the file is, so a command line whose unit was lost would
  // fall back to unit 1 and could not give the same output.
  const Env env = {{"F_UFMTENDIAN", "little;big:3"}};
  const RunResult by_option =
      pklabels({"--csv", "--unit", "3", "fix.dat"}, env);
  ASSERT_EQ(by_option.status, 0) << by_option.err;
  // One heading and the seven pairs; the CSV form has no count or status line.
  EXPECT_EQ(std::count(by_option.out.begin(), by_option.out.end(), '\n'), 8);
  // The first list spells out its type because the element type of the range is deduced from it;
  // the other braced lists then convert to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--csv", "fix.dat", "3"},
        {"fix.dat", "3", "--csv"},
        {"fix.dat", "--csv", "3"},
        {"--csv", "--", "fix.dat", "3"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = pklabels(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, by_option.out);
    EXPECT_EQ(r.err, "");
  }
  const RunResult listing = pklabels({"--", "fix.dat", "3"}, env);
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out, golden());
}

TEST(PklabelsTest, WrongCommandLineGivesTheUsage) {
  // A second argument of digits alone is the unit of the one file.
  const std::vector<std::string> cases[] = {
      {},
      {"a.dat", "0"},
      {"a.dat", "5"},
      {"a.dat", "6"},
      {"a.dat", "100"},
      {"a.dat", ""},
      {"--unit"},
      {"--unit", "7"},
      {"--unit", "5", "a.dat"},
      {"--unit=x", "a.dat"},
      {"--bogus", "a.dat"},
      {"--unit", "3", "a.dat", "3"},  // a unit both ways
      {"a.dat", "--csv=yes"},
  };
  // The file exists and is empty, which by itself lists without error, so status 1 and the usage
  // text can come just from the arguments. In "--unit 7" the 7 is taken as the option's value,
  // which leaves no file to list.
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ScopedTempDir dir;
    write_file("a.dat", "");
    const RunResult r = pklabels(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

}  // namespace
}  // namespace tavren::testing

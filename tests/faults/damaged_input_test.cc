// The built tavren against damaged packed-record files and against the bad
// paths a user meets. No case may crash, hang (each run is killed after 30
// seconds) or grow its memory with what a length field claims; every run
// that loses pairs says so on unit 6 and ends with a failure status, and a
// failed read names the file, the record and the byte offset on standard
// error.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::cut_at;
using testing::file_label;
using testing::file_name;
using testing::file_text;
using testing::length_bytes;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::record_bytes;
using testing::RunResult;
using testing::with_length;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;

// The three data records hold 8, 10 and 7 words, which fixes every offset and byte count the cases
// below expect; changing a pair here moves them all. The word 0x0102030405060708 has eight
// different bytes, so a wrong byte order cannot pass for a right one.
std::vector<Pair> sample_pairs() {
  return {{file_label("GRID", 1, "TEMP", -5, 4, 2, 700, 1),
           {1, -2, 3, -4, 5, -6, 7, 0x0102030405060708}},
          {file_label("LABL", 2, "NOTE", 0, 0, 0, 0, 1),
           file_text("AN EIGHTY CHARACTER LABEL RECORD, TEXT ONLY, "
                     "PADDED WITH BLANKS TO TEN WORDS")},
          {file_label("SPEC", 3, "WAVE", 0, 4, 1, 9, -2),
           {10, 11, 12, 13, 14, 15, 16}}};
}

// Builds the pairs a run should leave in its output: the first keep pairs, with the third label
// word replaced by the new name. The vector is taken by value, so the caller's pairs stay as they
// were. keep must not exceed the number of pairs, since resize would then add empty ones.
std::vector<Pair> renamed(std::vector<Pair> pairs, std::size_t keep) {
  pairs.resize(keep);
  for (auto& p : pairs) p.label[2] = file_name("DAMG");
  return pairs;
}

std::string status_text(std::string_view name, Word code) {
  return testing::expected_status_line(name, code);
}

// Killed, not merely asked, so that a hang shows as status 137.
RunResult tavren(const std::vector<std::string>& args, const Env& env = {}) {
  // timeout takes its options first, then the limit in seconds, then the program, so the caller's
  // arguments have to be appended after the binary.
  std::vector<std::string> all = {"-s", "KILL", "30", TAVREN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return testing::run_program("/usr/bin/timeout", all, env);
}

// The lines after the echo line, which shows the binary's path.
std::string after_echo(const std::string& out) {
  const std::size_t nl = out.find('\n');
  // Output without a newline comes back whole, so a run that broke off in its first line shows
  // that text in the failed comparison.
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

// Offsets in the sample file: each label record is 72 bytes, the data
// records 72, 88 and 64.
constexpr std::size_t kLabel2 = 144;
// Pair 1 takes 72 + 72 = 144 bytes, and the label record of pair 2 another 72, which gives 216.
// Inside a record the trailing length field follows the 4-byte leading one and the payload: 144 +
// 4 + 64 = 212 for this label, 216 + 4 + 80 = 300 for its data.
constexpr std::size_t kData2 = 216;

std::string body(std::size_t n) { return std::string(n, '\x5a'); }

// Pair 2 as general data (the kind "LABL" ignores its dimensions).
std::string with_label2(const std::string& good, Word w5, Word w6, Word w8) {
  auto pairs = sample_pairs();
  // The parameters count label words from 1 and the array counts from 0, so w5 goes into label[4]
  // and w8 into label[7], the "label word 8" of the density message.
  pairs[1].label[0] = file_name("GRID");
  pairs[1].label[4] = w5;
  pairs[1].label[5] = w6;
  pairs[1].label[7] = w8;
  std::string bytes = packed_bytes(pairs, Order::little);
  // Only the contents of label words change, so the file keeps its size and kLabel2 and kData2
  // still point at the same records. A difference here would make the expected offsets
  // meaningless.
  EXPECT_EQ(bytes.size(), good.size());
  return bytes;
}

// Makes one record out of many subrecords, each 4 + 8 + 4 = 16 bytes long. A negative leading
// field promises another subrecord, and the last one promises it too, so the file ends with the
// record still open.
std::string endless_chain(std::size_t links) {
  // The first subrecord continues nothing, so its trailing field is positive; those added in the
  // loop continue the record and end with -8.
  std::string s = length_bytes(-8, Order::little) + body(8) +
                  length_bytes(8, Order::little);
  // With 20000 links behind the 144 bytes of pair 1, the last subrecord starts at 144 + 20000 * 16
  // = 320144, the offset the diagnostic must name. The 8 words of a label are complete after eight
  // subrecords, so reaching that offset means the reader follows the chain on to look for the
  // record's end.
  for (std::size_t i = 0; i < links; ++i) {
    s += length_bytes(-8, Order::little) + body(8) +
         length_bytes(-8, Order::little);
  }
  return s;
}

TEST(DamagedInput, EndsWithAWarningAndTheGoodPairs) {
  const std::string good = packed_bytes(sample_pairs(), Order::little);
  // head is the whole of pair 1 and rest starts at the data record of pair 2. A case puts its own
  // label record between them, so good records follow the bad one and the run must still stop
  // there.
  const std::string head = good.substr(0, kLabel2);
  const std::string rest = good.substr(kData2);
  const std::string read_error = "WARNING: ERROR OCCURRED DURING READ\n";
  const std::string eof = "WARNING: UNEXPECTED END OF FILE\n";
  // Records are counted from 1, with label and data counted separately, so pair 2 has records 3
  // and 4. The offset is where the damaged record starts, not where the damage was noticed; sizes
  // carries the details that follow it.
  auto at = [](const char* what, int record, std::size_t offset,
               std::string sizes = "") {
    return "tavren: read failed on unit 1 (in.pk): " + std::string(what) +
           " at record " + std::to_string(record) + ", byte offset " +
           std::to_string(offset) + sizes + "\n";
  };
  // Also expected when the file is whole but a length field claims too much: for 0x7fffffff, 440 -
  // 148 = 292 bytes follow the field, which leaves 2147483647 - 292 = 2147483355 missing.
  constexpr const char* kCut = "file ends inside a record";
  constexpr const char* kFraming = "record length fields disagree";
  // Here the framing is sound and the payload is too small for the request. With the huge
  // dimensions the request is 65343 words, 8 below the buffer size of 65351 in the warning, while
  // the record holds 10.
  constexpr const char* kShort = "record holds fewer words than requested";
  const struct {
    const char* what;
    std::string file;
    // 134 is 128 + 6, the shell's number for a death by SIGABRT. The one case with status 0 has
    // two stray bytes where a label would start, which counts as the end of the file; the same two
    // bytes in place of a data length leave a label without its data and are an error.
    int status;
    std::string warning;  // on unit 6, before the summary
    // Whole pairs that come before the damage and so must be in the output. The value also selects
    // the summary expected below.
    std::size_t copied;
    std::string diagnostic;  // on standard error
  } cases[] = {
      {"cut in pair 2's label length: stray bytes, a clean end",
       cut_at(good, kLabel2 + 2), 0, "", 1, ""},
      {"cut in pair 2's data length", cut_at(good, kData2 + 2), 134, eof, 1,
       "tavren: in.pk ends inside pair 2 (a label without its data record): "
       "the file was cut short; the copy stops after 1 pair\n"},
      {"cut inside pair 2's label", cut_at(good, kLabel2 + 30), 134, read_error,
       1,
       at(kCut, 3, kLabel2,
          ": its leading length field says 64 bytes, and the file ends 38 "
          "bytes short of them")},
      {"cut in pair 2's trailing label length", cut_at(good, kLabel2 + 70), 134,
       read_error, 1,
       at(kCut, 3, kLabel2,
          ": its leading length field says 64 bytes, and the file ends after "
          "them with 2 of the 4 bytes of its trailing length field")},
      {"cut inside pair 2's data", cut_at(good, kData2 + 20), 134, read_error,
       1,
       at(kCut, 4, kData2,
          ": its leading length field says 80 bytes, and the file ends 64 "
          "bytes short of them")},
      {"cut inside the first label", cut_at(good, 30), 134,
       read_error + " FILE EMPTY\n", 0,
       at(kCut, 1, 0,
          ": its leading length field says 64 bytes, and the file ends 38 "
          "bytes short of them")},
      {"label record of length 0",
       head + record_bytes({}, Order::little) + rest, 134, read_error, 1,
       at(kShort, 3, kLabel2,
          ": it holds 0 bytes where 8 words were asked for")},
      {"label record of length 7",
       head + length_bytes(7, Order::little) + body(7) +
           length_bytes(7, Order::little) + rest,
       134, read_error, 1,
       at(kShort, 3, kLabel2,
          ": it holds 7 bytes where 8 words were asked for")},
      {"label length 0x7fffffff",
       with_length(good, kLabel2, INT32_MAX, Order::little), 134, read_error, 1,
       at(kCut, 3, kLabel2,
          ": its leading length field says 2147483647 bytes, and the file "
          "ends 2147483355 bytes short of them")},
      {"negative label length, no continuation",
       head + length_bytes(-64, Order::little) + good.substr(kLabel2 + 4, 68) +
           record_bytes({1}, Order::little),
       134, read_error, 1,
       at(kFraming, 3, kLabel2,
          ": the leading length field of its subrecord at byte offset 216 "
          "says 8 bytes, the trailing one (at byte offset 228) says 8, where "
          "a subrecord that continues a record ends with -8")},
      {"label length -2147483648",
       with_length(good, kLabel2, INT32_MIN, Order::little), 134, read_error, 1,
       at(kFraming, 3, kLabel2,
          ": its leading length field holds -2147483648, which no record "
          "length is")},
      {"trailing label length differs",
       with_length(good, kLabel2 + 68, 56, Order::little), 134, read_error, 1,
       at(kFraming, 3, kLabel2,
          ": its leading length field says 64 bytes, the trailing one (at "
          "byte offset 212) says 56")},
      {"trailing data length differs",
       with_length(good, kData2 + 84, 72, Order::little), 134, read_error, 1,
       at(kFraming, 4, kData2,
          ": its leading length field says 80 bytes, the trailing one (at "
          "byte offset 300) says 72")},
      {"a subrecord chain that never ends", head + endless_chain(20000), 134,
       read_error, 1,
       at(kFraming, 3, kLabel2,
          ": the leading length field of its subrecord at byte offset 320144 "
          "says 8 bytes and another subrecord to follow (a negative count), "
          "but the file ends there")},
      {"density out of range", with_label2(good, 0, 0, 33), 134,
       " GRID         2  NOTE     0     0     0     0    33\n" +
           status_text("LBLCHK", -1),
       1,
       "tavren: the label of pair 2 of in.pk has packing density 33 (label "
       "word 8; -32 to 32 are allowed): the file is damaged, or not a "
       "packed-record file\n"},
      {"dimensions whose product is huge",
       with_label2(good, Word{1} << 40, Word{1} << 40, 1), 134,
       "WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL\n"
       "         SIZE SPECIFIED:     65351, SIZE REQUIRED:**********\n" +
           read_error,
       1,
       at(kShort, 4, kData2, ": it holds 10 words where 65343 were asked for")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case keeps the out.pk of an earlier run from being taken for this
    // one's. It has to stand before the writes, because the file names are relative.
    testing::ScopedTempDir dir;
    write_file("in.pk", c.file);
    write_file("card", "           DAMG\n");
    const RunResult r = tavren({"in.pk", "out.pk", "card"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::string want = c.warning;
    // The ending depends on how the run stopped: 0 after a clean end, -3 after a failure with
    // pairs already copied, -1 without a count line when nothing was read. The count is written
    // out as 1, which fits the present cases; a case that copies two pairs needs it changed. The
    // LBLCHK branch is recognised by the text of its status line and must come before the test of
    // copied, which is 1 there as well.
    if (c.status == 0) {
      want += "      1 LABELS CHANGED TO NEW NAME  DAMG\n" +
              status_text("TAVREN", 0);
    } else if (c.warning.find("END  LBLCHK") != std::string::npos) {
      // lblchk ends the run itself: no summary follows its status line.
    } else if (c.copied > 0) {
      want += "      1 LABELS CHANGED TO NEW NAME  DAMG\n" +
              status_text("TAVREN", -3);
    } else if (c.copied == 0) {
      want += status_text("TAVREN", -1);
    }
    EXPECT_EQ(after_echo(r.out), want);
    // The whole of standard error is compared, so a clean run must print nothing there and a
    // failed one nothing beyond its diagnostic and the abort line.
    EXPECT_EQ(r.err,
              c.diagnostic + (c.status == 0 ? ""
                                            : "abort: the program requested an "
                                              "abnormal end\n"));
    // A pair that was begun but not finished must leave no bytes behind: the output equals a file
    // of exactly the copied pairs.
    EXPECT_TRUE(read_file("out.pk") ==
                packed_bytes(renamed(sample_pairs(), c.copied), Order::little))
        << read_file("out.pk").size() << " bytes of output";
    EXPECT_TRUE(read_file("in.pk") == c.file);
  }
#ifndef TAVREN_SANITIZED
  // Whatever a length field claims, a run stays within its fixed buffers.
  struct rusage usage;
  // RUSAGE_CHILDREN gives the peak of the largest child waited for so far, so a single check after
  // the loop covers every case. On Linux ru_maxrss is in KiB, which makes the limit 64 MiB; a run
  // that believed the length 0x7fffffff would need about 2 GiB.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB";
#endif
}

// A negative product of the dimensions gives a length of 8 or less: the data
// record is passed, and the pairs after it are copied.
TEST(DamagedInput, NegativeProductKeepsTheCopyGoing) {
  const std::string good = packed_bytes(sample_pairs(), Order::little);
  testing::ScopedTempDir dir;
  // -1 times INT64_MAX is -INT64_MAX, which still fits in 64 bits, so this tests a truly negative
  // product and not one that wrapped around.
  write_file("in.pk", with_label2(good, -1, INT64_MAX, 1));
  write_file("card", "           DAMG\n");
  const RunResult r = tavren({"in.pk", "out.pk", "card"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(after_echo(r.out), "      3 LABELS CHANGED TO NEW NAME  DAMG\n" +
                                   status_text("TAVREN", 0));
  auto pairs = renamed(sample_pairs(), 3);
  pairs[1].label[0] = file_name("GRID");
  // The odd dimensions are expected in the output as they were read; the copy changes the name
  // word and nothing else in the label.
  pairs[1].label[4] = -1;
  pairs[1].label[5] = INT64_MAX;
  // The ten data words of pair 2 are passed over and not copied, so the expected pair has none,
  // although the run reports three pairs and status 0.
  pairs[1].data.clear();
  EXPECT_TRUE(read_file("out.pk") == packed_bytes(pairs, Order::little));
}

// One clear line on standard error for each bad path, a failure status,
// and no summary that claims a copy.
TEST(BadPaths, OneDiagnosticAndAFailureStatus) {
  const std::string in = packed_bytes(sample_pairs(), Order::little);
  const std::string abort = "abort: the program requested an abnormal end\n";
  const struct {
    const char* what;
    // "_" leaves a unit without a name from the command line. The name then comes from the unit's
    // environment variable, as with FORT2 below, or is the default, as with fort.1.
    std::vector<std::string> args;
    Env env;
    // A file named on the command line that cannot be opened ends the run with 2 before any
    // summary. Trouble met while reading or writing passes through the program's own warning and
    // status line and ends in an abort, 134. A missing fort.1 belongs to the second kind, because
    // it shows up at the first read.
    int status;
    std::string out;  // after the echo line
    std::string err;
  } cases[] = {
      {"input in a missing directory",
       {"nodir/in.pk", "out.pk", "card"},
       {},
       2,
       "",
       "tavren: open failed on unit 1 (nodir/in.pk): No such file or "
       "directory\n"},
      {"output in a missing directory",
       {"in.pk", "nodir/out.pk", "card"},
       {},
       2,
       "",
       "tavren: open failed on unit 2 (nodir/out.pk): No such file or "
       "directory\n"},
      {"output on a full device",
       {"in.pk", "/dev/full", "card"},
       {},
       134,
       "WARNING: ERROR OCCURRED DURING WRITE\n"
       "      0 LABELS CHANGED TO NEW NAME  PATH\n" +
           status_text("TAVREN", -4),
       "tavren: write failed on unit 2 (/dev/full): No space left on "
       "device\n" +
           abort},
      {"card file that is a directory",
       {"in.pk", "out.pk", "cards.d"},
       {},
       2,
       "",
       "tavren: open failed on unit 5 (cards.d): Is a directory\n"},
      {"card deck that is a directory",
       {"in.pk", "out.pk"},
       {},
       2,
       "",
       "tavren: open failed on unit 97 (Input_Cards): Is a directory\n"},
      {"output connected implicitly to the input",
       {"in.pk", "_", "card"},
       {{"FORT2", "in.pk"}},
       134,
       "WARNING: ERROR OCCURRED DURING WRITE\n"
       "      0 LABELS CHANGED TO NEW NAME  PATH\n" +
           status_text("TAVREN", -4),
       "tavren: write failed on unit 2 (in.pk): file is already connected to "
       "another unit\n" +
           abort},
      {"input left to a missing fort.1",
       {"_", "out.pk", "card"},
       {},
       134,
       "WARNING: ERROR OCCURRED DURING READ\n FILE EMPTY\n" +
           status_text("TAVREN", -1),
       "tavren: read failed on unit 1 (fort.1): No such file or directory\n" +
           abort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", in);
    write_file("card", "           PATH\n");
    ASSERT_EQ(::mkdir("cards.d", 0777), 0);
    // Present in every case, though just the run without a third argument takes its cards from
    // here. A run that names a card file and opened the deck as well would fail with a message for
    // unit 97.
    ASSERT_EQ(::mkdir("Input_Cards", 0777), 0);
    const RunResult r = tavren(c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(after_echo(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
    // This matters most where FORT2 names in.pk as the output: the second connection must be
    // refused before the input is truncated or written.
    EXPECT_TRUE(read_file("in.pk") == in);
  }
}

}  // namespace
}  // namespace tavren

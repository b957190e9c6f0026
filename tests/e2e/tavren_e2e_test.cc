// The built tavren, run as a job script runs it: a fresh directory per case,
// standard input closed, byte-order variables cleared unless the case sets
// them; checks standard output, standard error, the exit status and the
// bytes of every file the run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// In the tests below a code of 0 goes with exit status 0, and a negative code with 134.
std::string status_text(std::string_view name, Word code) {
  return testing::expected_status_line(name, code);
}

// A card as the deck's files hold it after a run: 80 columns and a newline, 81 bytes in all. The
// resize pads a short text with blanks and would cut a longer one at column 80.
std::string card_line(std::string_view text) {
  std::string s(text);
  s.resize(80, ' ');
  return s + "\n";
}

// Three pairs of mixed kinds: general data, text, character data and a
// packed record.
std::vector<Pair> sample_pairs() {
  std::vector<Pair> pairs;
  // The last word has eight different bytes, so a word copied in the wrong byte order cannot
  // compare equal. With 4 x 2 points this pair carries 8 data words.
  pairs.push_back({file_label("GRID", 1, "TEMP", -5, 4, 2, 700, 1),
                   {1, -2, 3, -4, 5, -6, 7, 0x0102030405060708}});
  pairs.push_back({file_label("LABL", 2, "NOTE", 0, 0, 0, 0, 1),
                   file_text("AN EIGHTY CHARACTER LABEL RECORD, TEXT ONLY, "
                             "PADDED WITH BLANKS TO TEN WORDS")});
  pairs.push_back({file_label("SPEC", 3, "WAVE", 4294967295, 4, 1, 9, -2),
                   {10, 11, 12, 13, 14, 15, 16}});
  return pairs;
}

// The count is right-justified in six columns: 3 gives five blanks and the digit, and 999999 still
// fits. The name is printed as passed, so callers give all four characters, as in "AB  ".
std::string summary(int n, std::string_view name) {
  std::string count = std::to_string(n);
  // A seven-digit count such as 1000000 becomes six asterisks. This has to come before the
  // padding, where 6 minus a larger unsigned size would wrap round to a huge length.
  if (count.size() > 6) count = "******";
  return " " + std::string(6 - count.size(), ' ') + count +
         " LABELS CHANGED TO NEW NAME  " + std::string(name) + "\n";
}

// One run of the program and what it must leave behind. File names and arguments are relative to
// the directory run_case makes for the case.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // before the run
  Env env;
  int status;
  std::string out;
  // Each file named here must exist after the run and match byte for byte; an expected ""
  // therefore means created but empty, not absent. Files left out of the list are not checked.
  std::vector<std::pair<std::string, std::string>> after;  // files to check
  // Compared only when status is 0. For 134, run_case checks the shape of the message instead, so
  // a text given here would be ignored.
  std::string err = "";  // standard error of a run with status 0
};

// Runs one case from start to end: writes its files, runs the program, then compares the results.
// Most checks are EXPECTs, so one failure still lets the others report.
void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  testing::ScopedTempDir dir;
  for (const auto& [name, bytes] : c.files) write_file(name, bytes);
  const auto r = run_program(TAVREN_BINARY, c.args, c.env, "tavren");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  // 134 is 128 + 6, the status a shell gives for a program ended by SIGABRT. The wording of the
  // first line is left open here; only its prefix and the notice after it are fixed.
  if (c.status == 134) {
    // One line that says what went wrong, then the abort notice.
    EXPECT_EQ(r.err.rfind("tavren: ", 0), 0u) << r.err;
    // Exactly two newlines means that no further message slipped in between the reason and the
    // notice.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    // The newline at the front of the expected ending makes the notice a line of its own, not the
    // tail of the reason.
    EXPECT_TRUE(
        r.err.ends_with("\nabort: the program requested an abnormal "
                        "end\n"))
        << r.err;
  } else if (c.status == 0) {
    EXPECT_EQ(r.err, c.err);
  }
  for (const auto& [name, bytes] : c.after) {
    SCOPED_TRACE(name);
    // ASSERT leaves run_case at the first missing file, since reading it would tell nothing more;
    // the loop in the calling test still goes on to its next case.
    ASSERT_TRUE(testing::file_exists(name));
    EXPECT_EQ(read_file(name), bytes);
  }
}

// The input in the order the program reads when no byte-order variable is set, so cases with an
// empty env use it as it stands.
const std::string kIn = packed_bytes(sample_pairs(), Order::little);

// The echo line in the form it has on standard output. A printed output file gets another form,
// with a leading blank and a closing "**", which the case that appends to a file spells out
// itself.
std::string echo(const std::string& args) {
  return "0** tavren(" + args + ")\n";
}

// The new name is columns 12 to 15 of the first card. "ABCDEFGHIJKWXYZ" has 11 characters before
// WXYZ; a card of 13 characters supplies only "AB", and the two columns it lacks count as blanks.
// Blanks inside the field are part of the name, as in " X Y".
TEST(TavrenEndToEnd, CardsAndCounts) {
  const std::string kOk = status_text("TAVREN", 0);
  // Without a card argument the card comes from Input_Cards. The lines up to *EOR move to
  // Ftn_Unit_5, the separator is dropped, and the rest stays in Input_Cards for the next program,
  // both files in 80-column cards. In the last case the old output holds nine pairs and the copy
  // three, so the six beyond them must be gone.
  const Case cases[] = {
      {"card of 15 characters",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn}, {"card", "ABCDEFGHIJKWXYZ\n"}},
       {},
       0,
       echo("in.pk,out.pk,input=card") + summary(3, "WXYZ") + kOk,
       {{"out.pk",
         packed_bytes(relabelled(sample_pairs(), "WXYZ"), Order::little)},
        {"in.pk", kIn}}},
      {"card of 13 characters gives a blank-padded name",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn}, {"card", "ABCDEFGHIJKAB\nSECOND LINE IGNORED\n"}},
       {},
       0,
       echo("in.pk,out.pk,input=card") + summary(3, "AB  ") + kOk,
       {{"out.pk",
         packed_bytes(relabelled(sample_pairs(), "AB"), Order::little)}}},
      {"empty card line gives four blanks",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn}, {"card", "\n"}},
       {},
       0,
       echo("in.pk,out.pk,input=card") + summary(3, "    ") + kOk,
       {{"out.pk",
         packed_bytes(relabelled(sample_pairs(), ""), Order::little)}}},
      {"card without newline, blanks kept in the name",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn}, {"card", "12345678901 X Y"}},
       {},
       0,
       echo("in.pk,out.pk,input=card") + summary(3, " X Y") + kOk,
       {{"out.pk",
         packed_bytes(relabelled(sample_pairs(), " X Y"), Order::little)}}},
      {"card from the deck; the deck keeps the next program's cards",
       {"in.pk", "out.pk"},
       {{"in.pk", kIn},
        {"Input_Cards", "RELABEL    DECK\n*EOR\nNEXT PROGRAM\n"}},
       {},
       0,
       echo("in.pk,out.pk") + summary(3, "DECK") + kOk,
       {{"out.pk",
         packed_bytes(relabelled(sample_pairs(), "DECK"), Order::little)},
        {"Input_Cards", card_line("NEXT PROGRAM")},
        {"Ftn_Unit_5", card_line("RELABEL    DECK")}}},
      {"printed output appended to a file",
       {"in.pk", "out.pk", "card", "list"},
       {{"in.pk", kIn}, {"card", "           NAME\n"}, {"list", "EARLIER\n"}},
       {},
       0,
       "",
       {{"list",
         "EARLIER\n ** tavren(in.pk,out.pk,input=card,output=list) **\n" +
             summary(3, "NAME") + kOk}}},
      {"an output longer than the copy is cut after the last pair",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn},
        {"card", "           LONG\n"},
        {"out.pk", kIn + kIn + kIn}},
       {},
       0,
       echo("in.pk,out.pk,input=card") + summary(3, "LONG") + kOk,
       {{"out.pk",
         packed_bytes(relabelled(sample_pairs(), "LONG"), Order::little)}}},
  };
  for (const auto& c : cases) run_case(c);
}

// Runs that end before the first pair is written. The echo line still comes first, then code -2
// when there is no card or -1 when the input is empty, and no summary line.
TEST(TavrenEndToEnd, NothingCopied) {
  // Text that no copy could produce. Finding it unchanged shows that opening the output does not
  // truncate it; an output that did not exist before is created and stays empty.
  const std::string old_output = "OLD CONTENT, NOT A PACKED FILE";
  // The first section of the deck is what counts: with *EOR on the first line that section is
  // empty, so the run has no card, although one follows. The separator is used up all the same,
  // and LATE is left for the next program.
  const Case cases[] = {
      {"empty card file: no card, nothing read or written",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn}, {"card", ""}, {"out.pk", old_output}},
       {},
       134,
       echo("in.pk,out.pk,input=card") + status_text("TAVREN", -2),
       {{"out.pk", old_output}, {"in.pk", kIn}}},
      {"no card deck: created empty, no card",
       {"in.pk", "out.pk"},
       {{"in.pk", kIn}},
       {},
       134,
       echo("in.pk,out.pk") + status_text("TAVREN", -2),
       {{"out.pk", ""}, {"Input_Cards", ""}, {"Ftn_Unit_5", ""}}},
      {"deck beginning with a separator",
       {"in.pk", "out.pk"},
       {{"in.pk", kIn}, {"Input_Cards", "*EOR\n           LATE\n"}},
       {},
       134,
       echo("in.pk,out.pk") + status_text("TAVREN", -2),
       {{"out.pk", ""}, {"Input_Cards", card_line("           LATE")}}},
      {"empty input file",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", ""}, {"card", "           NAME\n"}, {"out.pk", old_output}},
       {},
       134,
       echo("in.pk,out.pk,input=card") + " FILE EMPTY\n" +
           status_text("TAVREN", -1),
       {{"out.pk", old_output}}},
      // The input its open created is removed again (UserFiles tests it).
      {"missing input file is read as empty",
       {"in.pk", "out.pk", "card"},
       {{"card", "           NAME\n"}},
       {},
       134,
       echo("in.pk,out.pk,input=card") + " FILE EMPTY\n" +
           status_text("TAVREN", -1),
       {{"out.pk", ""}}},
  };
  for (const auto& c : cases) run_case(c);
}

// The input is unit 1 and the output unit 2, and each may have its own byte order. The data words
// and the new name must come out the same whichever orders are chosen.
TEST(TavrenEndToEnd, ByteOrders) {
  const std::string big_in = packed_bytes(sample_pairs(), Order::big);
  const std::string card = "           BYTE\n";
  const auto big_out =
      packed_bytes(relabelled(sample_pairs(), "BYTE"), Order::big);
  const auto little_out =
      packed_bytes(relabelled(sample_pairs(), "BYTE"), Order::little);
  // Standard output is the same in all these cases. A change of order between input and output is
  // told on standard error only, with the settings that caused it.
  const std::string ok = echo("in.pk,out.pk,input=card") + summary(3, "BYTE") +
                         status_text("TAVREN", 0);
  // In "big;little:2" the first word holds for all units and the second overrides it for unit 2.
  // "big:1" names unit 1 alone, so the output falls back to the host's order, and NATIVE asks for
  // that order outright; both cases expect little-endian and so need a little-endian host. A
  // FORT_CONVERT setting for a unit wins over one for the extension, which may be joined with a
  // dot or an underscore.
  const Case cases[] = {
      {"big-endian in and out",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", big_in}, {"card", card}},
       {{"F_UFMTENDIAN", "big"}},
       0,
       ok,
       {{"out.pk", big_out}}},
      {"big-endian in, little-endian out",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", big_in}, {"card", card}},
       {{"F_UFMTENDIAN", "big;little:2"}},
       0,
       ok,
       {{"out.pk", little_out}},
       "tavren: the copy is little-endian; the input was big-endian "
       "(F_UFMTENDIAN=big;little:2)\n"},
      {"big-endian in, unit 1 alone named: the copy is converted",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", big_in}, {"card", card}},
       {{"F_UFMTENDIAN", "big:1"}},
       0,
       ok,
       {{"out.pk", little_out}},
       "tavren: the copy is little-endian; the input was big-endian "
       "(F_UFMTENDIAN=big:1)\n"},
      {"FORT_CONVERT per unit, value in lower case",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", kIn}, {"card", card}},
       {{"FORT_CONVERT2", "big_endian"}},
       0,
       ok,
       {{"out.pk", big_out}},
       "tavren: the copy is big-endian; the input was little-endian "
       "(FORT_CONVERT2=big_endian)\n"},
      {"FORT_CONVERT by extension, overridden per unit",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", big_in}, {"card", card}},
       {{"FORT_CONVERT.pk", "BIG_ENDIAN"}, {"FORT_CONVERT2", "NATIVE"}},
       0,
       ok,
       {{"out.pk", little_out}},
       "tavren: the copy is little-endian; the input was big-endian "
       "(FORT_CONVERT.pk=BIG_ENDIAN, FORT_CONVERT2=NATIVE)\n"},
      {"FORT_CONVERT by extension for both: one order, nothing said",
       {"in.pk", "out.pk", "card"},
       {{"in.pk", big_in}, {"card", card}},
       {{"FORT_CONVERT_pk", "BIG_ENDIAN"}},
       0,
       ok,
       {{"out.pk", big_out}}},
  };
  for (const auto& c : cases) run_case(c);
}

// The bad value is for unit 1, so the message has to name in.pk. The exit status is 2, not 134,
// and run_case does not look at standard error for that status, hence the checks written out here.
TEST(TavrenEndToEnd, UnknownConvertValueEndsInTheUnitLayer) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file("card", "           NAME\n");
  const auto r = run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"},
                             {{"FORT_CONVERT1", "MIDDLE_ENDIAN"}}, "tavren");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("inconsistent OPEN/CLOSE parameters"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("in.pk"), std::string::npos) << r.err;
}

// A data record too long for the buffer after three good pairs: the three
// are copied, and the exit status tells the copy was cut short.
TEST(TavrenEndToEnd, OverlongFourthRecordCutsTheCopyShort) {
  testing::ScopedTempDir dir;
  auto pairs = sample_pairs();
  // 256 x 256 points unpacked: 65536 data words, above the 65343 that fit.
  Pair big{file_label("GRID", 4, "HUGE", 0, 256, 256, 0, 1),
           std::vector<Word>(65536, 7)};
  auto all = pairs;
  all.push_back(big);
  // A good pair after the overlong one. It must not appear in the output: the run stops at the
  // record it cannot hold and does not skip over it.
  all.push_back(pairs[0]);
  write_file("in.pk", packed_bytes(all, Order::little));
  write_file("card", "           CUT \n");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 134);
  // Both sizes count the 8 label words with the data: 65343 + 8 = 65351 specified, 65536 + 8 =
  // 65544 required. The summary still reports the three pairs copied, and code -3 marks the copy
  // as cut short.
  EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card") +
                       "WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL\n"
                       "         SIZE SPECIFIED:     65351, SIZE REQUIRED:     "
                       "65544\n" +
                       summary(3, "CUT ") + status_text("TAVREN", -3));
  EXPECT_EQ(read_file("out.pk"),
            packed_bytes(relabelled(pairs, "CUT "), Order::little));
}

TEST(TavrenEndToEnd, DamagedDataRecordCutsTheCopyShort) {
  testing::ScopedTempDir dir;
  const auto pairs = sample_pairs();
  const std::string good = packed_bytes(pairs, Order::little);
  // A fourth label whose data record is missing: the file ends after it.
  const std::string label = testing::record_bytes(
      std::vector<Word>(pairs[0].label.begin(), pairs[0].label.end()),
      Order::little);
  // The file ends on a record boundary, so only the missing partner of the label shows the damage.
  write_file("in.pk", good + label);
  write_file("card", "           LOST\n");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card") +
                       "WARNING: UNEXPECTED END OF FILE\n" +
                       summary(3, "LOST") + status_text("TAVREN", -3));
  // The fourth label was read but must not be written: the output ends after the third pair, with
  // no label lacking its data.
  EXPECT_EQ(read_file("out.pk"),
            packed_bytes(relabelled(pairs, "LOST"), Order::little));
}

TEST(TavrenEndToEnd, WriteFailureIsReported) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file("card", "           FULL\n");
  // On Linux every write to /dev/full fails for want of space, so the input is read without
  // trouble and the failure comes from the output alone.
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "/dev/full", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 134);
  // The summary counts none of the three pairs, as none reached the device. Code -4 tells a failed
  // write from the -3 of a copy cut short by its input.
  EXPECT_EQ(r.out, echo("in.pk,/dev/full,input=card") +
                       "WARNING: ERROR OCCURRED DURING WRITE\n" +
                       summary(0, "FULL") + status_text("TAVREN", -4));
  EXPECT_EQ(read_file("in.pk"), kIn);
}

// A label whose length rule gives no data words still has its data record
// on disk; the copy keeps the pairing, so later pairs stay intact.
TEST(TavrenEndToEnd, NegativeDimensionsKeepThePairing) {
  testing::ScopedTempDir dir;
  // The first pair has three words on disk that its label does not account for, the second an
  // empty record. If either record were left unread, the next read would take it for a label, and
  // the ordinary third pair would show it.
  std::vector<Pair> pairs = {
      {file_label("GRID", 0, "NEG ", 0, -1, 5, 0, 1), {1, 2, 3}},
      {file_label("GRID", 0, "NEG2", 0, -100, 5, 0, 1), {}},
      sample_pairs()[0]};
  write_file("in.pk", packed_bytes(pairs, Order::little));
  write_file("card", "           KEEP\n");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card") + summary(3, "KEEP") +
                       status_text("TAVREN", 0));
  // The data words of a pair whose length rule gives none are not carried.
  pairs[0].data.clear();
  EXPECT_EQ(read_file("out.pk"),
            packed_bytes(relabelled(pairs, "KEEP"), Order::little));
}

TEST(TavrenEndToEnd, MoreThanAMillionPairsShowAsAsterisks) {
  testing::ScopedTempDir dir;
  // The smallest pair: a label of 0 x 0 points and an empty data record.
  const Pair tiny{file_label("GRID", 0, "OLD ", 0, 0, 0, 0, 1), {}};
  // 80 bytes: a label record of 8 words with two 4-byte lengths, 72 in all, and 8 bytes of lengths
  // round an empty data record. A million of them make 80,000,000 bytes, reserved at once so that
  // the string does not grow by repeated copying.
  const std::string one = packed_bytes({tiny}, Order::little);
  std::string in;
  in.reserve(one.size() * 1000000);
  for (int i = 0; i < 1000000; ++i) in += one;
  write_file("in.pk", in);
  in.clear();
  write_file("card", "           MANY\n");
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 0);
  // 1000000 is the smallest count that no longer fits the six columns, so the summary shows
  // asterisks while the status stays 0.
  EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card") + summary(1000000, "MANY") +
                       status_text("TAVREN", 0));
  const std::string renamed_one =
      packed_bytes(relabelled({tiny}, "MANY"), Order::little);
  // The size shows that no pair was lost or added, and the last pair that the end is whole and
  // renamed. A second string of the full length is not needed for that.
  EXPECT_EQ(std::filesystem::file_size("out.pk"), renamed_one.size() * 1000000);
  const std::string out = read_file("out.pk");
  EXPECT_EQ(out.substr(out.size() - renamed_one.size()), renamed_one);
}

TEST(TavrenEndToEnd, SameFileUnderTwoNamesIsRefused) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file("card", "           NAME\n");
  // The two names differ as text, so comparing the arguments would not be enough to notice that
  // they lead to one file.
  const auto r =
      run_program(TAVREN_BINARY, {"in.pk", "./in.pk", "card"}, {}, "tavren");
  EXPECT_EQ(r.status, 134);
  // Only the status line is printed: the refusal comes before the echo line, and before anything
  // is written to the file.
  EXPECT_EQ(r.out, status_text("JCLPNT", -4));
  EXPECT_EQ(read_file("in.pk"), kIn);
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// A file reached a second time through an implicit connection or a work
// file of the card capture is refused, and the input survives.
TEST(TavrenEndToEnd, InputIsNeverOverwrittenThroughAnotherUnit) {
  // Each block below has a directory and a trace of its own, which end with the block, so the
  // files of one run cannot reach the next.
  const std::string card = "           SAME\n";
  {
    SCOPED_TRACE("output named after the input through FORT2");
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file("card", card);
    // "_" leaves the output without a name, and FORT2 then leads unit 2 to the input. The clash
    // appears only when the first pair is to be written, after the echo line, so it is reported as
    // a write error with 0 pairs.
    const auto r = run_program(TAVREN_BINARY, {"in.pk", "_", "card"},
                               {{"FORT2", "in.pk"}}, "tavren");
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, echo("in.pk,_,input=card") +
                         "WARNING: ERROR OCCURRED DURING WRITE\n" +
                         summary(0, "SAME") + status_text("TAVREN", -4));
    EXPECT_EQ(read_file("in.pk"), kIn);
  }
  {
    SCOPED_TRACE("input left to fort.1, which is the output");
    testing::ScopedTempDir dir;
    write_file("fort.1", kIn);
    write_file("card", card);
    // Here the input has no name and falls back to fort.1, which the output already holds. The
    // clash therefore appears at the first read, and the run ends as for an empty input, with code
    // -1.
    const auto r =
        run_program(TAVREN_BINARY, {"_", "fort.1", "card"}, {}, "tavren");
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, echo("_,fort.1,input=card") +
                         "WARNING: ERROR OCCURRED DURING READ\n FILE EMPTY\n" +
                         status_text("TAVREN", -1));
    EXPECT_EQ(read_file("fort.1"), kIn);
  }
  {
    SCOPED_TRACE("input named like the card capture's work file");
    testing::ScopedTempDir dir;
    write_file("Ftn_Unit_5", kIn);
    write_file("Input_Cards", card);
    // With no card argument the run has to put its cards into Ftn_Unit_5, which is already open as
    // the input. The run ends with status 2, and both the input and the deck must keep their
    // contents.
    const auto r =
        run_program(TAVREN_BINARY, {"Ftn_Unit_5", "out.pk"}, {}, "tavren");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("already connected"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("Ftn_Unit_5"), kIn);
    EXPECT_EQ(read_file("Input_Cards"), card);
  }
}

}  // namespace
}  // namespace tavren

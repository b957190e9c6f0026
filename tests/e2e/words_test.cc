// What tavren and pklabels say to the people who run them, through the
// built programs: help and version, one line on standard error for every
// failure, hints for a file read in the wrong byte order, DOS and binary
// card files, pklabels in scripts, and the progress line on a terminal.
// Every run is bounded by a timeout, so a hang is a failure.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/packed_file.h"
#include "support/process.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"
#include "termination/termination.h"

namespace tavren {
namespace {

using namespace std::chrono_literals;

using testing::file_label;
using testing::file_text;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::Process;
using testing::ProcessSetup;
using testing::read_file;
using testing::relabelled;
using testing::same_bytes;
using testing::write_file;

using Env = std::vector<std::pair<std::string, std::string>>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Far beyond any of these runs, sanitizers included.
constexpr auto kTimeout = std::chrono::milliseconds(120s);

// The second line on standard error of each tested run that ends with status 134, after the line
// that says why. Runs that end with status 1 or 2 are expected to stop after that first line.
// lines_of drops newlines, so comparisons with a split line add one back.
const std::string kAbort = "abort: the program requested an abnormal end\n";

// What one finished run left behind. The status stays -1 when the run had to be killed, which
// matches none of the statuses the tests ask for, so a timeout also fails the caller's own check.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program, waits for it under the time limit and hands back status and both outputs for
// the caller to judge. A test that passes its own descriptor for standard output looks for the
// listing behind that descriptor and not in the result's out.
Result run(const std::string& program, const std::string& argv0,
           const std::vector<std::string>& args, const Env& env = {},
           int stdout_fd = -1) {
  ProcessSetup setup;
  setup.program = program;
  setup.argv0 = argv0;
  setup.args = args;
  setup.env = env;
  setup.stdout_fd = stdout_fd;
  Process p(setup);
  Result r;
  if (const auto end = p.wait_for(kTimeout)) {
    r.status = end->status();
  } else {
    // ADD_FAILURE marks the test as failed without leaving the function. The fatal macros return
    // without a value, so they cannot be used in a function that returns a Result, and the child
    // still has to be killed below.
    ADD_FAILURE()
        << argv0 << " still running after "
        << std::chrono::duration_cast<std::chrono::seconds>(kTimeout).count()
        << " s: killed";
    p.kill();
  }
  r.out = p.out();
  r.err = p.err();
  return r;
}

// The program is started by its path but given the plain name as argv[0], since the expected
// messages begin with "tavren: " wherever the binary lies.
Result tavren(const std::vector<std::string>& args, const Env& env = {}) {
  return run(TAVREN_BINARY, "tavren", args, env);
}

Result pklabels(const std::vector<std::string>& args, const Env& env = {}) {
  return run(PKLABELS_BINARY, "pklabels", args, env);
}

// The status line is built by status_line and not spelled out, so the tests check which name and
// code a run ends with, and where the line stands, but not its layout. A change of layout in
// status_line moves the expected text with it.
std::string status_text(std::string_view name, Word code) {
  const StatusLine line = status_line(name, code);
  return std::string(line.data(), line.size()) + "\n";
}

std::string echo(const std::string& args) {
  return "0** tavren(" + args + ")\n";
}

// The count is set flush right in seven columns, a fixed blank and six for the digits: 2 gives six
// blanks and "2". A count of more than six digits would make the unsigned difference wrap round
// and the string constructor throw. The name goes in unchanged, so a name shorter than its four
// columns must be passed with its blanks, as "SST " is.
std::string summary(int n, std::string_view name) {
  std::string count = std::to_string(n);
  return " " + std::string(6 - count.size(), ' ') + count +
         " LABELS CHANGED TO NEW NAME  " + std::string(name) + "\n";
}

// A card as a run writes it back to disk: 80 columns, filled with blanks, then a newline. Text
// beyond column 80 would be cut off by the resize.
std::string card_line(std::string_view text) {
  std::string s(text);
  s.resize(80, ' ');
  return s + "\n";
}

// A grid and a text label: two kinds whose data lengths come from
// different rules.
std::vector<Pair> sample_pairs() {
  // The arguments of file_label come back in the order of the listing's columns: kind, word 2,
  // name, word 4, the two dimensions, word 7 and packing. The grid holds 2 by 2 = 4 words; the
  // text of 80 characters takes 10 words of 8 bytes. The listing and CSV lines expected further
  // down are written out for exactly these values, so a change here must be made there too.
  return {{file_label("GRID", 7, "TEMP", 500, 2, 2, 0, 1), {1, 2, 3, 4}},
          {file_label("LABL", 1, "NOTE", 0, 0, 0, 0, 1),
           file_text("TEXT OF A LABEL RECORD, EIGHTY CHARACTERS OF IT, "
                     "PADDED WITH BLANKS AT THE END")}};
}

// The usual input, in the byte order the programs assume when no setting says otherwise. kTwoFiles
// copies it while the globals are being initialised, which runs in the order of definition, so
// this one must stay above it.
const std::string kIn = packed_bytes(sample_pairs(), Order::little);

// The first pair and the label of a second one whose data record is
// missing: the file was cut after a label.
std::string cut_after_label() {
  // The label of the first pair is used again for the cut pair. The bytes therefore begin with
  // exactly the packed form of pair 1, and the case of a single label alone relies on that: it
  // cuts off that many bytes and keeps the bare label record.
  const Pair p = sample_pairs()[0];
  return packed_bytes({p}, Order::little) +
         testing::record_bytes({p.label.begin(), p.label.end()}, Order::little);
}

// Splits at newlines without keeping them. "a\nb\n" gives a and b, with no empty line for the
// final newline; an empty line in the middle is kept, and empty text gives no lines at all. The
// line counts asserted in the tests depend on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts. The start then moves one past the end of the
    // text, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The names in the current directory, sorted.
std::vector<std::string> entries() {
  // Sorted because a directory is listed in no particular order, and the tests compare a list from
  // before a run with one from after it. Only names are compared; tests that care about contents
  // read the files as well.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Help and version.

TEST(HelpAndVersion, AnswerOnStandardOutputAndTouchNothing) {
  // The usage line must open the help text, while the words may stand anywhere in it. The words
  // pin down what a user has to find there, the environment variables and exit statuses among
  // them, and leave the wording free.
  const struct {
    const char* name;
    const char* binary;
    std::string usage;  // the first line
    std::vector<std::string> words;
  } programs[] = {
      {"tavren",
       TAVREN_BINARY,
       "Usage: tavren IN OUT [CARDS] [PRINTED]\n",
       {"IN, OUT", "CARDS", "PRINTED", "  _  ", "input=CARDS", "output=PRINTED",
        "Input_Cards", "F_UFMTENDIAN", "FORT_CONVERT", "Exit status", "134",
        "tavren(1)"}},
      {"pklabels",
       PKLABELS_BINARY,
       "Usage: pklabels FILE [UNIT]\n",
       {"--csv", "--unit UNIT", "F_UFMTENDIAN", "FORT_CONVERT<unit>",
        "Exit status", "134", "pklabels(1)"}},
  };
  const std::string deck = "RELABEL    DECK\n*EOR\nNEXT PROGRAM\n";
  for (const auto& p : programs) {
    // Holds the last help text of this program across the inner loops. It is empty at the first
    // help run; from then on each run must print the same text, so -h cannot drift from --help,
    // and a deck in the directory makes no difference.
    std::string help;
    for (const std::string arg : {"--help", "-h", "--version"}) {
      // With a deck it stays as it is; without one none is made.
      for (const bool with_deck : {true, false}) {
        SCOPED_TRACE(std::string(p.name) + " " + arg +
                     (with_deck ? ", a deck" : ", no deck"));
        // A new directory for each run. The files are named without a path and entries() lists
        // ".", so anything an earlier run left behind would spoil the comparison of the directory
        // before and after.
        testing::ScopedTempDir dir;
        if (with_deck) write_file("Input_Cards", deck);
        write_file("in.pk", kIn);
        const auto before = entries();
        const auto r = run(p.binary, p.name, {arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (arg == "--version") {
          // Adjacent string literals are joined by the compiler, so the version macro has to
          // expand to a string literal and not to a bare number.
          EXPECT_EQ(r.out,
                    std::string(p.name) + " " TAVREN_PROJECT_VERSION "\n");
        } else {
          EXPECT_TRUE(r.out.starts_with(p.usage)) << r.out;
          for (const auto& w : p.words) {
            EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
          }
          if (!help.empty()) {
            EXPECT_EQ(r.out, help);
          }
          help = r.out;
        }
        // No deck capture, no work file, no unit file named after the
        // option.
        EXPECT_EQ(entries(), before);
        if (with_deck) {
          EXPECT_EQ(read_file("Input_Cards"), deck);
        }
        EXPECT_EQ(read_file("in.pk"), kIn);
      }
    }
  }
}

// An argument that begins with "-" and names no file is a mistaken option,
// not a file to create: the run ends at once with status 1, and nothing is
// created, the deck's work files neither. One that names a file is that
// file.
TEST(HelpAndVersion, MistakenOptionsAreUsageErrors) {
  // Each case has one argument that begins with "-" and names no file, in varying positions. The
  // first shows that --help is an option only when it stands alone: with a second argument it is
  // reported like any unknown one.
  const struct {
    std::vector<std::string> args;
    const char* option;
  } cases[] = {
      {{"--help", "x"}, "--help"},
      {{"-v"}, "-v"},
      {{"-V", "in.pk", "out.pk"}, "-V"},
      {{"in.pk", "-o.pk", "card.txt"}, "-o.pk"},
      {{"in.pk", "out.pk", "--cards"}, "--cards"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    testing::ScopedTempDir dir;
    write_file("Input_Cards", "RELABEL    DECK\n");
    write_file("in.pk", kIn);
    write_file("card.txt", "           NAME\n");
    const auto before = entries();
    const auto r = tavren(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The option appears twice, as the mistake and at the end in the advice: for -V the line
    // closes with "is named ./-V)". The run ends with status 1, so no abort line follows.
    EXPECT_EQ(r.err, "tavren: " + std::string(c.option) +
                         " is no option and names no file; usage: tavren IN "
                         "OUT [CARDS] [PRINTED] (--help says more; a new file "
                         "whose name begins with - is named ./" +
                         c.option + ")\n");
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_file("Input_Cards"), "RELABEL    DECK\n");
  }
  // The counterpart to the table: "-in.pk" exists and is therefore taken as the input, and the
  // output, which does not exist yet, is accepted because "./" keeps the argument from beginning
  // with a dash. The echo shows both names as they were typed.
  testing::ScopedTempDir dir;
  write_file("-in.pk", kIn);
  write_file("card.txt", "           NAME\n");
  const auto r = tavren({"-in.pk", "./-out.pk", "card.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, echo("-in.pk,./-out.pk,input=card.txt") +
                       summary(2, "NAME") + status_text("TAVREN", 0));
}

TEST(HelpAndVersion, HelpAmongOtherArgumentsIsNoHelp) {
  {
    SCOPED_TRACE("pklabels --version a.pk: an unknown option");
    testing::ScopedTempDir dir;
    write_file("a.pk", kIn);
    // A valid file is given too, so the refusal can only come from the option: --version counts
    // only as the sole argument, and nothing of the file is listed.
    const auto r = pklabels({"--version", "a.pk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("pklabels: wrong command line; usage: "))
        << r.err;
  }
}

// ---------------------------------------------------------------------------
// Every failure says why, in one line on standard error.

TEST(Diagnostics, EveryFailureSaysWhyInOneLine) {
  // 130 characters, past the limit of 127 for an argument. The case of two equal names replaces
  // only the last character, so those names differ at position 130 and agree in the first 128 that
  // are kept.
  const std::string long_name(130, 'x');
  const std::string usage_line =
      "pklabels: wrong command line; usage: pklabels FILE [UNIT]   (UNIT 1 "
      "to 99, not 5 or 6; default 1), or pklabels [--csv] [--unit UNIT] "
      "FILE...";
  const Files in_and_card = {{"in.pk", kIn}, {"card.txt", "           NAME\n"}};
  Pair dense = sample_pairs()[0];
  // Index 7 counts from zero, so this is the word the message calls label word 8. The range
  // allowed is -32 to 32, which makes 33 the first value above it.
  dense.label[7] = 33;
  // A case sets only the fields in which it departs from the defaults. Designated initialisers
  // must come in the order of declaration, so moving a field here means reordering each case that
  // names it.
  const struct {
    const char* what;
    const char* program = "tavren";
    std::vector<std::string> args = {};
    Files files = {};
    Env env = {};
    // Called after the case's files are written and before the run, since a hard link needs its
    // target to exist. The lambdas capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*setup)() = nullptr;  // links and directories
    // The status also fixes the shape of standard error: 134 calls for two lines, the reason and
    // the abort line, and other values for one.
    int status = 0;
    std::string line = {};          // the explanatory line, without its newline
    bool exact = true;              // else a part the line must hold
    // Null means that the end of standard output is not looked at, as in the cases that stop with
    // status 1 or 2 and have no status line to expect.
    const char* routine = nullptr;  // of the starred status line ending stdout
    Word code = 0;
    // An empty string switches the comparison off, so a case cannot use this field to demand that
    // nothing was printed.
    std::string out = {};  // all of stdout, when not empty
    bool closed_stdout = false;
  } cases[] = {
      {.what = "five arguments",
       .args = {"a", "b", "c", "d", "e"},
       .status = 134,
       .line = "tavren: 5 arguments given, at most 4 are taken; usage: tavren "
               "IN OUT [CARDS] [PRINTED]",
       .routine = "JCLPNT",
       .code = -2,
       .out = status_text("JCLPNT", -2)},
      {.what = "one argument twice",
       .args = {"in.pk", "in.pk", "card.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: arguments 1 and 2 are the same (in.pk)",
       .routine = "JCLPNT",
       .code = -4},
      {.what = "the input under a second name",
       .args = {"in.pk", "./in.pk", "card.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: argument 1 (in.pk) and argument 2 (./in.pk) are the "
               "same file; one would be written over the other while it is "
               "used",
       .routine = "JCLPNT",
       .code = -4},
      {.what = "the output a hard link to the input",
       .args = {"in.pk", "hard.pk", "card.txt"},
       .files = in_and_card,
       .setup = [] { std::filesystem::create_hard_link("in.pk", "hard.pk"); },
       .status = 134,
       .line = "tavren: argument 1 (in.pk) and argument 2 (hard.pk) are the "
               "same file; one would be written over the other while it is "
               "used",
       .routine = "JCLPNT",
       .code = -4},
      {.what = "the output a symbolic link to the input",
       .args = {"in.pk", "sym.pk", "card.txt"},
       .files = in_and_card,
       .setup = [] { std::filesystem::create_symlink("in.pk", "sym.pk"); },
       .status = 134,
       .line = "tavren: argument 1 (in.pk) and argument 2 (sym.pk) are the "
               "same file; one would be written over the other while it is "
               "used",
       .routine = "JCLPNT",
       .code = -4},
      {.what = "input= twice",
       .args = {"in.pk", "input=card.txt", "input=other.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: argument 3 (input=other.txt) names a second card "
               "file; the cards come from argument 2 (input=card.txt) already",
       .routine = "JCLPNT",
       .code = -5},
      {.what = "input= and a card file by position 3",
       .args = {"in.pk", "input=other.txt", "card.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: argument 3 (card.txt) names a second card file; the "
               "cards come from argument 2 (input=other.txt) already",
       .routine = "JCLPNT",
       .code = -5},
      {.what = "an argument of 130 characters",
       .args = {"in.pk", long_name, "card.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: argument 2 is 130 characters long (with its input= or "
               "output= prefix, if any, it must stay under 128); work in the "
               "file's directory, or link the file there under a shorter name",
       .routine = "JCLPNT",
       .code = -7,
       .out = "\n*** WARNING: FILE NAME \n    " + long_name.substr(0, 128) +
              "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n" +
              status_text("JCLPNT", -7)},
      {.what = "two names equal in their first 128 characters",
       .args = {long_name, long_name.substr(0, 129) + "y", "card.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: arguments 1 and 2: the two names are equal in their "
               "first 128 characters; names are kept to 128 characters (with "
               "their input= or output= prefix, if any), so these cannot be "
               "told apart: work in the file's directory, or link the files "
               "there under shorter names",
       .routine = "JCLPNT",
       .code = -4,
       .out = status_text("JCLPNT", -4)},
      {.what = "an empty input",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = {{"in.pk", ""}, {"card.txt", "           NAME\n"}},
       .status = 134,
       .line = "tavren: the input in.pk holds no record pair: it is empty",
       .routine = "TAVREN",
       .code = -1},
      {.what = "a missing input",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = {{"card.txt", "           NAME\n"}},
       .status = 134,
       .line = "tavren: the input in.pk holds no record pair: it did not "
               "exist, and this run created it empty (a mistyped name?; it "
               "is removed again)",
       .routine = "TAVREN",
       .code = -1},
      {.what = "an empty card file",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = {{"in.pk", kIn}, {"card.txt", ""}},
       .status = 134,
       .line = "tavren: no card: the card file card.txt is empty",
       .routine = "TAVREN",
       .code = -2},
      {.what = "no card deck",
       .args = {"in.pk", "out.pk"},
       .files = {{"in.pk", kIn}},
       .status = 134,
       .line = "tavren: no card: the card deck Input_Cards did not exist (it "
               "was created empty now); write the job's card sets into it",
       .routine = "TAVREN",
       .code = -2},
      {.what = "a deck that begins with a separator",
       .args = {"in.pk", "out.pk"},
       .files = {{"in.pk", kIn}, {"Input_Cards", "*EOR\n           LATE\n"}},
       .status = 134,
       .line = "tavren: no card: the card deck Input_Cards begins with a "
               "separator line, so this run's card set is empty",
       .routine = "TAVREN",
       .code = -2},
      {.what = "an exhausted deck",
       .args = {"in.pk", "out.pk"},
       .files = {{"in.pk", kIn}, {"Input_Cards", ""}},
       .status = 134,
       .line = "tavren: no card: the card deck Input_Cards is empty: the "
               "earlier runs took every card set",
       .routine = "TAVREN",
       .code = -2},
      {.what = "no arguments and no deck",
       .status = 134,
       .line = "tavren: no card: the card deck Input_Cards did not exist (it "
               "was created empty now); write the job's card sets into it "
               "(without arguments tavren reads fort.1, writes fort.2 and "
               "takes its card from the card deck Input_Cards)",
       .routine = "TAVREN",
       .code = -2},
      {.what = "an input cut after the label of pair 2",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = {{"in.pk", cut_after_label()},
                 {"card.txt", "           NAME\n"}},
       .status = 134,
       .line = "tavren: in.pk ends inside pair 2 (a label without its data "
               "record): the file was cut short; the copy stops after 1 pair",
       .routine = "TAVREN",
       .code = -3},
      {.what = "an input of one label alone",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = {{"in.pk",
                  cut_after_label().substr(
                      packed_bytes({sample_pairs()[0]}, Order::little).size())},
                 {"card.txt", "           NAME\n"}},
       .status = 134,
       .line = "tavren: in.pk ends inside pair 1 (a label without its data "
               "record): the file was cut short; the copy stops after 0 pairs",
       .routine = "TAVREN",
       .code = -1},
      {.what = "a label with packing density 33",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = {{"in.pk", packed_bytes({dense}, Order::little)},
                 {"card.txt", "           NAME\n"}},
       .status = 134,
       .line = "tavren: the label of pair 1 of in.pk has packing density 33 "
               "(label word 8; -32 to "
               "32 are allowed): the file is damaged, or not a packed-record "
               "file",
       .routine = "LBLCHK",
       .code = -1},
      {.what = "an output on a full device",
       .args = {"in.pk", "/dev/full", "card.txt"},
       .files = in_and_card,
       .status = 134,
       .line = "tavren: write failed on unit 2 (/dev/full): No space left on "
               "device",
       .routine = "TAVREN",
       .code = -4},
      {.what = "a directory as output",
       .args = {"in.pk", "outdir", "card.txt"},
       .files = in_and_card,
       .setup = [] { std::filesystem::create_directory("outdir"); },
       .status = 2,
       .line = "tavren: open failed on unit 2 (outdir): ",
       .exact = false},
      {.what = "an unknown FORT_CONVERT1 value",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = in_and_card,
       .env = {{"FORT_CONVERT1", "big"}},
       .status = 2,
       .line = "tavren: open failed on unit 1 (in.pk): inconsistent "
               "OPEN/CLOSE parameters: FORT_CONVERT1=big names no byte order; "
               "use NATIVE, BIG_ENDIAN or LITTLE_ENDIAN (also IBM, CRAY, "
               "VAXD, VAXG, FDX, FGX), in any case"},
      {.what = "pklabels without arguments",
       .program = "pklabels",
       .status = 1,
       .line = usage_line},
      {.what = "pklabels with unit 6",
       .program = "pklabels",
       .args = {"in.pk", "6"},
       .files = in_and_card,
       .status = 1,
       .line = usage_line},
      {.what = "pklabels with an unknown option",
       .program = "pklabels",
       .args = {"--frobnicate", "in.pk"},
       .files = in_and_card,
       .status = 1,
       .line = usage_line},
      {.what = "pklabels on a missing file",
       .program = "pklabels",
       .args = {"nope.pk"},
       .status = 2,
       .line = "pklabels: open failed on unit 1 (nope.pk): No such file or "
               "directory"},
      {.what = "pklabels on a file cut after a label",
       .program = "pklabels",
       .args = {"in.pk"},
       .files = {{"in.pk", cut_after_label()}},
       .status = 134,
       .line = "pklabels: in.pk ends inside pair 2 (a label without its data "
               "record): the file was cut short; the listing stops after "
               "pair 1",
       .routine = "PKLABELS",
       .code = -3},
      // A listing ends quietly there (RealUse); a copy's run says why.
      {.what = "tavren into a closed pipe",
       .program = "tavren",
       .args = {"in.pk", "out.pk", "card.txt"},
       .files = in_and_card,
       .status = 2,
       .line = "tavren: write failed on unit 6 (<stdout>): Broken pipe",
       .closed_stdout = true},
  };
  // A routine's name in front of a message tells a user nothing.
  const std::regex routine_prefix("\\b[A-Z][A-Z0-9]{3,}:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    for (const auto& [name, bytes] : c.files) write_file(name, bytes);
    if (c.setup) c.setup();
    const bool is_tavren = std::string_view(c.program) == "tavren";
    testing::Pipe pipe;
    // With the read end closed before the program starts, its writes to standard output find no
    // reader. The case expects status 2 and a "Broken pipe" message, so the program must report
    // the failed write and not be ended by SIGPIPE.
    if (c.closed_stdout) pipe.close_read();
    const auto r = run(is_tavren ? TAVREN_BINARY : PKLABELS_BINARY, c.program,
                       c.args, c.env, c.closed_stdout ? pipe.write_end() : -1);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto lines = lines_of(r.err);
    // Fatal on a mismatch, because the checks below index into the lines: lines[0] for every case
    // and lines[1] when the status is 134.
    ASSERT_EQ(lines.size(), c.status == 134 ? 2u : 1u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_TRUE(lines[0].starts_with(std::string(c.program) + ": "))
        << lines[0];
    // Only the directory case leaves exact false: it pins the program's part of the message, up to
    // the colon, and leaves open what reason follows.
    if (c.exact) {
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
    if (c.status == 134) {
      EXPECT_EQ(lines[1] + "\n", kAbort);
    }
    // The pattern is a word of four or more capitals and digits with a colon right after it.
    // "JCLPNT:" in front of a message would match, while the program's own "tavren:" does not. The
    // whole of standard error is searched, the abort line included.
    EXPECT_FALSE(std::regex_search(r.err, routine_prefix)) << r.err;
    if (c.routine) {
      // The status line must be the last thing on standard output. What comes before it is
      // compared only in the cases that also fill out.
      EXPECT_TRUE(r.out.ends_with(status_text(c.routine, c.code))) << r.out;
    }
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// ---------------------------------------------------------------------------
// A file in the other byte order is named as such.

TEST(ByteOrder, FirstLabelInTheOtherOrderGetsAHint) {
  // A label record is 64 bytes long and its length stands in front of it in four bytes. Written
  // big-endian and read little-endian, 64 becomes 0x40000000, or 1073741824; swapping the bytes
  // gives 64 again, and that is what can tell the wrong order from damage. A length of 100 becomes
  // 0x64000000 when swapped, so neither reading gives 64 and no hint is due.
  const std::string big = packed_bytes(sample_pairs(), Order::big);
  // 100 bytes read either way is no label's 64.
  const std::string damaged = testing::with_length(kIn, 0, 100, Order::little);
  // A read-failure line is checked at both ends: start names the program, unit and file, hint
  // closes it. The description of the failure in between is left open. The hint must carry the
  // unit actually used, hence the case with unit 3.
  const struct {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string file;
    Env env;
    std::string start;  // of the read-failure line
    std::string hint;   // its end; empty: no hint at all
  } cases[] = {
      {"big-endian file through tavren",
       "tavren",
       {"in.pk", "out.pk", "card.txt"},
       big,
       {},
       "tavren: read failed on unit 1 (in.pk): ",
       "; the file looks big-endian: try F_UFMTENDIAN=big, which reads and "
       "writes every unit big-endian (F_UFMTENDIAN=big:1 or "
       "FORT_CONVERT1=BIG_ENDIAN sets unit 1 alone: a copy then comes out "
       "little-endian)"},
      {"big-endian file through pklabels",
       "pklabels",
       {"in.pk"},
       big,
       {},
       "pklabels: read failed on unit 1 (in.pk): ",
       "; the file looks big-endian: try F_UFMTENDIAN=big, which reads and "
       "writes every unit big-endian (F_UFMTENDIAN=big:1 or "
       "FORT_CONVERT1=BIG_ENDIAN sets unit 1 alone: a copy then comes out "
       "little-endian)"},
      {"big-endian file through pklabels unit 3",
       "pklabels",
       {"in.pk", "3"},
       big,
       {},
       "pklabels: read failed on unit 3 (in.pk): ",
       "; the file looks big-endian: try F_UFMTENDIAN=big, which reads and "
       "writes every unit big-endian (F_UFMTENDIAN=big:3 or "
       "FORT_CONVERT3=BIG_ENDIAN sets unit 3 alone: a copy then comes out "
       "little-endian)"},
      {"little-endian file read as big-endian",
       "tavren",
       {"in.pk", "out.pk", "card.txt"},
       kIn,
       {{"FORT_CONVERT1", "BIG_ENDIAN"}},
       "tavren: read failed on unit 1 (in.pk): ",
       "; the file looks little-endian: try FORT_CONVERT1=LITTLE_ENDIAN, or "
       "leave unit 1 out of F_UFMTENDIAN"},
      {"damaged first length",
       "tavren",
       {"in.pk", "out.pk", "card.txt"},
       damaged,
       {},
       "tavren: read failed on unit 1 (in.pk): ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", c.file);
    write_file("card.txt", "           NAME\n");
    const bool is_tavren = std::string_view(c.program) == "tavren";
    const auto r = run(is_tavren ? TAVREN_BINARY : PKLABELS_BINARY, c.program,
                       c.args, c.env);
    EXPECT_EQ(r.status, 134);
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[0].starts_with(c.start)) << lines[0];
    // Without a hint, neither of the words that each hint contains may appear. For a damaged file,
    // advice about byte order would send the user the wrong way.
    if (c.hint.empty()) {
      EXPECT_EQ(lines[0].find("looks"), std::string::npos) << lines[0];
      EXPECT_EQ(lines[0].find("try"), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines[0].ends_with(c.hint)) << lines[0];
    }
    EXPECT_EQ(lines[1] + "\n", kAbort);
  }
}

// A setting that cannot be parsed is no failure: the run says so in two lines on standard error,
// copies the file and ends with status 0, without the abort line.
TEST(ByteOrder, MisspelledUfmtendianIsShownAndTheRunGoesOn) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file("card.txt", "           NAME\n");
  // The value is wrong only in its capitals. Unit 2 is the output, so if the setting were obeyed
  // after all, out.pk would come out big-endian and the comparison at the end would fail.
  const auto r =
      tavren({"in.pk", "out.pk", "card.txt"}, {{"F_UFMTENDIAN", "BIG:2"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "tavren: F_UFMTENDIAN environment variable was ignored:erroneous "
            "syntax\n"
            "tavren: F_UFMTENDIAN=BIG:2 (expected big, little, or "
            "[big;|little;][big:|little:]LIST with LIST like 10,20-22, in "
            "lower case)\n");
  EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card.txt") + summary(2, "NAME") +
                       status_text("TAVREN", 0));
  // Ignored: the output is in host order, as with no setting.
  EXPECT_EQ(read_file("out.pk"),
            packed_bytes(relabelled(sample_pairs(), "NAME"), Order::little));
}

// ---------------------------------------------------------------------------
// Cards that cannot go wrong silently.

TEST(Cards, DosLineEndsGiveBlanksNotCarriageReturns) {
  // On the card "TAVREN     SST\r\n" the name field is columns 12 to 15: S, S, T and then the
  // carriage return in column 15. The return must turn into a blank, or it would become the fourth
  // character of the name in each label. The summary therefore shows "SST " with its blank.
  const std::string want_out =
      packed_bytes(relabelled(sample_pairs(), "SST"), Order::little);
  {
    SCOPED_TRACE("card file");
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file("card.txt", "TAVREN     SST\r\n");
    const auto r = tavren({"in.pk", "out.pk", "card.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card.txt") + summary(2, "SST ") +
                         status_text("TAVREN", 0));
    EXPECT_EQ(read_file("out.pk"), want_out);
  }
  {
    SCOPED_TRACE("card deck with a DOS separator");
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    // The separator too ends in a carriage return and must still be recognised. If it were not,
    // the whole deck would count as one card set and the NEXT card would not be left for a later
    // run.
    write_file("Input_Cards", "TAVREN     SST\r\n*EOR\r\nNEXT       CARD\r\n");
    const auto r = tavren({"in.pk", "out.pk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, echo("in.pk,out.pk") + summary(2, "SST ") +
                         status_text("TAVREN", 0));
    EXPECT_EQ(read_file("out.pk"), want_out);
    // The run takes its card set and the separator out of the deck. What remains is written back
    // as a full card of 80 columns, without the carriage return.
    EXPECT_EQ(read_file("Input_Cards"), card_line("NEXT       CARD"));
    // The card set taken from the deck remains in this file after the run, in the same 80-column
    // form.
    EXPECT_EQ(read_file("Ftn_Unit_5"), card_line("TAVREN     SST"));
  }
}

// "tavren f1.dat f2.dat f3.dat" from a glob: the third packed file would be
// the card file, and a garbage name would go over f2.dat.
TEST(Cards, PackedFileAsCardFileIsRefusedBeforeAnyWrite) {
  testing::ScopedTempDir dir;
  // The three files are given different contents, both pairs, the text label alone and the grid
  // alone, so that a copy of one over another shows up in the comparisons at the end.
  const auto pairs = sample_pairs();
  const std::string f1 = packed_bytes(pairs, Order::little);
  const std::string f2 = packed_bytes({pairs[1]}, Order::little);
  const std::string f3 = packed_bytes({pairs[0]}, Order::little);
  write_file("f1.dat", f1);
  write_file("f2.dat", f2);
  write_file("f3.dat", f3);
  const auto r = tavren({"f1.dat", "f2.dat", "f3.dat"});
  EXPECT_EQ(r.status, 134);
  // The echo is followed directly by the status line: no summary, since no label was changed.
  EXPECT_EQ(r.out,
            echo("f1.dat,f2.dat,input=f3.dat") + status_text("TAVREN", -6));
  EXPECT_EQ(r.err,
            "tavren: the card file f3.dat is not text (its first line holds a "
            "NUL byte); was a packed-record file named as the card file? "
            "Nothing was written\n" +
                kAbort);
  EXPECT_EQ(read_file("f1.dat"), f1);
  // f2.dat stands in the place of the output and is the file at risk. The card file has to be
  // checked before the output is opened for writing, since opening it to write afresh would
  // already empty it.
  EXPECT_EQ(read_file("f2.dat"), f2);
  EXPECT_EQ(read_file("f3.dat"), f3);
}

TEST(Cards, TabsAndABlankNameAreValidCards) {
  // Columns are counted one per character. In "CARD\tTABS\t\tNAME" CARD fills 1 to 4, a tab is 5,
  // TABS is 6 to 9, two tabs are 10 and 11, and NAME lands in 12 to 15. In "TAVREN\tPRES" the tab
  // is column 7 and PRES ends in column 11, so the name field is blank.
  const struct {
    const char* what;
    std::string card;
    std::string name;    // columns 12-15 as they end up in the labels
    bool blank_warning;  // text in columns 1-11 and a blank name
  } cases[] = {
      // A tab is one column, never expanded.
      {"tabs before the name", "CARD\tTABS\t\tNAME\n", "NAME", false},
      {"a tab inside the name", "TAVREN     N\tME\n", "N\tME", false},
      {"a name of four blanks", "TAVREN         \n", "    ", true},
      {"the name alone", "PRES\n", "    ", true},
      {"a tab where the blanks go", "TAVREN\tPRES\n", "    ", true},
      // Column 11 is the last of the skipped columns.
      {"text that ends in column 11", "TAVREN PRES\n", "    ", true},
      {"text in column 11 alone", "          X\n", "    ", true},
      {"an empty card line", "\n", "    ", false},
      {"blanks only", "                    \n", "    ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file("card.txt", c.card);
    const auto r = tavren({"in.pk", "out.pk", "card.txt"});
    EXPECT_EQ(r.status, 0);
    // The warning is for a card that holds text before a blank name, where the name was probably
    // put in the wrong columns. A card that is blank throughout is taken as meant and passes in
    // silence. In both cases the run succeeds and writes the blank name.
    EXPECT_EQ(r.err, c.blank_warning
                         ? "tavren: the card's columns 12-15 are blank, so "
                           "every label gets a blank name; the name goes in "
                           "columns 12-15, as in \"TAVREN     PRES\"\n"
                         : "");
    EXPECT_EQ(r.out, echo("in.pk,out.pk,input=card.txt") + summary(2, c.name) +
                         status_text("TAVREN", 0));
    EXPECT_EQ(read_file("out.pk"),
              packed_bytes(relabelled(sample_pairs(), c.name), Order::little));
  }
}

// ---------------------------------------------------------------------------
// pklabels in scripts.

const std::string kHeading =
    "   PAIR KIND      WORD2 NAME      WORD4    DIM1    DIM2      WORD7 PACK"
    "   WORDS\n";
// The listing lines of sample_pairs().
const std::string kGridLine =
    "      1 GRID          7 TEMP        500       2       2          0    1"
    "       4\n";
// WORDS is 10 although both dimensions are 0: for this kind the length comes from the text, 80
// characters at 8 to a word, while the grid's 4 comes from its dimensions, 2 by 2.
const std::string kLablLine =
    "      2 LABL          1 NOTE          0       0       0          0    1"
    "      10\n";

// The count is flush right in seven columns, the same width as the pair numbers. Seven digits are
// the most it can take, since with eight the unsigned subtraction would wrap round. The progress
// test comes right up to that with 1677722 pairs.
std::string count_line(int n) {
  std::string count = std::to_string(n);
  return std::string(7 - count.size(), ' ') + count + " LABELS LISTED\n";
}

// a.pk: both sample pairs; b.pk: the grid alone.
const Files kTwoFiles = {
    {"a.pk", kIn}, {"b.pk", packed_bytes({sample_pairs()[0]}, Order::little)}};

TEST(PklabelsForScripts, SeveralFilesEachWithHeadingCountAndStatus) {
  // The status line that closes the block of each good file. With several files it appears once
  // per file, so a bad file in the middle does not change the blocks of its neighbours.
  const std::string ok = status_text("PKLABELS", 0);
  const std::string a_block =
      "   FILE a.pk\n" + kHeading + kGridLine + kLablLine + count_line(2) + ok;
  const std::string b_block =
      "   FILE b.pk\n" + kHeading + kGridLine + count_line(1) + ok;
  // The cases show that a bad file does not stop the rest: b.pk is listed after it every time, and
  // the exit status still tells of the failure. A damaged file gets a block with the pairs read so
  // far and its own status line; a file that cannot be opened leaves no trace on standard output,
  // not even its FILE line.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"all good", {"a.pk", "b.pk"}, 0, a_block + b_block, ""},
      {"a damaged one in the middle",
       {"a.pk", "cut.pk", "b.pk"},
       134,
       a_block + "   FILE cut.pk\n" + kHeading + kGridLine +
           "WARNING: UNEXPECTED END OF FILE\n" + count_line(1) +
           status_text("PKLABELS", -3) + b_block,
       "pklabels: cut.pk ends inside pair 2 (a label without its data "
       "record): the file was cut short; the listing stops after pair 1\n" +
           kAbort},
      {"a missing one in the middle",
       {"a.pk", "nope.pk", "b.pk"},
       2,
       a_block + b_block,
       "pklabels: open failed on unit 1 (nope.pk): No such file or "
       "directory\n"},
      // "-" alone is a file operand like any other, never an option.
      {"a dash among them",
       {"a.pk", "-", "b.pk"},
       2,
       a_block + b_block,
       "pklabels: open failed on unit 1 (-): No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    for (const auto& [name, bytes] : kTwoFiles) write_file(name, bytes);
    write_file("cut.pk", cut_after_label());
    const auto r = pklabels(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The fields of a text listing line, split at blanks (the sample names hold
// none).
std::vector<std::string> text_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  // Each turn skips a run of blanks and takes the text up to the next one, so the padding of the
  // columns gives no empty fields, and blanks at the end of the line finish the loop.
  while ((i = line.find_first_not_of(' ', i)) != std::string::npos) {
    // When no blank follows, find returns npos, the largest value of its type, and the minimum
    // turns it into the end of the line.
    const std::size_t end = std::min(line.find(' ', i), line.size());
    fields.push_back(line.substr(i, end - i));
    i = end;
  }
  return fields;
}

// Splits at every comma and takes off one pair of surrounding quotes: 1,"GRID",7 gives 1, GRID and
// 7. Empty fields are kept. A comma inside quotes would split the field too, so this suits only
// values without commas, as the samples are.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  for (;;) {
    const std::size_t end = std::min(line.find(',', i), line.size());
    std::string f = line.substr(i, end - i);
    // The length is checked first so that a field of one lone quote is not taken as both its
    // opening and its closing mark, which would make the length passed to substr wrap below zero.
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') {
      f = f.substr(1, f.size() - 2);
    }
    fields.push_back(f);
    // The only way out of the loop, taken after the last field is stored, so even an empty line
    // gives one empty field.
    if (end == line.size()) return fields;
    i = end + 1;
  }
}

TEST(PklabelsForScripts, CsvKeepsStandardOutputPure) {
  const std::string header =
      "pair,kind,word2,name,word4,dim1,dim2,word7,pack,words,bytes\n";
  // The last value is the size in bytes, 4 words of 8 bytes each. Kind and name are quoted,
  // numbers are not.
  const std::string grid = "1,\"GRID\",7,\"TEMP\",500,2,2,0,1,4,32\n";
  const std::string labl = "2,\"LABL\",1,\"NOTE\",0,0,0,0,1,10,80\n";
  {
    SCOPED_TRACE("one file");
    testing::ScopedTempDir dir;
    for (const auto& [name, bytes] : kTwoFiles) write_file(name, bytes);
    const auto r = pklabels({"--csv", "a.pk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + grid + labl);
    // The values of the text listing, field by field, then the bytes on
    // disk, which the listing shows only where they are more.
    const auto text = lines_of(pklabels({"a.pk"}).out);
    const auto csv = lines_of(r.out);
    ASSERT_EQ(text.size(), 5u);
    ASSERT_EQ(csv.size(), 3u);
    for (int i = 1; i <= 2; ++i) {
      auto fields = csv_fields(csv[i]);
      // Drops the bytes column, which has no counterpart in the text listing, so that the
      // remaining ten fields can be compared one to one.
      fields.pop_back();
      EXPECT_EQ(fields, text_fields(text[i]));
    }
  }
  {
    SCOPED_TRACE("several files: a file column");
    testing::ScopedTempDir dir;
    for (const auto& [name, bytes] : kTwoFiles) write_file(name, bytes);
    const auto r = pklabels({"--csv", "a.pk", "b.pk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "file," + header + "\"a.pk\"," + grid + "\"a.pk\"," +
                         labl + "\"b.pk\"," + grid);
  }
  {
    SCOPED_TRACE("a damaged file: its warnings on standard error");
    testing::ScopedTempDir dir;
    write_file("cut.pk", cut_after_label());
    const auto r = pklabels({"--csv", "cut.pk"});
    EXPECT_EQ(r.status, 134);
    // Only the header and the complete pair. The warning and the status line, which a text listing
    // prints on standard output, are expected on standard error here, so that a program reading
    // the CSV meets nothing but rows.
    EXPECT_EQ(r.out, header + grid);
    EXPECT_EQ(r.err,
              "WARNING: UNEXPECTED END OF FILE\n"
              "pklabels: cut.pk ends inside pair 2 (a label without its data "
              "record): the file was cut short; the listing stops after pair "
              "1\n" +
                  status_text("PKLABELS", -3) + kAbort);
  }
}

// By default the file column appears only when several files are given. These cases override that
// in both directions and place the options before, between and after the other arguments.
TEST(PklabelsForScripts, FileColumnForcedEitherWay) {
  const std::string header =
      "pair,kind,word2,name,word4,dim1,dim2,word7,pack,words,bytes\n";
  const std::string grid = "1,\"GRID\",7,\"TEMP\",500,2,2,0,1,4,32\n";
  const std::string labl = "2,\"LABL\",1,\"NOTE\",0,0,0,0,1,10,80\n";
  const std::string a = "\"a.pk\",";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"-H, one file",
       {"--csv", "-H", "a.pk"},
       "file," + header + a + grid + a + labl},
      {"--with-filename after the file",
       {"--csv", "a.pk", "--with-filename"},
       "file," + header + a + grid + a + labl},
      {"--no-filename, two files",
       {"--no-filename", "--csv", "a.pk", "b.pk"},
       header + grid + labl + grid},
      {"the last of the two wins",
       {"--csv", "-H", "--no-filename", "a.pk"},
       header + grid + labl},
      {"-H in the listing: the FILE line", {"-H", "a.pk"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    for (const auto& [name, bytes] : kTwoFiles) write_file(name, bytes);
    const auto r = pklabels(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The one case with an empty out is the text listing, where -H adds the FILE line that a
    // single file does not otherwise get. Only the beginning is checked there.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_TRUE(r.out.starts_with("   FILE a.pk\n" + kHeading)) << r.out;
    }
  }
}

// The unit number does not alter the listing; it decides which part of the environment settings
// applies to the file. With big:2 a big-endian file can be read as unit 2, by any of the three
// spellings, and fails as unit 1, the default.
TEST(PklabelsForScripts, UnitChoosesWhichByteOrderSettingApplies) {
  const Env big2 = {{"F_UFMTENDIAN", "big:2"}};
  const std::string listing = kHeading + kGridLine + kLablLine + count_line(2) +
                              status_text("PKLABELS", 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"--unit 2", {"--unit", "2", "big.pk"}},
      {"--unit=2", {"--unit=2", "big.pk"}},
      {"FILE UNIT", {"big.pk", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("big.pk", packed_bytes(sample_pairs(), Order::big));
    const auto r = pklabels(c.args, big2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing);
  }
  {
    SCOPED_TRACE("unit 1: the setting for unit 2 does not apply");
    testing::ScopedTempDir dir;
    write_file("big.pk", packed_bytes(sample_pairs(), Order::big));
    const auto r = pklabels({"big.pk"}, big2);
    EXPECT_EQ(r.status, 134);
    EXPECT_NE(r.err.find("unit 1 (big.pk)"), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------------------
// The progress line.

// A pseudo-terminal whose slave side a child opens by name.
class Pty {
 public:
  // Opens the master side, then unlocks the slave and asks for its name; the slave cannot be
  // opened before that. O_NOCTTY keeps the terminal from becoming the controlling terminal of the
  // test. On failure both descriptors end up as -1, and the test asks ok() before it uses the
  // object.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      close_all();
      return;
    }
    slave_name_ = name;
    // Held open here, so nothing the child writes is lost when it ends.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      close_all();
      return;
    }
    // The bytes as written: no line-ending translation.
    termios t{};
    // The current settings are read first because cfmakeraw changes only some of them and leaves
    // the others as they are.
    if (::tcgetattr(slave_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() { close_all(); }
  // A copy would close the same two descriptors a second time in its destructor, perhaps after the
  // numbers had been given to other files.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The master alone tells enough, since each failure after it was opened goes through close_all,
  // which resets both descriptors.
  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }

  // Whatever the terminal has shown since the last call.
  std::string drain() {
    std::string got;
    char buf[4096];
    // Reads until the terminal has nothing more to give. This depends on the master being
    // non-blocking: the slave stays open in this object, so a blocking read would wait for ever
    // and never see an end.
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Reached with EAGAIN when nothing is waiting, and for an end of file or any other error
        // as well. The caller gets what was collected so far, perhaps an empty string.
        return got;
      }
    }
  }

 private:
  void close_all() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
};

TEST(Progress, OnATerminalOnlyAndNeverInTheListing) {
  Pty pty;
  if (!pty.ok()) {
    // A machine or container without pseudo-terminals is no fault of the program, so the test is
    // skipped and not failed.
    GTEST_SKIP() << "no pseudo-terminal to be had (posix_openpt: "
                 << std::strerror(errno) << ")";
  }
  testing::ScopedTempDir dir;
  // Tiny text pairs of 160 bytes, 256 MiB and a little more: the size from
  // which a listing shows its progress.
  const Pair tiny{file_label("LABL", 0, "BIG", 0, 0, 0, 0, 1),
                  file_text(std::string(80, 'T'))};
  // 64 bytes of label and 80 of text, each record with a four-byte length before and after it: 64
  // + 80 + 16 = 160 bytes.
  const std::string one = packed_bytes({tiny}, Order::little);
  // Rounded up, so that the file reaches 256 MiB and does not stop just short: 268435456 / 160 is
  // 1677721.6, which gives 1677722 pairs and a file of 268435520 bytes, 64 over the mark.
  const std::size_t n =
      ((std::size_t{256} << 20) + one.size() - 1) / one.size();
  {
    std::string block;
    for (int i = 0; i < 4096; ++i) block += one;
    std::ofstream out("big.pk", std::ios::binary);
    std::size_t left = n;
    // Writes whole blocks of 4096 pairs while that many remain. For 1677722 pairs this is 409
    // blocks, with 2458 pairs left over for the write below, which takes them from the front of
    // the same block.
    for (; left >= 4096; left -= 4096) out.write(block.data(), block.size());
    out.write(block.data(), static_cast<std::streamsize>(left * one.size()));
    ASSERT_TRUE(out.good());
  }
  // The stream was closed at the end of the scope above, and its last buffered bytes were written
  // only then, after the check of good(). The size on disk shows whether they arrived, for
  // instance on a disk that ran full.
  ASSERT_EQ(std::filesystem::file_size("big.pk"), n * one.size());

  // What the listing must be: a one-pair file's lines, numbered on.
  const auto small_lines = [&] {
    write_file("one.pk", one);
    return lines_of(pklabels({"one.pk"}).out);
  }();
  // Heading, pair line, count and status line. The expected listing is put together from these by
  // index, so their number has to be certain first.
  ASSERT_EQ(small_lines.size(), 4u);
  std::string want;
  want.reserve((n + 3) * (small_lines[1].size() + 1) + 200);
  want += small_lines[0] + "\n";
  // The first seven columns of a pair line are the pair number. All pairs of the big file are
  // alike, so their lines differ in that number alone and can share the rest.
  const std::string tail = small_lines[1].substr(7) + "\n";
  for (std::size_t i = 1; i <= n; ++i) {
    std::string number = std::to_string(i);
    want.append(7 - number.size(), ' ');
    want += number;
    want += tail;
  }
  want += count_line(static_cast<int>(n)) + small_lines[3] + "\n";

  // Standard error the terminal, standard output a pipe that the test
  // leaves full for a second first: the run lasts long enough for a
  // refresh on any machine.
  std::string listing;
  std::string terminal;
  {
    testing::Pipe pipe;
    ProcessSetup setup;
    setup.program = "/bin/sh";
    // The shell opens the terminal as its standard error, drops that name with shift, and then
    // replaces itself with pklabels by exec. The process being waited for is therefore pklabels
    // itself, and the status is its own. The lone "sh" fills $0, so the terminal's name becomes
    // $1.
    setup.args = {"-c",
                  "exec 2>\"$1\"; shift; exec \"$@\"",
                  "sh",
                  pty.slave_name(),
                  PKLABELS_BINARY,
                  "big.pk"};
    setup.stdout_fd = pipe.write_end();
    Process p(setup);
    // The child has its own copy of the write end by now. If the test kept this one open, the read
    // below would never report the end of the listing and the loop would run until the deadline.
    pipe.close_write();
    std::this_thread::sleep_for(1s);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    std::vector<char> buf(1 << 16);
    bool eof = false;
    // Pipe and terminal are served in the same loop. If only one were read, the child could block
    // on the other once its buffer was full. The end of the pipe finishes the loop, the deadline
    // does so if the child hangs.
    while (!eof && std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{pipe.read_end(), POLLIN, 0}, {pty.master(), POLLIN, 0}};
      // The wait is at most 100 ms, so the deadline is looked at regularly even when nothing
      // arrives. An interrupted poll goes on with revents still zero from the initialiser and thus
      // reads nothing in that turn.
      if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
      // Any event counts, not just POLLIN: once the writer has closed, poll may report POLLHUP
      // alone, and only the read that then returns 0 sets eof.
      if (fds[0].revents != 0) {
        const ssize_t got = ::read(pipe.read_end(), buf.data(), buf.size());
        if (got > 0) listing.append(buf.data(), static_cast<std::size_t>(got));
        if (got == 0) eof = true;
      }
      if (fds[1].revents != 0) terminal += pty.drain();
    }
    const auto end = p.wait_for(kTimeout);
    // The kill comes before the fatal assertion, because that one leaves the test at once.
    if (!end) p.kill();
    ASSERT_TRUE(end) << "pklabels did not end";
    EXPECT_EQ(end->status(), 0) << p.err();
    // The child's standard error was moved to the terminal, so anything captured here would come
    // from the shell before the move, such as a failure to open the terminal.
    EXPECT_EQ(p.err(), "");
    // Collects what was written after the last poll, in particular the sequence that removes the
    // line at the end. It can still be read although the child is gone, because the slave side is
    // held open here.
    terminal += pty.drain();
  }
  // EXPECT_EQ would print both strings on a mismatch, more than a million lines each.
  EXPECT_TRUE(same_bytes(listing, want));
  // One or more refreshes of the line, then the line taken away.
  const std::regex progress(
      "(\r[0-9]+\\.[0-9] of 256\\.0 MiB, [0-9]+ pairs, [0-9]+ MiB/s, [0-9]+ s "
      "left +)+\r\x1b\\[K");
  // regex_match takes the whole terminal output, so nothing else may have been shown. Each refresh
  // starts with a carriage return and overwrites the one before; at the end a carriage return and
  // the sequence ESC [ K clear the line. At least one refresh must have appeared. The total reads
  // 256.0 because the 64 extra bytes vanish in the rounding.
  EXPECT_TRUE(std::regex_match(terminal, progress)) << terminal;

  // Standard error a file: nothing but the listing, and nothing on it.
  {
    const int fd =
        ::open("list.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The listing goes straight into the file through the descriptor, so it is checked by reading
    // list.txt afterwards and not through the result's out. The program is started without the
    // shell here, and its captured standard error is no terminal, so no progress line may appear.
    const auto r = run(PKLABELS_BINARY, "pklabels", {"big.pk"}, {}, fd);
    ::close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(same_bytes(read_file("list.txt"), want));
  std::filesystem::remove("big.pk");
  std::filesystem::remove("list.txt");
}

}  // namespace
}  // namespace tavren

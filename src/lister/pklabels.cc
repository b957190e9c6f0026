#include <signal.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding.h"
#include "lister/lister.h"
#include "machine/exit_status.h"
#include "records/records.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/progress.h"
#include "unitio/stop_signal.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr Word kListed = 0;
constexpr Word kCutShort = -3;     // the reader stopped on a damaged pair
constexpr Word kInterrupted = -5;  // SIGINT, SIGTERM or SIGHUP

constexpr Word kDefaultUnit = 1;

constexpr std::string_view kUsage =
    "pklabels: wrong command line; usage: pklabels FILE [UNIT]   (UNIT 1 to "
    "99, not 5 or 6; default 1), or pklabels [--csv] [--unit UNIT] FILE...";

constexpr std::string_view kHelp =
    "Usage: pklabels FILE [UNIT]\n"
    "       pklabels [--csv] [--unit UNIT] [-H|--no-filename] [--] FILE...\n"
    "       pklabels --csv FILE UNIT\n"
    "Lists the labels of packed-record files, one line per pair, reading\n"
    "each as tavren reads its input. UNIT (1 to 99, not 5 or 6; default 1)\n"
    "is the unit the files are read through, for the byte-order variables\n"
    "F_UFMTENDIAN and FORT_CONVERT<unit>. --csv writes one header line and\n"
    "one line per pair, comma-separated, with a leading file column when\n"
    "several files are listed; warnings then go to standard error.\n"
    "-H (--with-filename) gives every listing its file column (the FILE\n"
    "line without --csv), --no-filename none, however many files there are.\n"
    "Options may stand anywhere before --, which ends them.\n"
    "Exit status: 0 every pair of every file listed; 134 a damaged pair\n"
    "(PKLABELS -3); 2 a file cannot be opened or read; 1 a wrong command\n"
    "line. See pklabels(1).";

// One blank before every field, so that a value filling its field never
// runs into its neighbour.
constexpr std::string_view kHeading =
    "   PAIR KIND      WORD2 NAME      WORD4    DIM1    DIM2      WORD7 PACK"
    "   WORDS";
constexpr std::size_t kLineWidth = kHeading.size();

// As large as tavren's buffer: a pair that tavren could not copy whole
// stops the listing with the same warning. Allocated at start-up.
Word* IBUF = nullptr;

// With --csv the listing goes through this unit on standard output, and
// unit 6, with the reader's warnings and the status lines, to standard
// error, so that the listing stays clean for a spreadsheet.
constexpr Word kCsvUnit = 7;

void csv_text(std::string& line, std::string_view text) {
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

void print(std::string_view line) { print_line(line); }

// bytes: the data record's size on disk. A pair whose data record holds
// more than its label's rule gives is marked after the line's last column,
// so that the lines of every other pair stay as they were.
void print_pair(Word NR, const Word* label, Word data_words,
                std::uint64_t bytes) {
  // The pair number starts the line; every other field has one blank
  // before it, so that a value filling its field never runs into its
  // neighbour. The widths add up to the heading's 79 columns.
  char line[kLineWidth];
  LineBuilder b(line);
  b.number(7, NR);
  b.text(" ").printable_chars(4, label[0]);
  b.text(" ").number(10, label[1]);
  b.text(" ").printable_chars(4, label[2]);
  b.text(" ").number(10, label[3]);
  b.text(" ").number(7, label[4]);
  b.text(" ").number(7, label[5]);
  b.text(" ").number(10, label[6]);
  b.text(" ").number(4, label[7]);
  b.text(" ").number(7, data_words);
  if (bytes > 8 * static_cast<std::uint64_t>(data_words)) {
    print(std::string(b.line()) + "  " + std::to_string(bytes) +
          " BYTES ON DISK");
  } else {
    print(b.line());
  }
}

// The comma-separated form of a pair: the same columns, text fields
// quoted (a name may hold blanks, commas or quotes), and the data record's
// bytes on disk beside the words the rule takes from it.
void print_csv_pair(std::string_view file, Word NR, const Word* label,
                    Word data_words, std::uint64_t bytes) {
  std::string line;
  if (!file.empty()) {
    csv_text(line, file);
    line += ',';
  }
  auto number = [&](Word v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    line.append(digits, r.ptr);
  };
  auto name = [&](Word w) {
    char chars[4];
    csv_text(line, LineBuilder(chars).printable_chars(4, w).line());
  };
  number(NR);
  line += ',';
  name(label[0]);
  for (int i : {1, 2, 3, 4, 5, 6, 7}) {
    line += ',';
    if (i == 2) {
      name(label[2]);
    } else {
      number(label[i]);
    }
  }
  line += ',';
  number(data_words);
  line += ',' + std::to_string(bytes);
  unit_must(unit_write_line(kCsvUnit, line), "write", kCsvUnit);
}

void print_count(Word NR) {
  char line[32];
  print(LineBuilder(line).number(7, NR).text(" LABELS LISTED").line());
}

// Decimal digits only; false for anything that is not a unit a packed file
// can be read through (5 and 6 are the card and printed-output units).
bool parse_unit(std::string_view s, Word& unit) {
  if (s.empty() || s.size() > 2) return false;
  Word value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value == 5 || value == 6) return false;
  unit = value;
  return true;
}

void explain(const std::string& why) {
  unit_error_line(std::string(unit_program_name()) + ": " + why);
}

struct Options {
  bool csv = false;
  // The file column (the FILE line of the listing): -1 with several files
  // only, else as -H (1) or --no-filename (0) last said.
  int file_column = -1;
  Word unit = kDefaultUnit;
  std::vector<std::string_view> files;
};

enum Option { kCsv, kUnitOption, kWithFilename, kNoFilename };
constexpr OptionSpec kOptions[] = {
    {kCsv, "csv", 0, false},
    {kUnitOption, "unit", 0, true},
    {kWithFilename, "with-filename", 'H', false},
    {kNoFilename, "no-filename", 0, false},
};

// A script over dir/*.dat gets the same columns whether the folder holds
// one file or many, when it says which it wants.
bool with_file_column(const Options& o) {
  return o.file_column < 0 ? o.files.size() > 1 : o.file_column > 0;
}

// Options anywhere before "--", as pkrename takes them, and the operands:
// FILE UNIT (two, the second of digits only: the older form, with or
// without --csv), or any number of files. False for a wrong command line.
bool parse_options(Options& o) {
  CommandLine line;
  if (!split_options(kOptions, line)) return false;
  bool unit_given = false;
  for (const GivenOption& g : line.options) {
    switch (g.id) {
      case kCsv:
        o.csv = true;
        break;
      case kUnitOption:
        if (!parse_unit(g.value, o.unit)) return false;
        unit_given = true;
        break;
      case kWithFilename:
        o.file_column = 1;
        break;
      case kNoFilename:
        o.file_column = 0;
        break;
    }
  }
  const std::vector<std::string_view>& args = line.operands;
  if (args.size() == 2 && !args[1].empty() &&
      args[1].find_first_not_of("0123456789") == std::string_view::npos) {
    // A unit both ways is one too many.
    if (unit_given) return false;
    o.files.push_back(args[0]);
    return parse_unit(args[1], o.unit) && !args[0].empty();
  }
  for (const std::string_view a : args) {
    // No file has an empty name.
    if (a.empty()) return false;
    o.files.push_back(a);
  }
  return !o.files.empty();
}

void print_status(Word code) {
  const StatusLine line = status_line("PKLABELS", code);
  print(std::string_view(line.data(), line.size()));
}

// The listing in progress, for a label that the reader refuses in the
// middle of it: the line about longer data records still comes.
const LongerData* longer_in_hand = nullptr;
std::string_view file_in_hand;

void before_label_refusal() {
  if (longer_in_hand != nullptr && longer_in_hand->pairs > 0) {
    explain(longer_data_text(*longer_in_hand, std::string(file_in_hand),
                             "a copy keeps"));
  }
}

// Lists one file. Returns the code of its status line (0 or -3), or 2 when
// it cannot be opened (its diagnostic is out).
Word list_file(const Options& o, std::string_view file, bool several) {
  const Word IU = o.unit;
  if (const int err =
          unit_open(IU, file, Form::unformatted, OpenStatus::read)) {
    // One file alone ends the run as every unit failure does; among
    // several, the others are still listed.
    if (!several) unit_fatal("open", IU, err);
    unit_report("open", IU, err);
    return 2;
  }
  const bool file_column = with_file_column(o);
  if (!o.csv) {
    if (file_column) print("   FILE " + std::string(file));
    print(kHeading);
  }
  const Word IMAX = ibuf_words();
  Word NR = 0;
  Word K = 0;
  Word LEN = 0;
  Progress progress(IU, true);
  LongerData longer;
  longer_in_hand = &longer;
  file_in_hand = file;
  lblchk_before_refusal = before_label_refusal;
  for (;;) {
    // A stop signal ends the listing after the pair in hand.
    if (stop_signal != 0) break;
    // The data words are not listed: a large record is passed unread.
    FileFormData pass;
    pass.pass_data = true;
    fbuffin(IU, IBUF, IMAX, K, LEN, &pass);
    if (K >= 0) break;
    ++NR;
    // A label whose length rule gives 8 or less has no data words.
    const Word words = LEN > 8 ? LEN - 8 : 0;
    const std::uint64_t bytes = unit_last_record_bytes(IU);
    longer.note(NR, bytes, words, IBUF[0]);
    if (o.csv) {
      print_csv_pair(file_column ? file : std::string_view(), NR, IBUF, words,
                     bytes);
    } else {
      print_pair(NR, IBUF, words, bytes);
    }
    progress.pair_done(NR);
  }
  progress.clear();
  lblchk_before_refusal = nullptr;
  longer_in_hand = nullptr;
  if (const int sig = stop_signal; sig != 0) {
    print(interrupted_line(sig));
    print_count(NR);
    xit("PKLABELS", kInterrupted);
  }
  if (!o.csv) print_count(NR);
  const std::string name(file);
  if (longer.pairs > 0) explain(longer_data_text(longer, name, "a copy keeps"));
  // The damaged-file endings the unit layer has not explained already.
  const std::string after =
      "; the listing stops after pair " + std::to_string(NR);
  if (K == 1) {
    explain("pair " + std::to_string(NR + 1) + " of " + name + " has " +
            too_long_text(IBUF) + after);
  } else if (K == 2 && unit_last_error(IU) == 0) {
    explain(name + " ends inside pair " + std::to_string(NR + 1) +
            " (a label without its data record): the file was cut short" +
            after);
  }
  unit_must(unit_close(IU), "close", IU);
  // Status 1 or 2: the reader has printed its warning; the listing is
  // incomplete, and the status says so.
  return K == 0 ? kListed : kCutShort;
}

}  // namespace

void pklabels() {
  answer_help("pklabels", kHelp);
  IBUF = ibuf_allocate();
  fp_trap_enable();
  catch_stop_signals();
  // A lister whose reader went away (pklabels big.dat | head) ends as cat
  // and grep do, killed by SIGPIPE without a word: it loses nothing that
  // was asked for. tavren's output is a copy, whose broken pipe stays a
  // failure.
  ::signal(SIGPIPE, SIG_DFL);
  unit_single_threaded();

  Options o;
  if (!parse_options(o)) plain_stop(kUsage);
  if (o.csv) {
    unit_connect_stream(6, 2);
    unit_connect_stream(kCsvUnit, 1);
    std::string header = with_file_column(o) ? "file," : "";
    header += "pair,kind,word2,name,word4,dim1,dim2,word7,pack,words,bytes";
    unit_must(unit_write_line(kCsvUnit, header), "write", kCsvUnit);
  }
  if (o.files.size() == 1 && !o.csv) {
    xit("PKLABELS", list_file(o, o.files[0], false));
  }
  bool open_failed = false;
  bool cut_short = false;
  for (const std::string_view file : o.files) {
    const Word code = list_file(o, file, o.files.size() > 1);
    if (code == 2) {
      open_failed = true;
      continue;
    }
    if (code != kListed) cut_short = true;
    // A clean listing in comma-separated form has no status line; every
    // other one has its own.
    if (!o.csv || code != kListed) print_status(code);
  }
  // The worst of the files decides: one that could not be read at all,
  // then one cut short.
  if (open_failed) end_run(kExitUnitFailure);
  if (cut_short) {
    unit_error_line("abort: the program requested an abnormal end");
    end_run(kExitAbort);
  }
  end_run(kExitSuccess);
}

}  // namespace tavren

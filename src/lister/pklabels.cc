#include <cstddef>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "driver/driver.h"
#include "lister/lister.h"
#include "records/records.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr Word kListed = 0;
constexpr Word kCutShort = -3;  // the reader stopped on a damaged pair
constexpr Word kInterrupted = -5;  // SIGINT, SIGTERM or SIGHUP

constexpr Word kDefaultUnit = 1;

constexpr std::string_view kUsage =
    "pklabels: wrong command line; usage: pklabels FILE [UNIT]   (UNIT 1 to "
    "99, not 5 or 6; default 1)";

constexpr std::string_view kHelp =
    "Usage: pklabels FILE [UNIT]\n"
    "Lists the labels of the packed-record file FILE, one line per pair,\n"
    "reading it as tavren reads its input. UNIT (1 to 99, not 5 or 6;\n"
    "default 1) is the unit it is read through, for the byte-order\n"
    "variables F_UFMTENDIAN and FORT_CONVERT<unit>.\n"
    "Exit status: 0 every pair listed; 134 a damaged pair (PKLABELS -3);\n"
    "2 the file cannot be opened or read; 1 a wrong command line.\n"
    "See pklabels(1).";

// One blank before every field, so that a value filling its field never
// runs into its neighbour.
constexpr std::string_view kHeading =
    "   PAIR KIND      WORD2 NAME      WORD4    DIM1    DIM2      WORD7 PACK"
    "   WORDS";
constexpr std::size_t kLineWidth = kHeading.size();

// As large as tavren's buffer: a pair that tavren could not copy whole
// stops the listing with the same warning.
Word IBUF[kIbufWords];

// Fills a line buffer field by field, left to right.
class LineBuilder {
 public:
  explicit LineBuilder(char* line) : next_(line) {}

  void number(std::size_t width, Word value) {
    *next_++ = ' ';
    put_int(next_, width, value);
    next_ += width;
  }

  // The four characters of a name word. Bytes that are not printable ASCII
  // show as "." so that a damaged label cannot send control codes to a
  // terminal.
  void name(Word word) {
    *next_++ = ' ';
    put_word_chars(next_, 4, word);
    for (int i = 0; i < 4; ++i, ++next_) {
      const auto c = static_cast<unsigned char>(*next_);
      if (c < 0x20 || c > 0x7e) *next_ = '.';
    }
  }

 private:
  char* next_;
};

void print(std::string_view line) {
  unit_must(unit_write_line(6, line), "write", 6);
}

void print_pair(Word NR, const Word* label, Word data_words) {
  char line[kLineWidth];
  // The pair number starts the line, so it has no leading blank. The
  // widths add up to the heading's 79 columns.
  put_int(line, 7, NR);
  LineBuilder b(line + 7);
  b.name(label[0]);
  b.number(10, label[1]);
  b.name(label[2]);
  b.number(10, label[3]);
  b.number(7, label[4]);
  b.number(7, label[5]);
  b.number(10, label[6]);
  b.number(4, label[7]);
  b.number(7, data_words);
  print(std::string_view(line, sizeof line));
}

void print_count(Word NR) {
  constexpr std::string_view kTail = " LABELS LISTED";
  char line[7 + kTail.size()];
  put_int(line, 7, NR);
  put_text(line + 7, kTail.size(), kTail);
  print(std::string_view(line, sizeof line));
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

}  // namespace

void pklabels() {
  answer_help("pklabels", kHelp);
  fp_trap_enable();
  catch_stop_signals();
  unit_single_threaded();

  const int nargs = unit_arg_count();
  Word unit = kDefaultUnit;
  if (nargs < 1 || nargs > 2 ||
      (nargs == 2 && !parse_unit(unit_arg(2), unit))) {
    plain_stop(kUsage);
  }
  // A lister only reads: it never creates the file it was asked to show,
  // and takes a read-only one or a pipe as it is.
  unit_must(unit_open(unit, unit_arg(1), Form::unformatted, OpenStatus::read),
            "open", unit);

  print(kHeading);
  const Word IU = unit;
  const Word IMAX = kIbufWords;
  Word NR = 0;
  Word K = 0;
  Word LEN = 0;
  for (;;) {
    // A stop signal ends the listing after the pair in hand.
    if (stop_signal != 0) break;
    fbuffin(IU, IBUF, IMAX, K, LEN);
    if (K >= 0) break;
    ++NR;
    // A label whose length rule gives 8 or less has no data words.
    print_pair(NR, IBUF, LEN > 8 ? LEN - 8 : 0);
  }
  if (const int sig = stop_signal; sig != 0) {
    print(interrupted_line(sig));
    print_count(NR);
    xit("PKLABELS", kInterrupted);
  }
  print_count(NR);
  // The damaged-file endings the unit layer has not explained already.
  const std::string file(unit_file(IU));
  const std::string after = "; the listing stops after pair " +
                            std::to_string(NR);
  if (K == 1) {
    explain("pair " + std::to_string(NR + 1) + " of " + file +
            " has a data record too long for the buffer (more than 65343 "
            "words)" + after);
  } else if (K == 2 && unit_last_error(IU) == 0) {
    explain(file + " ends inside pair " + std::to_string(NR + 1) +
            " (a label without its data record): the file was cut short" +
            after);
  }
  // Status 1 or 2: the reader has printed its warning; the listing is
  // incomplete, and the exit status says so.
  xit("PKLABELS", K == 0 ? kListed : kCutShort);
}

}  // namespace tavren

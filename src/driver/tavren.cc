#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "driver/driver.h"
#include "records/records.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/progress.h"
#include "unitio/stop_signal.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// Exit codes of the driver.
constexpr Word kCopied = 0;
constexpr Word kFileEmpty = -1;
constexpr Word kNoCard = -2;
constexpr Word kCutShort = -3;     // the reader stopped on a damaged input
constexpr Word kWriteFailed = -4;  // a pair could not be written
constexpr Word kInterrupted = -5;  // SIGINT, SIGTERM or SIGHUP
constexpr Word kCardNotText = -6;  // a NUL byte in the card line

// Columns 12-15 of the card, followed by four blanks: the same bytes as the
// name word of those four characters.
Word read_name(const char* card, std::size_t len) {
  unsigned char bytes[sizeof(Word)];
  std::memset(bytes, ' ', sizeof bytes);
  for (std::size_t i = 0; i < 4; ++i) {
    if (11 + i < len) bytes[i] = static_cast<unsigned char>(card[11 + i]);
  }
  Word name;
  std::memcpy(&name, bytes, sizeof name);
  return name;
}

// One line on standard error that says what went wrong, for the endings
// whose printed lines alone leave a user guessing.
void explain(const std::string& why) {
  std::string line(unit_program_name());
  line += ": ";
  line += why;
  // Without arguments the files have names the user never typed.
  if (unit_arg_count() == 0) {
    line +=
        " (without arguments tavren reads fort.1, writes fort.2 and "
        "takes its card from the card deck Input_Cards)";
  }
  unit_error_line(line);
}

std::string pairs_text(Word n) {
  return std::to_string(n) + (n == 1 ? " pair" : " pairs");
}

std::string file_of(Word unit) {
  const std::string_view f = unit_file(unit);
  return f.empty() ? "fort." + std::to_string(unit) : std::string(f);
}

void print_summary(Word NR, Word NAME) {
  char line[40];
  print_line(LineBuilder(line)
                 .text(" ")
                 .number(6, NR)
                 .text(" LABELS CHANGED TO NEW NAME  ")
                 .word_chars(4, NAME)
                 .line());
}

constexpr std::string_view kUsage =
    "Usage: tavren IN OUT [CARDS] [PRINTED]\n"
    "Copies the packed-record file IN to OUT, with the name in columns 12-15\n"
    "of the first card line written into label word 3 of every pair.\n"
    "  IN, OUT   input and output packed-record files (units 1 and 2)\n"
    "  CARDS     card file (unit 5); default: the next card set of the card\n"
    "            deck Input_Cards in the current directory\n"
    "  PRINTED   printed output, appended to (unit 6); default: standard "
    "output\n"
    "  _         leaves a position empty; input=CARDS and output=PRINTED "
    "name\n"
    "            the card file and the printed output from positions 1-3\n"
    "            (position 4 is always the printed output)\n"
    "Byte order of units 1 and 2: host order unless F_UFMTENDIAN,\n"
    "FORT_CONVERT.ext, FORT_CONVERT_ext or FORT_CONVERT<unit> say otherwise.\n"
    "TAVREN_BUFFER_WORDS: the record buffer in words, label included\n"
    "(default 65351: a data record of at most 65343 words).\n"
    "Exit status: 0 complete copy; 134 a starred status line (its name and\n"
    "code say why); 2 a file could not be opened, read or written; 1 a\n"
    "program error or a bad TAVREN_BUFFER_WORDS; 136 a floating-point trap;\n"
    "130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP.\n"
    "See tavren(1); pklabels(1) lists a file's labels.";

// Whether the card file is one the command line named (by position or as
// input=), not the work file of the card deck.
bool card_file_named() {
  const std::string_view f = unit_file(5);
  for (int i = 1; i <= unit_arg_count(); ++i) {
    const std::string_view a = unit_arg(i);
    if (a == f || (a.substr(0, 6) == "input=" && a.substr(6) == f)) return true;
  }
  return false;
}

// A card file named on the command line that the open created: a name
// given in its place ("tavren in.dat out.dat PRES", as pkrename takes it)
// is the likeliest reason.
std::string created_card_file_reason() {
  std::string why = "the card file " + file_of(5) +
                    " did not exist, and this run created it empty (it is "
                    "removed again)";
  if (unit_arg_count() >= 3 && unit_arg(3) == unit_file(5)) {
    why +=
        "; the third argument is a card file, not a name: put the name in "
        "columns 12-15 of its first line, as in \"TAVREN     PRES\"";
  }
  return why;
}

// A stop signal before the card was read (while the capture waited for
// the deck's lock, or a FIFO card file or deck was read): nothing copied.
[[noreturn]] void end_before_card(int sig) {
  print_line(interrupted_line(sig));
  print_summary(0, read_name("", 0));
  explain("stopped by signal " + std::to_string(sig) +
          " before the card was read; nothing was copied" +
          (card_capture_stopped()
               ? " and no card set was taken from the card deck Input_Cards"
               : ""));
  xit("TAVREN", kInterrupted);
}

// A stop signal that came once the capture had begun to put its work
// files in place: the card set is taken, so the summary names it and one
// line says it is used up (its cards stay in Ftn_Unit_5).
[[noreturn]] void end_after_capture(int sig, bool any, const char* card,
                                    std::size_t len) {
  const Word NAME = read_name(card, len);
  print_line(interrupted_line(sig));
  print_summary(0, NAME);
  std::string set = "this run's card set";
  if (any) {
    char shown[4];
    std::memcpy(shown, &NAME, sizeof shown);
    set += " (name \"" + std::string(shown, sizeof shown) + "\")";
  } else {
    set += " (empty)";
  }
  explain("stopped by signal " + std::to_string(sig) +
          " before anything was copied; " + set +
          " was taken from the card deck Input_Cards and is used up" +
          (any ? ": its cards are in Ftn_Unit_5" : ""));
  xit("TAVREN", kInterrupted);
}

// The new name from the card: columns 12-15 of the first line of unit 5.
// No card, or a card file that is not text, ends the run.
Word read_card() {
  // Once a card set is taken the card is read whatever came, so that the
  // ending can name the set.
  const bool taken = card_set_taken();
  if (const int sig = stop_signal; sig != 0 && !taken) end_before_card(sig);
  char card[15];
  std::size_t card_len = 0;
  bool nul = false;
  const Outcome got = unit_read_line(5, card, sizeof card, card_len, &nul);
  if (got == Outcome::error && unit_interrupted(5)) {
    end_before_card(stop_signal);
  }
  if (const int sig = stop_signal; sig != 0 && taken) {
    const bool any = got == Outcome::done;
    end_after_capture(sig, any, card, any ? card_len : 0);
  }
  if (got == Outcome::error) unit_fatal("read", 5, unit_last_error(5));
  if (got == Outcome::end_of_file) {
    const std::string_view deck = empty_card_set_reason();
    explain("no card: " + (!deck.empty() ? std::string(deck)
                           : unit_created(5) && card_file_named()
                               ? created_card_file_reason()
                               : "the card file " + file_of(5) + " is empty"));
    xit("TAVREN", kNoCard);
  }
  // No text file holds a NUL byte, and every packed-record file does in
  // its first bytes: "tavren f1.dat f2.dat f3.dat" from a glob would take
  // f3.dat as the cards and write a garbage name over f2.dat.
  if (nul) {
    unit_error_line(std::string(unit_program_name()) + ": the card file " +
                    std::string(unit_file(5)) +
                    " is not text (its first line holds a NUL byte); was a "
                    "packed-record file named as the card file? Nothing was "
                    "written");
    xit("TAVREN", kCardNotText);
  }
  const Word NAME = read_name(card, card_len);
  if (NAME == nc4to8("    ") &&
      std::string_view(card, std::min<std::size_t>(card_len, 11))
              .find_first_not_of(" \t") != std::string_view::npos) {
    // Text in the skipped columns and none where the name goes: most
    // likely the name alone, or columns counted wrong.
    unit_error_line(std::string(unit_program_name()) +
                    ": the card's columns 12-15 are blank, so every label "
                    "gets a blank name; the name goes in columns 12-15, as "
                    "in \"TAVREN     PRES\"");
  }
  return NAME;
}

// How the copy of the pairs ended.
struct Copy {
  Word NR = 0;  // pairs handed to the writer and written
  Word K = 0;   // the reader's last status
  bool write_failed = false;
  LongerData longer;  // data records longer than their labels need
};

void say_longer(const LongerData& longer) {
  if (longer.pairs > 0) {
    unit_error_line(std::string(unit_program_name()) + ": " +
                    longer_data_text(longer, file_of(1), "the copy keeps"));
  }
}

// The copy in progress, for a label that the reader refuses in the middle
// of it.
const Copy* copy_in_hand = nullptr;

// Before the refusal ends the run: the line about longer data records, and
// the pairs still buffered for the output written out, so that a full disk
// or size limit met by that last write still leaves the output ending with
// its last whole pair, and says so.
void before_label_refusal() {
  if (copy_in_hand == nullptr) return;
  say_longer(copy_in_hand->longer);
  if (unit_flush(2) == 0) return;
  unit_report("write", 2, unit_last_error(2));
  if (const int err = unit_cut_to_mark(2)) unit_report("cut", 2, err);
  print_line("WARNING: ERROR OCCURRED DURING WRITE");
  explain(file_of(2) + " is cut back to its last whole pair (" +
          pairs_text(unit_marks_written(2)) + ")");
}

// Copies unit 1 to unit 2 pair by pair with NAME in label word 3, until the
// reader stops, a write fails or a stop signal asks for the end.
Copy copy_pairs(Word NAME) {
  Copy c;
  copy_in_hand = &c;
  lblchk_before_refusal = before_label_refusal;
  const Word LA = ibuf_words();
  Word LEN = 0;
  Progress progress(1);
  for (;;) {
    // A stop signal ends the copy after the pair in hand.
    if (stop_signal != 0) break;
    // Pairs wholly in the buffers go across in pair runs; the reader and the
    // writer take the rest, and each pair that needs a word said.
    const Word n = copy_pair_runs(1, 2, NAME, LA);
    if (n < 0) {
      c.write_failed = true;
      break;
    }
    if (n > 0) {
      c.NR += n;
      progress.pair_done(c.NR);
      continue;
    }
    // The driver never looks at the data words: they may stay as the
    // input holds them.
    FileFormData raw;
    raw.share_with = 2;
    fbuffin(1, icom.IBUF, LA, c.K, LEN, &raw);
    if (c.K >= 0) break;
    // What the reader passed of a longer data record is not copied.
    c.longer.note(c.NR + 1, unit_last_record_bytes(1), LEN - 8, icom.IBUF[0]);
    icom.IBUF[2] = NAME;
    // A label whose length rule gives 0 or less still has its data record
    // on disk; writing at least the label's 8 words keeps a (then empty)
    // data record, so the output's pairing survives.
    const Word out_len = LEN < 8 ? 8 : LEN;
    Word KOUT = 0;
    fbufout(2, icom.IBUF, out_len, KOUT, &raw);
    if (KOUT == 2) {
      c.write_failed = true;
      break;
    }
    unit_mark(2);
    ++c.NR;
    progress.pair_done(c.NR);
  }
  progress.clear();
  lblchk_before_refusal = nullptr;
  copy_in_hand = nullptr;
  // Output is buffered: a full disk may show only when the last pairs go
  // out, and that must be known before the summary claims them.
  if (!c.write_failed && c.NR > 0 && unit_flush(2) != 0) c.write_failed = true;
  return c;
}

// A lost write: the file ends at the last pair that reached it whole,
// never inside a record, and the summary counts exactly those pairs.
[[noreturn]] void end_after_write_failure(Word NAME) {
  // The reason on standard error: a refused implicit connection (FORT2
  // naming the input) leaves no connection whose close would name it.
  unit_report("write", 2, unit_last_error(2));
  if (const int err = unit_cut_to_mark(2)) unit_report("cut", 2, err);
  print_line("WARNING: ERROR OCCURRED DURING WRITE");
  print_summary(unit_marks_written(2), NAME);
  xit("TAVREN", kWriteFailed);
}

[[noreturn]] void end_after_signal(int sig, const Copy& c, Word NAME) {
  if (c.write_failed) unit_cut_to_mark(2);
  const Word pairs = c.write_failed ? unit_marks_written(2) : c.NR;
  print_line(interrupted_line(sig));
  print_summary(pairs, NAME);
  explain("stopped by signal " + std::to_string(sig) + " after " +
          pairs_text(pairs) + "; " + file_of(2) +
          " ends with the last of them, whole");
  xit("TAVREN", kInterrupted);
}

// The endings of a damaged or empty input that the unit layer has not
// explained already.
void explain_input_end(const Copy& c) {
  if (c.K == 1) {
    explain("pair " + std::to_string(c.NR + 1) + " of " + file_of(1) + " has " +
            too_long_text(icom.IBUF) + "; the copy stops after " +
            pairs_text(c.NR));
  } else if (c.K == 2 && unit_last_error(1) == 0) {
    explain(file_of(1) + " ends inside pair " + std::to_string(c.NR + 1) +
            " (a label without its data record): the file was cut short; "
            "the copy stops after " +
            pairs_text(c.NR));
  } else if (c.K == 0 && c.NR == 0) {
    explain("the input " + file_of(1) + " holds no record pair" +
            (unit_created(1) ? ": it did not exist, and this run created it "
                               "empty (a mistyped name?; it is removed again)"
                             : ": it is empty"));
  }
}

// A setting that gives the two units different byte orders converts every
// pair, with exit status 0: the run says so, so that a relabel meant to
// keep the order never converts a file unseen.
void note_conversion() {
  if (unit_swaps(1) == unit_swaps(2)) return;
  bool big[2] = {};
  std::string names[2];
  std::string settings;
  for (const Word unit : {1, 2}) {
    const auto u = static_cast<std::size_t>(unit - 1);
    bool given = false;
    std::string detail;
    if (unit_byte_order(unit, file_of(unit), big[u], given, detail,
                        &names[u]) != 0) {
      return;
    }
    if (!given || (u == 1 && names[1] == names[0] && !settings.empty())) {
      continue;
    }
    settings += (settings.empty() ? "" : ", ") + names[u];
  }
  if (big[0] == big[1] || settings.empty()) return;
  auto order = [](bool b) { return b ? "big-endian" : "little-endian"; };
  unit_error_line(std::string(unit_program_name()) + ": the copy is " +
                  order(big[1]) + "; the input was " + order(big[0]) + " (" +
                  settings + ")");
}

}  // namespace

void tavren() {
  answer_help("tavren", kUsage);
  refuse_mistaken_options();
  icom.IBUF = ibuf_allocate();
  fp_trap_enable();
  catch_stop_signals();
  unit_single_threaded();

  // An input or card file that does not exist is created empty by its
  // open; a mistyped name then leaves nothing behind for a later run.
  unit_discard_created(1);
  unit_discard_created(5);
  Word NFF = 4;
  const Word units[] = {1, 2, 5, 6};
  jclpnt(NFF, units);
  unit_must(unit_rewind(1), "rewind", 1);
  unit_must(unit_rewind(2), "rewind", 2);

  const Word NAME = read_card();
  const Copy c = copy_pairs(NAME);
  say_longer(c.longer);
  if (c.write_failed && !unit_interrupted(2)) end_after_write_failure(NAME);
  // From here on the run ends as its status line says: a stop signal that
  // comes while the last lines are written (a slow pipe) changes nothing.
  settle_stop_signals();
  if (const int sig = stop_signal; sig != 0) end_after_signal(sig, c, NAME);
  explain_input_end(c);
  if (c.NR > 0) note_conversion();
  if (c.NR == 0) {
    print_line(" FILE EMPTY");
    xit("TAVREN", kFileEmpty);
  }
  print_summary(c.NR, NAME);
  // Status 1 or 2 means the reader met a damaged input and has warned:
  // the copy is incomplete, and the exit status must say so.
  xit("TAVREN", c.K == 0 ? kCopied : kCutShort);
}

}  // namespace tavren

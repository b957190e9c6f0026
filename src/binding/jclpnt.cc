#include <algorithm>
#include <cstdint>
#include <string>

#include "binding/binding.h"
#include "termination/termination.h"
#include "unitio/file_system.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr std::string_view kOutputKey = "output=";
constexpr std::string_view kInputKey = "input=";

// Every refusal says why on standard error, in words, before its status
// line ends the run.
[[noreturn]] void fail(Word code, const std::string& why) {
  unit_error_line(std::string(unit_program_name()) + ": " + why);
  xit("JCLPNT", code);
}

std::string arg_named(Word I, std::string_view name) {
  return "argument " + std::to_string(I) + " (" + std::string(name) + ")";
}

// The unit a list entry names. The most negative word has no magnitude: it
// stays negative, and the unit layer refuses to open it.
Word unit_of(Word iu) { return iu < 0 && iu != INT64_MIN ? -iu : iu; }

// IUST and FD have entries for units 1 to 100 only. A unit outside that
// range (0 without an argument, or above 100) is still bound and opened
// and still entered in IUA; it just has no IUST or FD entry, so nothing is
// ever written outside the tables.
void set_entry(Word* table, Word unit, Word value) {
  if (unit >= 1 && unit <= kTableSize) table[unit - 1] = value;
}

bool starts_with(const ArgText& arg, std::string_view key) {
  return std::string_view(arg.data(), key.size()) == key;
}

// The file name after a keyword: the rest of the stored argument.
std::string_view name_after(const ArgText& arg, std::string_view key) {
  return trim_right(
      std::string_view(arg.data() + key.size(), arg.size() - key.size()));
}

// Puts the keyword in front of a stored argument, cut to 128 again.
void add_key(ArgText& arg, std::string_view key) {
  char joined[kArgWidth * 2];
  key.copy(joined, key.size());
  std::copy(arg.begin(), arg.end(), joined + key.size());
  store_text(arg, std::string_view(joined, key.size() + arg.size()));
}

// What a name or a stream leads to, in the words of a refusal.
std::string_view what_it_is(const FileId& id) {
  return id.regular ? "the same file" : "one stream";
}

// The files the arguments opened so far, by identity. Two names of one file
// ("a.dat" and "./a.dat", a link, /dev/stdout and the file standard output
// was sent to) would have the output written over the input while it is
// read; two on one pipe, FIFO, socket or device would mix their bytes in
// it. Both are refused like two equal arguments; only /dev/null takes any
// number of units.
class OpenedFiles {
 public:
  void refuse_same(Word I, std::string_view name) const {
    FileId id;
    if (!unit_file_id(name, id)) return;  // a new file is no one's twin
    refuse_same(I, name, id);
  }
  void refuse_same(Word I, std::string_view name, const FileId& id) const {
    if (id.null_device) return;
    for (int i = 0; i < count_; ++i) {
      if (ids_[i].dev == id.dev && ids_[i].ino == id.ino) {
        fail(-4, arg_named(args_[i], text_view(jclpnta.ARG[args_[i] - 1])) +
                     " and " + arg_named(I, name) + " are " +
                     std::string(what_it_is(id)) +
                     "; one would be written over the other while it is "
                     "used");
      }
    }
  }
  // After unit's open of name: a regular file as the open found it, else
  // what the name leads to now.
  void add(Word I, Word unit, std::string_view name) {
    FileId id;
    if (unit_connection_id(unit, id) || unit_file_id(name, id)) add(I, id);
  }
  void add(Word I, const FileId& id) {
    if (count_ < kMaxUnits) {
      args_[count_] = I;
      ids_[count_++] = id;
    }
  }
  // The argument whose unit reaches what standard output has open, or 0.
  Word on_standard_output() {
    // Asked after every open; the scan never moves standard output.
    if (!stdout_asked_) {
      stdout_known_ = unit_file_id(1, stdout_id_);
      stdout_asked_ = true;
    }
    if (!stdout_known_ || stdout_id_.null_device) return 0;
    for (int i = 0; i < count_; ++i) {
      if (ids_[i].dev == stdout_id_.dev && ids_[i].ino == stdout_id_.ino) {
        return args_[i];
      }
    }
    return 0;
  }

 private:
  FileId ids_[kMaxUnits];
  Word args_[kMaxUnits];
  int count_ = 0;
  bool stdout_asked_ = false;
  bool stdout_known_ = false;
  FileId stdout_id_{};
};

// What the argument scan carries from one argument to the next.
struct Scan {
  Word IU[kMaxUnits];   // the caller's unit list
  Word count = 0;       // its length
  Word NF = 0;          // entries of IUA so far
  Word STDIN = kFalse;  // unit 5 listed and no card file bound yet
  Word card_arg = 0;    // the argument that named the card file
  OpenedFiles opened;
};

// A unit on what standard output has open, while the printed output is
// standard output: the printed lines would go into that unit's file or
// stream between its records. They go to standard error instead, and
// nothing else changes; where standard error leads there too, no place is
// left for them and the run is refused.
void keep_printed_output_apart(Scan& scan) {
  if (jclpntr.STDOUT == kFalse) return;
  const Word I = scan.opened.on_standard_output();
  if (I == 0) return;
  FileId out;
  FileId err;
  if (unit_file_id(1, out) && unit_file_id(2, err) && out.dev == err.dev &&
      out.ino == err.ino) {
    fail(-4, arg_named(I, text_view(jclpnta.ARG[I - 1])) +
                 " leads where standard output and standard error both go; "
                 "the printed output would be mixed into it");
  }
  unit_connect_stream(6, 2);
}

void clear_tables() {
  for (int i = 0; i < kTableSize; ++i) {
    jclpntu.IUA[i] = 0;
    jclpntu.IUST[i] = 0;
  }
  jclpntr.STDOUT = kTrue;
}

// Fewer than one unit leaves no list to read: refused like too many.
void check_list_length(Word NF) {
  if (NF > kMaxUnits || NF < 1) {
    fail(-1, "a unit list of " + std::to_string(NF) +
                 " units (1 to 90 are allowed): a program error");
  }
}

// Before anything is opened.
void check_argument_count(Word NARGS, Word count) {
  if (NARGS <= count) return;
  std::string why = std::to_string(NARGS) + " arguments given, at most " +
                    std::to_string(count) + " are taken";
  if (std::string_view usage = usage_line(); !usage.empty()) {
    if (usage.substr(0, 7) == "Usage: ") usage.remove_prefix(7);
    why += "; usage: " + std::string(usage);
  }
  fail(-2, why);
}

// Whether the cards are wanted, and each unit's place in the list. Units
// 97 and 98 belong to the card capture.
void note_units(Scan& scan) {
  for (Word I = 1; I <= scan.count; ++I) {
    if (scan.IU[I - 1] == 5) scan.STDIN = kTrue;
  }
  for (Word I = 1; I <= scan.count; ++I) {
    const Word u = unit_of(scan.IU[I - 1]);
    if (scan.STDIN != kFalse && (u == 97 || u == 98)) {
      fail(-3, "unit " + std::to_string(u) +
                   " belongs to the card capture and cannot be in the unit "
                   "list: a program error");
    }
    set_entry(jclpntc.FD, u, I + 2);
  }
}

void record_machine_type() {
  const Word dummy = 0;
  machtyp.MACHINE = me32o64(dummy);
  machtyp.INTSIZE = inteflt(dummy);
}

// The standard units come first in IUA, whatever the arguments bind.
void register_standard_units(Scan& scan) {
  for (Word I = 1; I <= scan.count; ++I) {
    const Word u = scan.IU[I - 1];
    if (u == 5 || u == 6) {
      jclpntu.IUA[scan.NF++] = u;
      set_entry(jclpntu.IUST, u, -1);
    }
  }
}

void refuse_repeated(Word I, const ArgText& ARG) {
  // "-" as input and as output are two streams; what each leads to is
  // compared when it is bound.
  if (text_view(ARG) == "-") return;
  for (Word J = 1; J < I; ++J) {
    if (ARG == jclpnta.ARG[J - 1]) {
      // Names cut to their first 128 characters may well be two files.
      if (text_length(ARG) == kArgWidth &&
          unit_arg(static_cast<int>(I)) != unit_arg(static_cast<int>(J))) {
        fail(-4, "arguments " + std::to_string(J) + " and " +
                     std::to_string(I) +
                     ": the two names are equal in their first 128 "
                     "characters; names are kept to 128 characters (with "
                     "their input= or output= prefix, if any), so these "
                     "cannot be told apart: work in the file's directory, "
                     "or link the files there under shorter names");
      }
      fail(-4, "arguments " + std::to_string(J) + " and " + std::to_string(I) +
                   " are the same (" + std::string(text_view(ARG)) + ")");
    }
  }
}

// The printed output, by position 4 or by "output=": appended to; a file
// that cannot be appended to leaves unit 6 where it was.
void bind_printed_output(Word I, ArgText& ARG, bool open, Scan& scan) {
  jclpntr.STDOUT = kFalse;
  const bool keyed = starts_with(ARG, kOutputKey);
  const std::string_view name =
      keyed ? name_after(ARG, kOutputKey) : text_view(ARG);
  if (open) {
    scan.opened.refuse_same(I, name);
    Word IOS = 0;
    ofappnd(6, name, "FORMATTED", IOS);
    if (IOS != 0) {
      unit_error_line(std::string(unit_program_name()) + ": cannot append to " +
                      std::string(name) + " (unit 6): " +
                      std::string(unit_error_text(static_cast<int>(IOS))) +
                      "; the printed output stays on standard output");
    } else {
      scan.opened.add(I, 6, name);
    }
  }
  if (!keyed) add_key(ARG, kOutputKey);
}

// The card file, by position or by "input=": once, and only for a program
// that reads cards.
void bind_cards(Word I, ArgText& ARG, bool open, Scan& scan) {
  if (scan.STDIN == kFalse) {
    fail(-5, scan.card_arg > 0
                 ? arg_named(I, text_view(ARG)) +
                       " names a second card file; the cards come from " +
                       arg_named(scan.card_arg,
                                 text_view(jclpnta.ARG[scan.card_arg - 1])) +
                       " already"
                 : arg_named(I, text_view(ARG)) +
                       " names a card file, but this program reads no cards");
  }
  scan.card_arg = I;
  const bool keyed = starts_with(ARG, kInputKey);
  const std::string_view name =
      keyed ? name_after(ARG, kInputKey) : text_view(ARG);
  if (open) {
    scan.opened.refuse_same(I, name);
    unit_must(unit_open(5, name, Form::formatted), "open", 5);
    scan.opened.add(I, 5, name);
    keep_printed_output_apart(scan);
  }
  if (!keyed) add_key(ARG, kInputKey);
  scan.STDIN = kFalse;
}

// "-" alone, as for cat and tar: standard input as the first argument (the
// input file), standard output in every other place (./- names a file).
void bind_standard_stream(Word I, Word u, Form form, Scan& scan) {
  const int fd = I == 1 ? 0 : 1;
  FileId id;
  if (unit_file_id(fd, id)) scan.opened.refuse_same(I, "-", id);
  unit_must(unit_open_stream(u, fd, form), "open", u);
  if (unit_file_id(fd, id)) scan.opened.add(I, id);
  keep_printed_output_apart(scan);
}

// Any other unit of the list: entered in the tables, and its file opened
// (appending when the caller asked for it).
void bind_data_unit(Word I, const ArgText& ARG, bool open, Scan& scan) {
  const Word unit = scan.IU[I - 1];
  if (unit == 0) {
    fail(-6, arg_named(I, text_view(ARG)) +
                 " falls on unit 0 of the unit list: a program error");
  }
  const Word u = unit_of(unit);
  const Form form = unit < 0 ? Form::formatted : Form::unformatted;
  jclpntu.IUA[scan.NF++] = u;
  set_entry(jclpntu.IUST, u, unit < 0 ? -1 : 1);

  // A first argument that names a directory is handed back, not opened.
  if (!open || (I == 1 && jclpntd.LDIR != kFalse)) return;
  const std::string_view name = text_view(ARG);
  if (name == "-") {
    bind_standard_stream(I, u, form, scan);
    return;
  }
  scan.opened.refuse_same(I, name);
  if (jclpntp.APPNDMD != kFalse) {
    Word IOS = 0;
    ofappnd(u, name, form == Form::formatted ? "FORMATTED" : "UNFORMATTED",
            IOS);
    if (IOS != 0) {
      // The unit would otherwise be connected implicitly to a file of
      // another name at its first use, without a word.
      unit_error_line(
          std::string(unit_program_name()) + ": cannot append to " +
          std::string(name) + " (unit " + std::to_string(u) +
          "): " + std::string(unit_error_text(static_cast<int>(IOS))));
      return;
    }
  } else {
    unit_must(unit_open(u, name, form), "open", u);
  }
  scan.opened.add(I, u, name);
  keep_printed_output_apart(scan);
}

void bind_argument(Word I, Scan& scan) {
  ArgText& ARG = jclpnta.ARG[I - 1];
  store_text(ARG, unit_arg(static_cast<int>(I)));
  if (text_view(ARG) == "_") return;
  if (I == 1 && jclpntd.LDIR != kFalse) {
    dirtst(ARG, jclpntd.LDIR, jclpntd.LENDIR, jclpntd.DIRNAM);
  }
  refuse_repeated(I, ARG);
  // A name cut to 128 characters is not the file the user named; the echo
  // ends the run with -7 before any unit is used.
  const bool open = !arg_too_long(I);
  const Word unit = scan.IU[I - 1];
  // The printed-output rule is tried first: "input=" at the position of
  // unit 6 names a printed-output file of that name.
  if (unit == 6 || starts_with(ARG, kOutputKey)) {
    bind_printed_output(I, ARG, open, scan);
  } else if (unit == 5 || starts_with(ARG, kInputKey)) {
    bind_cards(I, ARG, open, scan);
  } else {
    bind_data_unit(I, ARG, open, scan);
  }
}

}  // namespace

void jclpnt(Word& NF, const Word* IU01) {
  clear_tables();
  check_list_length(NF);
  Scan scan;
  scan.count = NF;
  for (Word I = 1; I <= scan.count; ++I) scan.IU[I - 1] = IU01[I - 1];
  const Word NARGS = unit_arg_count();
  check_argument_count(NARGS, scan.count);
  note_units(scan);
  record_machine_type();
  register_standard_units(scan);
  for (Word I = 1; I <= NARGS; ++I) bind_argument(I, scan);
  NF = scan.NF;

  // A printed output on a work file of the capture would put the echo into
  // the deck: refused before anything is written.
  if (scan.STDIN != kFalse) refuse_work_file_units();
  echo_command_line(NARGS);
  // The echo is in its file before the work starts, so a run that is
  // killed still shows how it began.
  unit_must(unit_flush(6), "write", 6);
  if (scan.STDIN != kFalse) capture_cards();
}

}  // namespace tavren

#include <algorithm>
#include <cstdint>
#include <string>

#include "binding/binding.h"
#include "termination/termination.h"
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

// The files the arguments opened so far, by identity. Two names of one file
// ("a.dat" and "./a.dat", a link) would have the output written over the
// input while it is read; they are refused like two equal arguments. Only
// regular files: /dev/null may well take two outputs.
class OpenedFiles {
 public:
  void refuse_same(Word I, std::string_view name) const {
    FileId id;
    if (!unit_file_id(name, id)) return;  // a new file is no one's twin
    if (!id.regular) return;
    for (int i = 0; i < count_; ++i) {
      if (ids_[i].dev == id.dev && ids_[i].ino == id.ino) {
        fail(-4, arg_named(args_[i], text_view(jclpnta.ARG[args_[i] - 1])) +
                     " and " + arg_named(I, name) +
                     " are the same file; one would be written over the "
                     "other while it is used");
      }
    }
  }
  void add(Word I, std::string_view name) {
    FileId id;
    if (count_ < kMaxUnits && unit_file_id(name, id)) {
      args_[count_] = I;
      ids_[count_++] = id;
    }
  }

 private:
  FileId ids_[kMaxUnits];
  Word args_[kMaxUnits];
  int count_ = 0;
};

}  // namespace

void jclpnt(Word& NF, const Word* IU01) {
  // Step 1.
  for (int i = 0; i < kTableSize; ++i) {
    jclpntu.IUA[i] = 0;
    jclpntu.IUST[i] = 0;
  }
  Word STDIN = kFalse;
  jclpntr.STDOUT = kTrue;

  // Step 2. Fewer than one unit leaves no list to read: refused like too
  // many.
  if (NF > kMaxUnits || NF < 1) {
    fail(-1, "a unit list of " + std::to_string(NF) +
                 " units (1 to 90 are allowed): a program error");
  }

  // Step 3.
  Word IU[kMaxUnits];
  const Word count = NF;
  for (Word I = 1; I <= count; ++I) IU[I - 1] = IU01[I - 1];

  // Step 4: nothing is opened yet.
  const Word NARGS = unit_arg_count();
  if (NARGS > count) {
    std::string why = std::to_string(NARGS) + " arguments given, at most " +
                      std::to_string(count) + " are taken";
    if (std::string_view usage = usage_line(); !usage.empty()) {
      if (usage.substr(0, 7) == "Usage: ") usage.remove_prefix(7);
      why += "; usage: " + std::string(usage);
    }
    fail(-2, why);
  }

  // Steps 5 and 6. Units 97 and 98 belong to the card capture.
  for (Word I = 1; I <= count; ++I) {
    if (IU[I - 1] == 5) STDIN = kTrue;
  }
  for (Word I = 1; I <= count; ++I) {
    const Word u = unit_of(IU[I - 1]);
    if (STDIN != kFalse && (u == 97 || u == 98)) {
      fail(-3, "unit " + std::to_string(u) +
                   " belongs to the card capture and cannot be in the unit "
                   "list: a program error");
    }
    set_entry(jclpntc.FD, u, I + 2);
  }

  // Step 7.
  const Word dummy = 0;
  machtyp.MACHINE = me32o64(dummy);
  machtyp.INTSIZE = inteflt(dummy);

  // Step 8: the standard units first.
  NF = 0;
  for (Word I = 1; I <= count; ++I) {
    const Word u = IU[I - 1];
    if (u == 5 || u == 6) {
      jclpntu.IUA[NF++] = u;
      set_entry(jclpntu.IUST, u, -1);
    }
  }

  // Step 9: the argument scan.
  OpenedFiles opened;
  Word card_arg = 0;  // the argument that named the card file
  for (Word I = 1; I <= NARGS; ++I) {
    ArgText& ARG = jclpnta.ARG[I - 1];
    store_text(ARG, unit_arg(static_cast<int>(I)));
    if (text_view(ARG) == "_") continue;

    if (I == 1 && jclpntd.LDIR != kFalse) {
      dirtst(ARG, jclpntd.LDIR, jclpntd.LENDIR, jclpntd.DIRNAM);
    }

    for (Word J = 1; J < I; ++J) {
      if (ARG == jclpnta.ARG[J - 1]) {
        fail(-4, "arguments " + std::to_string(J) + " and " +
                     std::to_string(I) + " are the same (" +
                     std::string(text_view(ARG)) + ")");
      }
    }

    // A name cut to 128 characters is not the file the user named; the
    // echo ends the run with -7 before any unit is used.
    const bool open = !arg_too_long(I);
    const Word unit = IU[I - 1];

    if (unit == 6 || starts_with(ARG, kOutputKey)) {
      jclpntr.STDOUT = kFalse;
      const bool keyed = starts_with(ARG, kOutputKey);
      const std::string_view name =
          keyed ? name_after(ARG, kOutputKey) : text_view(ARG);
      if (open) {
        opened.refuse_same(I, name);
        Word IOS = 0;
        ofappnd(6, name, "FORMATTED", IOS);
        if (IOS != 0) {
          // Unit 6 stays where it was; the lines go there, not to the file.
          unit_error_line(std::string(unit_program_name()) +
                          ": cannot append to " + std::string(name) +
                          " (unit 6): " +
                          std::string(unit_error_text(static_cast<int>(IOS))) +
                          "; the printed output stays on standard output");
        } else {
          opened.add(I, name);
        }
      }
      if (!keyed) add_key(ARG, kOutputKey);
      continue;
    }

    if (unit == 5 || starts_with(ARG, kInputKey)) {
      if (STDIN == kFalse) {
        fail(-5, card_arg > 0
                     ? arg_named(I, text_view(ARG)) +
                           " names a second card file; the cards come from " +
                           arg_named(card_arg,
                                     text_view(jclpnta.ARG[card_arg - 1])) +
                           " already"
                     : arg_named(I, text_view(ARG)) +
                           " names a card file, but this program reads no "
                           "cards");
      }
      card_arg = I;
      const bool keyed = starts_with(ARG, kInputKey);
      const std::string_view name =
          keyed ? name_after(ARG, kInputKey) : text_view(ARG);
      if (open) {
        opened.refuse_same(I, name);
        unit_must(unit_open(5, name, Form::formatted), "open", 5);
        opened.add(I, name);
      }
      if (!keyed) add_key(ARG, kInputKey);
      STDIN = kFalse;
      continue;
    }

    if (unit == 0) {
      fail(-6, arg_named(I, text_view(ARG)) +
                   " falls on unit 0 of the unit list: a program error");
    }
    const Word u = unit_of(unit);
    const Form form = unit < 0 ? Form::formatted : Form::unformatted;
    jclpntu.IUA[NF++] = u;
    set_entry(jclpntu.IUST, u, unit < 0 ? -1 : 1);

    // A first argument that names a directory is handed back, not opened.
    if (!open || (I == 1 && jclpntd.LDIR != kFalse)) continue;
    const std::string_view name = text_view(ARG);
    opened.refuse_same(I, name);
    if (jclpntp.APPNDMD != kFalse) {
      Word IOS = 0;
      ofappnd(u, name, form == Form::formatted ? "FORMATTED" : "UNFORMATTED",
              IOS);
      if (IOS != 0) {
        // The unit would otherwise be connected implicitly to a file of
        // another name at its first use, without a word.
        unit_error_line(std::string(unit_program_name()) +
                        ": cannot append to " + std::string(name) +
                        " (unit " + std::to_string(u) + "): " +
                        std::string(unit_error_text(static_cast<int>(IOS))));
        continue;
      }
    } else {
      unit_must(unit_open(u, name, form), "open", u);
    }
    opened.add(I, name);
  }

  // Steps 10 and 11. A printed output on a work file of the capture would
  // put the echo into the deck: refused before anything is written.
  if (STDIN != kFalse) refuse_work_file_units();
  echo_command_line(NARGS);
  // The echo is in its file before the work starts, so a run that is
  // killed still shows how it began.
  unit_must(unit_flush(6), "write", 6);
  if (STDIN != kFalse) capture_cards();
}

}  // namespace tavren

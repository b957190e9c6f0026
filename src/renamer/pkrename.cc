#include <string>
#include <string_view>
#include <vector>

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "records/records.h"
#include "renamer/renamer.h"
#include "termination/termination.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr std::string_view kHelp =
    "Usage: pkrename [--dry-run] [-q] NAME FILE...\n"
    "Relabels packed-record files in place: NAME (1 to 4 printable\n"
    "characters, padded with blanks) goes into label word 3 of every pair.\n"
    "Afterwards each file is byte for byte what 'tavren FILE OUT' with that\n"
    "name would have written, or it is left as it was: the whole file is\n"
    "checked before anything is written. The byte order is taken from the\n"
    "first label (F_UFMTENDIAN and FORT_CONVERT settings of unit 1 must\n"
    "agree with it).\n"
    "  --dry-run  check and report, write nothing\n"
    "  -q         print nothing for files relabelled\n"
    "Exit status: 0 every file relabelled (or named so already); 2 a file\n"
    "was refused or left alone; 1 a wrong command line. See pkrename(1).";

constexpr std::string_view kUsage =
    "pkrename: wrong command line; usage: pkrename [--dry-run] [-q] NAME "
    "FILE... (NAME: 1 to 4 printable characters)";

// The name word of NAME: its characters, blank-padded to four, then four
// blanks. False when NAME is no name.
bool name_word(std::string_view NAME, Word& word) {
  if (NAME.empty() || NAME.size() > 4) return false;
  for (const char c : NAME) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  char four[4] = {' ', ' ', ' ', ' '};
  NAME.copy(four, NAME.size());
  word = nc4to8(std::string_view(four, 4));
  return true;
}

void say(std::string_view line) {
  unit_must(unit_write_line(6, line), "write", 6);
}

}  // namespace

void pkrename() {
  answer_help("pkrename", kHelp);
  ibuf_words();  // a bad buffer size is refused before any file is opened
  fp_trap_enable();
  unit_single_threaded();
  // A file is relabelled whole or not at all: the signals wait, and Ctrl-C
  // ends the run between files, never inside the check or the writes of
  // one (those are short).
  catch_stop_signals();

  bool dry_run = false;
  bool quiet = false;
  std::vector<std::string_view> words;
  for (int i = 1; i <= unit_arg_count(); ++i) {
    const std::string_view a = unit_arg(i);
    if (words.empty() && a == "--dry-run") {
      dry_run = true;
    } else if (words.empty() && a == "-q") {
      quiet = true;
    } else {
      words.push_back(a);
    }
  }
  Word NAME = 0;
  if (words.size() < 2 || !name_word(words[0], NAME)) plain_stop(kUsage);

  int done = 0;
  const int files = static_cast<int>(words.size()) - 1;
  for (int i = 1; i <= files; ++i) {
    if (stop_signal != 0) break;
    std::string report;
    const int status = pkrename_file(words[i], NAME, dry_run, report);
    if (status == 0) {
      ++done;
      if (!quiet) say(report);
    } else {
      unit_error_line("pkrename: " + report);
    }
  }
  if (files > 1 && (!quiet || done < files)) {
    say("pkrename: " + std::to_string(done) + " of " + std::to_string(files) +
        " files relabelled");
  }
  end_run(done == files ? kExitSuccess : kExitUnitFailure);
}

}  // namespace tavren

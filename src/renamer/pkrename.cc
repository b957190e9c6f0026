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
    "Usage: pkrename [--dry-run] [-q] [--] NAME FILE...\n"
    "Relabels packed-record files in place: NAME (1 to 4 printable\n"
    "characters, padded with blanks) goes into label word 3 of every pair.\n"
    "Afterwards each file is byte for byte what 'tavren FILE OUT' with that\n"
    "name would have written, or it is left as it was: the whole file is\n"
    "checked before anything is written. The byte order is taken from the\n"
    "first label (F_UFMTENDIAN and FORT_CONVERT settings of unit 1 must\n"
    "agree with it, and those of unit 2, where the copy would go, too).\n"
    "Options may stand anywhere before --, which ends them.\n"
    "  -n, --dry-run  check and report, write nothing\n"
    "  -q, --quiet    print nothing for files relabelled\n"
    "Exit status: 0 every file relabelled (or named so already); 2 a file\n"
    "was refused or left alone; 1 a wrong command line. See pkrename(1).";

constexpr std::string_view kUsage =
    "usage: pkrename [--dry-run] [-q] [--] NAME FILE... (NAME: 1 to 4 "
    "printable characters)";

enum Option { kDryRun, kQuiet, kHelpOption, kVersion };
constexpr OptionSpec kOptions[] = {
    {kDryRun, "dry-run", 'n', false},
    {kQuiet, "quiet", 'q', false},
    {kHelpOption, "help", 'h', false},
    {kVersion, "version", 0, false},
};

[[noreturn]] void wrong_command_line(const std::string& why) {
  plain_stop("pkrename: wrong command line (" + why + "); " +
             std::string(kUsage));
}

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

// "SIGTERM", as the printed warning of a stop names it.
std::string signal_name(int sig) {
  const std::string line = interrupted_line(sig);
  return line.substr(line.find(" BY ") + 4);
}

}  // namespace

void pkrename() {
  answer_help("pkrename", kHelp);
  ibuf_words();  // a bad buffer size is refused before any file is opened
  fp_trap_enable();
  unit_single_threaded();
  // Signals wait while a file's names are written; Ctrl-C ends the run
  // between files, or during a check, which has written nothing.
  catch_stop_signals();

  CommandLine line;
  if (!split_options(kOptions, line)) wrong_command_line(line.error);
  bool dry_run = false;
  bool quiet = false;
  for (const GivenOption& o : line.options) {
    switch (o.id) {
      case kDryRun:
        dry_run = true;
        break;
      case kQuiet:
        quiet = true;
        break;
      case kHelpOption:
        give_help("pkrename", kHelp, false);
      case kVersion:
        give_help("pkrename", kHelp, true);
    }
  }
  const std::vector<std::string_view>& words = line.operands;
  if (words.empty()) wrong_command_line("no NAME");
  // "-" alone is an operand, but a NAME beginning with "-" is a mistaken
  // option more often than a name; after "--" it is a name.
  if (words[0].starts_with("-") && line.first_after_dashes > 0) {
    wrong_command_line("NAME " + std::string(words[0]) +
                       " begins with -; write -- before it to mean it");
  }
  Word NAME = 0;
  if (!name_word(words[0], NAME)) {
    wrong_command_line("NAME " + std::string(words[0]) +
                       " is not 1 to 4 printable characters");
  }
  if (words.size() < 2) wrong_command_line("no FILE");

  int done = 0;
  const int files = static_cast<int>(words.size()) - 1;
  int i = 1;
  std::string last;  // what became of the file in hand at a stop
  for (; i <= files; ++i) {
    if (stop_signal != 0) break;
    std::string report;
    const int status = pkrename_file(words[i], NAME, dry_run, report);
    if (status == kPkrenameRelabelled) {
      ++done;
      if (!quiet) say(report);
      last = std::string(words[i]) +
             (dry_run ? ", which was checked whole" : ", which was completed");
    } else if (status == kPkrenameStopped) {
      unit_error_line("pkrename: " + report);
      last = std::string(words[i]) + ", which was left as it was";
      ++i;
      break;
    } else {
      unit_error_line("pkrename: " + report);
      last = std::string(words[i]) + ", which was left as it was";
    }
  }
  if (const int sig = stop_signal; sig != 0) {
    // Even with -q: a stopped run is no success, and the files it did
    // not reach must be named.
    unit_error_line(
        "pkrename: stopped by " + signal_name(sig) +
        (last.empty() ? " before the first file" : " after " + last));
    for (; i <= files; ++i) {
      unit_error_line("pkrename: " + std::string(words[i]) +
                      ": left alone: the run was stopped");
    }
  }
  if (files > 1 && (!quiet || done < files)) {
    say("pkrename: " + (dry_run
                            ? "would relabel " + std::to_string(done) + " of " +
                                  std::to_string(files) + " files"
                            : std::to_string(done) + " of " +
                                  std::to_string(files) + " files relabelled"));
  }
  end_run(done == files ? kExitSuccess : kExitUnitFailure);
}

}  // namespace tavren

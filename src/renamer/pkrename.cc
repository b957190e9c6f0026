#include <string>
#include <string_view>
#include <vector>

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "records/records.h"
#include "renamer/renamer.h"
#include "termination/termination.h"
#include "unitio/stop_signal.h"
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

enum Option { kDryRun, kQuiet };
constexpr OptionSpec kOptions[] = {
    {kDryRun, "dry-run", 'n', false},
    {kQuiet, "quiet", 'q', false},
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

struct Options {
  bool dry_run = false;
  bool quiet = false;
  Word NAME = 0;
  std::vector<std::string_view> files;
};

// The whole command line, understood before any file is opened; a wrong
// one ends the run with status 1.
Options parse_options() {
  CommandLine line;
  if (!split_options(kOptions, line)) wrong_command_line(line.error);
  Options o;
  for (const GivenOption& g : line.options) {
    switch (g.id) {
      case kDryRun:
        o.dry_run = true;
        break;
      case kQuiet:
        o.quiet = true;
        break;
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
  if (!name_word(words[0], o.NAME)) {
    wrong_command_line("NAME " + std::string(words[0]) +
                       " is not 1 to 4 printable characters");
  }
  if (words.size() < 2) wrong_command_line("no FILE");
  o.files.assign(words.begin() + 1, words.end());
  return o;
}

// After a stop: what became of the file in hand (last; empty: none was
// reached) and the names of the files from `next` on, left alone.
void report_stop(int sig, const std::string& last, const Options& o,
                 std::size_t next) {
  unit_error_line("pkrename: stopped by " + signal_name(sig) +
                  (last.empty() ? " before the first file" : " after " + last));
  for (std::size_t i = next; i < o.files.size(); ++i) {
    unit_error_line("pkrename: " + std::string(o.files[i]) +
                    ": left alone: the run was stopped");
  }
}

// The last line of a run on several files. Files that held the name
// already are counted apart, since nothing was written to them.
std::string summary(int done, int named, int files, bool dry_run) {
  const std::string of = std::to_string(files) + " files";
  const std::string changed = std::to_string(done - named);
  if (named == 0) {
    return "pkrename: " + (dry_run ? "would relabel " + changed + " of " + of
                                   : changed + " of " + of + " relabelled");
  }
  return "pkrename: " + std::to_string(named) + " already named, " + changed +
         (dry_run ? " to relabel" : " relabelled") + ", of " + of;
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

  const Options o = parse_options();
  const bool dry_run = o.dry_run;
  const bool quiet = o.quiet;

  int done = 0;
  int named = 0;  // of done: the files that held the name already
  const int files = static_cast<int>(o.files.size());
  std::size_t next = 0;
  std::string last;  // what became of the file in hand at a stop
  while (next < o.files.size() && stop_signal == 0) {
    const std::string file(o.files[next++]);
    std::string report;
    bool already = false;
    const int status = pkrename_file(file, o.NAME, dry_run, report, &already);
    if (status == kPkrenameRelabelled) {
      ++done;
      if (already) ++named;
      if (!quiet) say(report);
      last = file +
             (dry_run ? ", which was checked whole" : ", which was completed");
    } else {
      unit_error_line("pkrename: " + report);
      last = file + ", which was left as it was";
    }
  }
  // Even with -q: a stopped run is no success, and the files it did not
  // reach must be named.
  if (const int sig = stop_signal; sig != 0) report_stop(sig, last, o, next);
  if (files > 1 && (!quiet || done < files))
    say(summary(done, named, files, dry_run));
  end_run(done == files ? kExitSuccess : kExitUnitFailure);
}

}  // namespace tavren

// Binding of command-line arguments to the units of a program, the echo of
// the command line, the card capture from the card deck, and the two
// switches a calling program may set. Tables are indexed from 0: the entry
// of unit u is at [u - 1], the stored argument I at ARG[I - 1].
#ifndef TAVREN_BINDING_BINDING_H_
#define TAVREN_BINDING_BINDING_H_

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace tavren {

inline constexpr int kArgWidth = 128;   // columns of a stored argument
inline constexpr int kMaxUnits = 90;    // longest unit list
inline constexpr int kTableSize = 100;  // entries of IUA, IUST and FD
inline constexpr int kLineWidth = 512;  // columns of the work line

// The card deck and the work files of the card capture, in the current
// directory.
inline constexpr std::string_view kDeckFile = "Input_Cards";
inline constexpr std::string_view kCardFile = "Ftn_Unit_5";
inline constexpr std::string_view kRestFile = "Scratch";

// A blank-padded text of 128 characters.
using ArgText = std::array<char, kArgWidth>;

// Written by jclpnt.
struct Jclpntu {
  Word IUA[kTableSize];   // units bound, in binding order
  Word IUST[kTableSize];  // per unit: 0 unbound, 1 unformatted, -1 formatted
};
extern Jclpntu jclpntu;

// Written by jclpnt: per listed unit, its position in the list plus 2.
struct Jclpntc {
  Word FD[kTableSize];
};
extern Jclpntc jclpntc;

// Written by jclpnt: the stored arguments.
struct Jclpnta {
  ArgText ARG[kMaxUnits];
};
extern Jclpnta jclpnta;

// Written by jclpnt: true while unit 6 is standard output.
struct Jclpntr {
  Word STDOUT;
};
extern Jclpntr jclpntr;

// The directory switch: set LDIR by the caller to ask for the test of the
// first argument; written back by dirtst.
struct Jclpntd {
  Word LDIR;
  Word LENDIR;
  ArgText DIRNAM;
};
extern Jclpntd jclpntd;

// The append switch: set by the calling program only.
struct Jclpntp {
  Word APPNDMD;
};
extern Jclpntp jclpntp;

// Binds the command-line arguments to the NF units of IU (positive:
// unformatted, negative: formatted; 5 cards, 6 printed output), opens their
// files, prints the command line on unit 6 and, when no card file was named,
// takes the next card set of the deck. NF becomes the number of entries of
// IUA. Failures end the run through xit("JCLPNT", -1 .. -7).
void jclpnt(Word& NF, const Word* IU);

// Opens UNIT on FILNAME ("FORMATTED" or "UNFORMATTED") positioned after its
// last record, creating a missing file. IOS: 0, or the unit layer's error
// number. Never stops the run.
void ofappnd(const Word& UNIT, std::string_view FILNAME,
             std::string_view FORMAT, Word& IOS);

// Steps of jclpnt kept in files of their own.

// Prints the reconstructed command line of the NARGS stored arguments on
// unit 6 (STDOUT chooses the form). An argument too long to be shown whole
// ends the run with xit("JCLPNT", -7) after the long-name warning; a line
// longer than 512 columns is cut, with a warning, and the run goes on.
void echo_command_line(Word NARGS);

// Copies the card deck "Input_Cards" up to its first separator line into
// "Ftn_Unit_5", leaves unit 5 on it at its first line, and writes the rest
// of the deck back as "Input_Cards". Uses units 97 and 98. Runs in one
// directory take their card sets one at a time (a lock on the deck file
// itself); each work file is written under a name of the run's own and
// renamed into place, so a run's cards are never overwritten by another's
// and nothing is written through a link planted under a work file's name.
// A stop signal that comes before the first of the renames that put the
// work files in place ends the capture with no card set taken and nothing
// changed: unit 5 is left unconnected and card_capture_stopped says so. A
// later one lets the capture finish (card_set_taken). Every failure ends
// the run with one line that names the deck, and with nothing changed.
void capture_cards();

// True when the last capture was stopped by a signal before it took a
// card set.
bool card_capture_stopped();

// True when the last capture took a card set from the deck (the deck now
// holds only what follows it).
bool card_set_taken();

// Removes the hidden work files that runs on this host left in the
// current directory when they were killed (the name carries the process id
// and the host name), and only those: another host's, and a live
// process's, stay. The caller holds the deck's lock.
void remove_stale_work_files();

// This host's name, as the hidden work files carry it.
std::string_view work_file_host();

// Why the card set the last capture took is empty ("the card deck
// Input_Cards is empty: ..."), for the program that then finds no card;
// empty when it has lines or no capture ran.
std::string_view empty_card_set_reason();

// Ends the run (exit status 2) before the capture when a unit the command
// line bound is on one of the capture's files: the capture would replace
// it, or (unit 6) write into the deck.
void refuse_work_file_units();

// When the only argument asks for help (--help, -h) or the version
// (--version), prints usage (lines separated by newlines) or "program
// version" on standard output and ends the run with status 0, before
// anything is opened. Returns otherwise.
void answer_help(std::string_view program, std::string_view usage);

// One option of a program's command line: an id of the program's own, its
// long name without "--" (empty: none), its letter (0: none), and whether
// it takes a value (--unit 3, --unit=3, -u3, -u 3).
struct OptionSpec {
  int id;
  std::string_view long_name;
  char short_name;
  bool takes_value;
};
struct GivenOption {
  int id;
  std::string_view value;  // empty for an option without one
};
struct CommandLine {
  std::vector<GivenOption> options;        // in the order given
  std::vector<std::string_view> operands;  // everything else, in order
  std::size_t first_after_dashes = 0;      // operands from here followed "--"
  std::string error;                       // the mistake, when false
};

// The command-line arguments as options and operands, the convention of
// pklabels and pkrename: an option may stand anywhere before "--", which
// ends the options; "-" alone is an operand; letters may go together
// (-qn). False, with error set ("unknown option --force", "--unit needs a
// value"), for anything else that begins with "-". args are the arguments
// after the program's name; the views in line point into them.
bool split_options(std::span<const std::string_view> args,
                   std::span<const OptionSpec> known, CommandLine& line);
// The same over the process's arguments (unit_arg 1 and on).
bool split_options(std::span<const OptionSpec> known, CommandLine& line);

// The first line of the usage answer_help was given (it must outlive the
// run, as a literal does); empty before.
std::string_view usage_line();

// Blank-padded texts: the length without trailing blanks, and storing a
// text cut or padded to 128 columns.
std::string_view trim_right(std::string_view text);
std::size_t text_length(const ArgText& text);
std::string_view text_view(const ArgText& text);
void store_text(ArgText& text, std::string_view value);

// Ends the run with status 1 before anything is opened or created when an
// argument begins with "-", is not "-" alone and names no existing file:
// a mistaken option (-v, --help with more arguments), not a file to create.
// Called after answer_help, whose usage line it names.
void refuse_mistaken_options();

// True when command-line argument I (trailing blanks aside) does not fit a
// stored argument whole: such a name is never opened, and the run ends
// with -7.
bool arg_too_long(Word I);

// Tests whether the first LENDIR characters of ARG name a directory. LDIR
// true and DIRNAM, LENDIR set from the answer file when it does; LDIR false
// and LENDIR the length of ARG otherwise.
void dirtst(const ArgText& ARG, Word& LDIR, Word& LENDIR, ArgText& DIRNAM);

}  // namespace tavren

#endif  // TAVREN_BINDING_BINDING_H_

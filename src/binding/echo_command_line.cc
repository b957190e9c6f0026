#include <algorithm>
#include <cstring>
#include <string>

#include "binding/binding.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

void print(std::string_view text) { print_line(text); }

// An argument that fills its stored form cannot be shown whole, and its
// name may have lost characters: the run stops here.
[[noreturn]] void long_name_warning(Word I) {
  const ArgText& arg = jclpnta.ARG[I - 1];
  char line[4 + kArgWidth];
  std::memset(line, ' ', 4);
  std::memcpy(line + 4, arg.data(), arg.size());
  print("");
  print("*** WARNING: FILE NAME ");
  print(std::string_view(line, sizeof line));
  print("*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
  unit_error_line(
      std::string(unit_program_name()) + ": argument " + std::to_string(I) +
      " is " +
      std::to_string(trim_right(unit_arg(static_cast<int>(I))).size()) +
      " characters long (with its input= or output= prefix, if any, it must "
      "stay under 128); work in the file's directory, or link the file "
      "there under a shorter name");
  xit("JCLPNT", -7);
}

bool stored_whole(Word I) {
  const ArgText& arg = jclpnta.ARG[I - 1];
  return text_length(arg) < kArgWidth && !arg_too_long(I);
}

}  // namespace

void echo_command_line(Word NARGS) {
  // The echo record: a 4-column mark, the reconstructed line of at most 512
  // columns, and the closing mark of a bound printed-output file. The marks
  // are not part of the line, so a line of 510 to 512 columns keeps its
  // closing mark.
  char record[4 + kLineWidth + 3];
  char* const LINE = record + 4;
  std::memset(LINE, ' ', kLineWidth);

  const std::string_view program = trim_right(unit_arg(0));
  std::size_t N = std::min<std::size_t>(program.size(), kLineWidth);
  std::memcpy(LINE, program.data(), N);

  // Every character of the reconstructed line that would fall past column
  // 512 (the "(" after a program name of 512 columns, the "," or ")" after
  // an argument ending in column 512) makes it a cut line. A long program
  // name alone is shown in its first 512 columns, without a warning: the
  // cut form is for arguments that do not fit.
  bool cut = false;
  Word I = 1;  // the first argument not yet in the line
  for (; I <= NARGS && !cut; ++I) {
    if (I == 1) {
      if (N == kLineWidth) {
        cut = true;
        break;
      }
      LINE[N++] = '(';
    }
    const ArgText& arg = jclpnta.ARG[I - 1];
    if (!stored_whole(I)) long_name_warning(I);
    const std::size_t M = text_length(arg);
    const std::size_t room = kLineWidth - N;
    std::memcpy(LINE + N, arg.data(), std::min(M, room));
    if (M >= room) {
      N = kLineWidth;
      cut = true;
    } else {
      N += M;
      LINE[N++] = I == NARGS ? ')' : ',';
    }
  }

  if (cut) {
    std::memcpy(record, "0** ", 4);
    print(std::string_view(record, 4 + kLineWidth));
    print("");
    print(
        "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED"
        " TO 512 CHARACTERS.");
    // The arguments left out of the line are still checked: a name too
    // long to store was not opened, and the run must not go on without it.
    for (Word J = I; J <= NARGS; ++J) {
      if (!stored_whole(J)) long_name_warning(J);
    }
    return;
  }

  if (jclpntr.STDOUT != kFalse) {
    std::memcpy(record, "0** ", 4);
    print(std::string_view(record, 4 + N));
  } else {
    std::memcpy(record, " ** ", 4);
    std::memcpy(LINE + N, " **", 3);
    print(std::string_view(record, 4 + N + 3));
  }
}

}  // namespace tavren

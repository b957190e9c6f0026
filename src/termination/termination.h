// Every way out of the run: xit with its status line, the plain stop, and
// the one door they and the unit layer's fatal failures go through.
#ifndef TAVREN_TERMINATION_TERMINATION_H_
#define TAVREN_TERMINATION_TERMINATION_H_

#include <array>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace tavren {

inline constexpr int kStatusLineWidth = 104;
using StatusLine = std::array<char, kStatusLineWidth>;

// The 104-column status line of xit for NAME and code N.
StatusLine status_line(std::string_view NAME, Word N);

// The process exit status xit ends with for code N: 134 for -100 to -1,
// else 0.
int xit_status(Word N);

// Prints the status line on unit 6, the "abort: " notice on standard error
// for codes -100 to -1, closes every unit and ends the process.
[[noreturn]] void xit(std::string_view NAME, const Word& N);

// The plain stop of a routine called outside its contract: the message alone
// on standard error, every unit closed, exit status 1 (a stop is never a
// success).
[[noreturn]] void plain_stop(std::string_view message);

// The one door, the unit layer's (unit_exit): closes (so flushes) every
// unit, then exits with status. When a unit cannot be flushed or closed, a
// status of 0 becomes 2, so lost output never reads as success. After a
// stop signal the process ends by that signal instead.
[[noreturn]] void end_run(int status);

// Catches SIGINT, SIGTERM and SIGHUP (unless they were ignored when the
// program started): the run is asked to stop (stop_signal), and once every
// unit is closed the process ends by that signal. A second one ends it at
// once. SIGPIPE and SIGXFSZ are ignored, so that a write into a closed pipe
// or past the file size limit fails as a write and is reported.
void catch_stop_signals();

// From now on a stop signal no longer asks the run to stop: the run ends
// as it was going to (a first signal is passed over; a second one still
// ends the process at once). A signal that came before this call is
// still in stop_signal.
void settle_stop_signals();

// The text (whole lines) that a second stop signal writes to standard
// error before it ends the process, so that a sudden end can say what it
// left half done; empty: nothing. The caller keeps text alive until it
// sets another.
void set_second_signal_note(std::string_view text);

// The printed warning of a run that a stop signal ended:
// "WARNING: RUN INTERRUPTED BY SIGTERM".
std::string interrupted_line(int sig);

// Traps invalid operations, division by zero and overflow: a trapped
// operation prints a diagnostic on standard error and ends with status 136.
void fp_trap_enable();

}  // namespace tavren

#endif  // TAVREN_TERMINATION_TERMINATION_H_

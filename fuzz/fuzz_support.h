// What every fuzz target shares: a private working directory, standard
// error kept quiet, and whole-file helpers.
//
// The program ends the run through exit() on a fatal condition, and
// libFuzzer reports any exit inside an input as a crash ("fuzz target
// exited"). That is wanted for every exit but the ones an input may
// legitimately cause, which each target keeps out before it runs.
#ifndef TAVREN_FUZZ_FUZZ_SUPPORT_H_
#define TAVREN_FUZZ_FUZZ_SUPPORT_H_

#include <string>
#include <string_view>

namespace tavren::fuzz {

// Enters a fresh temporary directory, starts the unit layer and installs a
// system-call table that drops the program's writes to standard error (the
// reader names every damaged record there; libFuzzer's own reports still
// reach it). Call once, from LLVMFuzzerInitialize.
void start(const char* program);

void write_file(const char* name, std::string_view bytes);
std::string read_file(const char* name);

// A label whose density lblchk refuses ends the run through xit: the
// program's documented end for such a file, not a finding. True when the
// labels of file the reader would reach (read through a unit of its own, in
// the same order and framing, to where the reader would stop at the latest)
// hold one.
bool refused_density_ahead(const char* file);

// Ends the process as a crash, with a reason on standard error.
[[noreturn]] void fail(const char* what);

}  // namespace tavren::fuzz

#endif  // TAVREN_FUZZ_FUZZ_SUPPORT_H_

// pkrename: relabels packed-record files in place. Afterwards a file is
// byte for byte what a copy by tavren with the same name would have
// written, or it is not modified at all.
#ifndef TAVREN_RENAMER_RENAMER_H_
#define TAVREN_RENAMER_RENAMER_H_

#include <string>
#include <string_view>

#include "machine/machine.h"

namespace tavren {

// What pkrename_file says of a file.
inline constexpr int kPkrenameRelabelled = 0;  // every pair has the name now
inline constexpr int kPkrenameLeftAlone = 2;   // refused, or a failure
inline constexpr int kPkrenameStopped = 3;     // a stop signal; not changed

// Checks the whole file at path first (framing, every label's length rule
// and density, and that a copy would differ in the name words only), then,
// unless dry_run, writes NAME (a name word, as nc4to8 builds it) into the
// name word of every pair that does not hold it yet, in the file's byte
// order, and forces the file to disk. An exclusive lock on the file is held
// from the check to the end. report is the line to show: "FILE: N pairs
// renamed to NAME", or why the file was left alone. Returns 0 when the file
// holds the name in every pair now, 2 when it was refused or left alone.
// already_named, when given, is set to whether every pair held the name
// before the run (nothing to write).
int pkrename_file(std::string_view path, Word NAME, bool dry_run,
                  std::string& report, bool* already_named = nullptr);

// The program: pkrename [--dry-run] [-q] NAME FILE... Never returns.
[[noreturn]] void pkrename();

}  // namespace tavren

#endif  // TAVREN_RENAMER_RENAMER_H_

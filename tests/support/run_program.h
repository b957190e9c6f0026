// Runs a built program as a job script would: in a given directory, with
// standard input from /dev/null, and an environment without the unit
// layer's variables unless the caller sets them.
#ifndef TAVREN_TESTS_SUPPORT_RUN_PROGRAM_H_
#define TAVREN_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <utility>
#include <vector>

namespace tavren::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs program with args (argument 0 is argv0, or the program path when
// argv0 is empty) in the current directory. env adds or replaces
// variables; F_UFMTENDIAN, FORT_CONVERT* and FORT<n> are removed first.
RunResult run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env = {},
    const std::string& argv0 = "");

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_RUN_PROGRAM_H_

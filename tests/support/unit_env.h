// The variables that choose a unit's byte order or its file: F_UFMTENDIAN,
// FORT_CONVERT* and FORT<digits>, and TAVREN_BUFFER_WORDS, which sizes the
// record buffer. A test sees only those it sets itself, so the shell that
// runs the suite cannot change what a test reads or writes.
#ifndef TAVREN_TESTS_SUPPORT_UNIT_ENV_H_
#define TAVREN_TESTS_SUPPORT_UNIT_ENV_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavren::testing {

// entry is "NAME=value" or a bare NAME.
bool is_unit_variable(std::string_view entry);

// Removes every such variable from this process's environment.
void clear_unit_variables();

// This process's environment without those variables, with env's entries
// added or put in place of the ones of the same name: what a program a test
// starts gets.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_UNIT_ENV_H_

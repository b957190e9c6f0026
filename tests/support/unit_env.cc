/*
 * Decides which environment entries count as unit variables and keeps them out of this process or
 * of a child's environment. Both functions that walk environ use the same test, is_unit_variable.
 */
#include "support/unit_env.h"

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tavren::testing {

bool is_unit_variable(std::string_view entry) {
  // Without a '=' find gives npos and the whole entry is the name.
  const std::string_view name = entry.substr(0, entry.find('='));
  if (name == "F_UFMTENDIAN" || name == "TAVREN_BUFFER_WORDS") return true;
  if (name.rfind("FORT_CONVERT", 0) == 0) return true;
  // FORT10 matches; FORT alone and FORT1A do not.
  if (name.rfind("FORT", 0) == 0 && name.size() > 4) {
    return name.find_first_not_of("0123456789", 4) == std::string_view::npos;
  }
  return false;
}

void clear_unit_variables() {
  // Names first: unsetenv changes environ under a loop that walks it.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (is_unit_variable(entry)) {
      names.emplace_back(entry.substr(0, entry.find('=')));
    }
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!is_unit_variable(*e)) env_strings.emplace_back(*e);
  }
  for (const auto& [name, value] : env) {
    // The '=' is part of the comparison, so setting FOO leaves FOOBAR alone. Of two entries in env
    // with the same name the later wins.
    std::erase_if(env_strings, [&](const std::string& s) {
      return s.compare(0, name.size() + 1, name + "=") == 0;
    });
    env_strings.push_back(name + "=" + value);
  }
  return env_strings;
}

}  // namespace tavren::testing

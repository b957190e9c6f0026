/*
 * Sorts the program's arguments into options and operands in one pass, checking each option
 * against the caller's table. The helpers share the loop index, so an option can consume the
 * following argument as its value. The first mistake stops the scan with a message in line.error,
 * and whatever was gathered before it stays in line.
 */
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

const OptionSpec* find_long(std::span<const OptionSpec> known,
                            std::string_view name) {
  for (const OptionSpec& s : known) {
    // Without the empty-name test, "--=x" would match an entry that has no long name.
    if (!s.long_name.empty() && s.long_name == name) return &s;
  }
  return nullptr;
}

const OptionSpec* find_short(std::span<const OptionSpec> known, char c) {
  for (const OptionSpec& s : known) {
    if (s.short_name != 0 && s.short_name == c) return &s;
  }
  return nullptr;
}

// A long option at argument i ("--name" or "--name=value"); a value of
// its own may take argument i + 1. False, with line.error set, for a
// mistake.
bool long_option(std::span<const OptionSpec> known, int& i, CommandLine& line) {
  const std::string_view a = unit_arg(i);
  const std::string_view body = a.substr(2);
  const std::size_t eq = body.find('=');
  const OptionSpec* s = find_long(known, body.substr(0, eq));
  if (s == nullptr) {
    line.error = "unknown option " + std::string(a.substr(0, eq + 2));
    return false;
  }
  const std::string name = "--" + std::string(s->long_name);
  std::string_view value;
  // "--name=" counts as a value given, though an empty one, so the next argument is left alone.
  if (eq != std::string_view::npos) {
    if (!s->takes_value) {
      line.error = name + " takes no value";
      return false;
    }
    value = body.substr(eq + 1);
  } else if (s->takes_value) {
    if (i == unit_arg_count()) {
      line.error = name + " needs a value";
      return false;
    }
    // Advancing the caller's index keeps the value from being scanned again; it is taken even when
    // it begins with a dash.
    value = unit_arg(++i);
  }
  line.options.push_back({s->id, value});
  return true;
}

// The letters of argument i ("-qn"). One that takes a value takes the
// rest of the argument, or argument i + 1.
bool short_options(std::span<const OptionSpec> known, int& i,
                   CommandLine& line) {
  const std::string_view a = unit_arg(i);
  for (std::size_t k = 1; k < a.size(); ++k) {
    const OptionSpec* s = find_short(known, a[k]);
    const std::string name = "-" + std::string(1, a[k]);
    if (s == nullptr) {
      line.error = "unknown option " + name;
      return false;
    }
    if (!s->takes_value) {
      line.options.push_back({s->id, {}});
      continue;
    }
    // If n takes a value and q does not, "-qn5" yields q, then n with "5"; "-qn 5" gives the same
    // result.
    if (k + 1 < a.size()) {
      line.options.push_back({s->id, a.substr(k + 1)});
    } else if (i < unit_arg_count()) {
      line.options.push_back({s->id, unit_arg(++i)});
    } else {
      line.error = name + " needs a value";
      return false;
    }
    break;
  }
  return true;
}

}  // namespace

bool split_options(std::span<const OptionSpec> known, CommandLine& line) {
  line = CommandLine();
  const int nargs = unit_arg_count();
  bool options = true;
  for (int i = 1; i <= nargs; ++i) {
    const std::string_view a = unit_arg(i);
    if (!options || a.size() < 2 || a[0] != '-') {
      // "-" alone is an operand, as everywhere.
      line.operands.push_back(a);
    } else if (a == "--") {
      // From here on even "-x" is an operand. For "a -- b" first_after_dashes is 1, the index of
      // b.
      options = false;
      line.first_after_dashes = line.operands.size();
    } else if (a[1] == '-' ? !long_option(known, i, line)
                           : !short_options(known, i, line)) {
      return false;
    }
  }
  // Without "--" the index equals the operand count, so no operand lies at or after it.
  if (options) line.first_after_dashes = line.operands.size();
  return true;
}

}  // namespace tavren

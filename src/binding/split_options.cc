/*
 * Sorts command-line arguments into options, each with its id and value, and operands, both in the
 * order given. The main loop hands its index by reference to the long or short parser, which moves
 * it on when an option's value is the next argument. The first mistake stops the parsing with
 * false and a message in the error field; what was collected before it stays in the result.
 */
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

const OptionSpec* find_long(std::span<const OptionSpec> known,
                            std::string_view name) {
  for (const OptionSpec& s : known) {
    // An empty long name marks an option without one, so the empty name in "--=x" cannot match it.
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

// A long option at args[i] ("--name" or "--name=value"); a value of its
// own may take args[i + 1]. False, with line.error set, for a mistake.
bool long_option(std::span<const std::string_view> args,
                 std::span<const OptionSpec> known, std::size_t& i,
                 CommandLine& line) {
  const std::string_view a = args[i];
  const std::string_view body = a.substr(2);
  const std::size_t eq = body.find('=');
  // Without '=' eq is npos, and substr keeps the whole body.
  const std::string_view given = body.substr(0, eq);
  const OptionSpec* s = find_long(known, given);
  if (s == nullptr) {
    line.error = "unknown option --" + std::string(given);
    return false;
  }
  const std::string name = "--" + std::string(s->long_name);
  std::string_view value;
  if (eq != std::string_view::npos) {
    if (!s->takes_value) {
      line.error = name + " takes no value";
      return false;
    }
    value = body.substr(eq + 1);
  } else if (s->takes_value) {
    if (i + 1 == args.size()) {
      line.error = name + " needs a value";
      return false;
    }
    // The next argument is taken as it stands, even "--" or another option; moving i keeps the
    // caller from reading it again.
    value = args[++i];
  }
  line.options.push_back({s->id, value});
  return true;
}

// The letters of args[i] ("-qn"). One that takes a value takes the rest
// of the argument, or args[i + 1].
bool short_options(std::span<const std::string_view> args,
                   std::span<const OptionSpec> known, std::size_t& i,
                   CommandLine& line) {
  const std::string_view a = args[i];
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
    // Where n takes a value and q none, "-qn7" gives q, then n with "7"; "-qn 7" gives the same
    // from the next argument.
    if (k + 1 < a.size()) {
      line.options.push_back({s->id, a.substr(k + 1)});
    } else if (i + 1 < args.size()) {
      line.options.push_back({s->id, args[++i]});
    } else {
      line.error = name + " needs a value";
      return false;
    }
    break;
  }
  return true;
}

}  // namespace

bool split_options(std::span<const std::string_view> args,
                   std::span<const OptionSpec> known, CommandLine& line) {
  line = CommandLine();
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!options || a.size() < 2 || a[0] != '-') {
      // "-" alone is an operand, as everywhere.
      line.operands.push_back(a);
    } else if (a == "--") {
      // Only the first "--" gets here; a later one is an operand, since options is then false.
      options = false;
      line.first_after_dashes = line.operands.size();
    } else if (a[1] == '-' ? !long_option(args, known, i, line)
                           : !short_options(args, known, i, line)) {
      return false;
    }
  }
  // Without "--" the index equals the operand count, so no operand lies after it.
  if (options) line.first_after_dashes = line.operands.size();
  return true;
}

bool split_options(std::span<const OptionSpec> known, CommandLine& line) {
  std::vector<std::string_view> args;
  for (int i = 1; i <= unit_arg_count(); ++i) args.push_back(unit_arg(i));
  return split_options(args, known, line);
}

}  // namespace tavren

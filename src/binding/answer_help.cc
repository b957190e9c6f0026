#include "binding/binding.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

std::string_view kept_usage;

}  // namespace

std::string_view usage_line() { return kept_usage; }

void answer_help(std::string_view program, std::string_view usage) {
  // The first line stays for the binding's own messages (too many
  // arguments).
  kept_usage = usage.substr(0, usage.find('\n'));
  if (unit_arg_count() != 1) return;
  const std::string_view arg = unit_arg(1);
  if (arg == "--help" || arg == "-h") give_help(program, usage, false);
  if (arg == "--version") give_help(program, usage, true);
}

}  // namespace tavren

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

#ifndef TAVREN_VERSION
#define TAVREN_VERSION "unknown"
#endif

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
  if (arg == "--help" || arg == "-h") {
    unit_must(unit_write_line(6, usage), "write", 6);
  } else if (arg == "--version") {
    std::string line(program);
    line += " ";
    line += TAVREN_VERSION;
    unit_must(unit_write_line(6, line), "write", 6);
  } else {
    return;
  }
  // Nothing was opened or created, and the card deck is untouched.
  end_run(kExitSuccess);
}

}  // namespace tavren

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

#ifndef TAVREN_VERSION
#define TAVREN_VERSION "unknown"
#endif

namespace tavren {

void give_help(std::string_view program, std::string_view usage, bool version) {
  if (version) {
    std::string line(program);
    line += " ";
    line += TAVREN_VERSION;
    unit_must(unit_write_line(6, line), "write", 6);
  } else {
    unit_must(unit_write_line(6, usage), "write", 6);
  }
  // Nothing was opened or created, and the card deck is untouched.
  end_run(kExitSuccess);
}

}  // namespace tavren

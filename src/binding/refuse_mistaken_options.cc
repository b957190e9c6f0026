/*
 * Looks through the arguments for one that begins with a dash, has more after it and names nothing
 * that exists, and hands plain_stop a message quoting it.
 */
#include <string>

#include "binding/binding.h"
#include "termination/termination.h"
#include "unitio/file_system.h"
#include "unitio/unitio.h"

namespace tavren {

void refuse_mistaken_options() {
  for (int i = 1; i <= unit_arg_count(); ++i) {
    const std::string_view a = unit_arg(i);
    // "-" alone is a stream, and a file may have any name that exists.
    if (a.size() < 2 || a[0] != '-') continue;
    if (unit_file_kind(a) != FileKind::missing) continue;
    std::string why = std::string(unit_program_name()) + ": " + std::string(a) +
                      " is no option and names no file";
    if (std::string_view usage = usage_line(); !usage.empty()) {
      // The message brings its own label, so "Usage: prog in out" is added as "; usage: prog in
      // out".
      if (usage.substr(0, 7) == "Usage: ") usage.remove_prefix(7);
      why += "; usage: " + std::string(usage);
    }
    why +=
        " (--help says more; a new file whose name begins with - is "
        "named ./" +
        std::string(a) + ")";
    plain_stop(why);
  }
}

}  // namespace tavren

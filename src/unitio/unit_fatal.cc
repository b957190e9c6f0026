#include "machine/exit_status.h"
#include "unitio/unit_table.h"

namespace tavren {

void unit_fatal(std::string_view op, Word unit, int err) {
  // unit_report marks a lost write as told, so the close of the unit does
  // not name it a second time.
  unit_report(op, unit, err);
  unit_exit(kExitUnitFailure);
}

}  // namespace tavren

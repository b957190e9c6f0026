#include "termination/termination.h"
#include "unitio/unit_table.h"

namespace tavren {

void unit_fatal(std::string_view op, Word unit, int err) {
  // unit_report marks a lost write as told, so the close of the unit does
  // not name it a second time.
  unit_report(op, unit, err);
  end_run(2);
}

}  // namespace tavren

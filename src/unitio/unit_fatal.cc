#include "termination/termination.h"
#include "unitio/unit_table.h"

namespace tavren {

void unit_fatal(std::string_view op, Word unit, int err) {
  unit_error_line(unitio_detail::failure_line(op, unit, err));
  end_run(2);
}

}  // namespace tavren

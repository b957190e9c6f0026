/*
 * Ends the run with kExitUnitFailure when one of the card deck's three work files is already
 * connected to a unit, after an error line naming both units.
 */
#include <string>

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

void refuse_work_file_units() {
  const struct {
    std::string_view name;
    Word unit;
  } files[] = {{kCardFile, 5}, {kDeckFile, 97}, {kRestFile, 98}};
  for (const auto& f : files) {
    const Word other = unit_connected_to(f.name);
    // A negative result means that no unit holds the name; 0 and up count as connected.
    if (other < 0) continue;
    unit_error_line(std::string(unit_program_name()) +
                    ": open failed on unit " + std::to_string(f.unit) + " (" +
                    std::string(f.name) +
                    "): file is already connected to another unit (unit " +
                    std::to_string(other) +
                    "); the card deck's work files cannot be named on the "
                    "command line");
    end_run(kExitUnitFailure);
  }
}

}  // namespace tavren

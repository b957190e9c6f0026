#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

void plain_stop(std::string_view message) {
  unit_error_line(message);
  // A routine called outside its contract is a failure, never a success.
  end_run(kExitProgramError);
}

}  // namespace tavren

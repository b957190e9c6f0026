#include <cstdlib>

#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

void end_run(int status) {
  // unit_close_all has named each unit that failed on standard error.
  if (unit_close_all() != 0 && status == 0) status = 2;
  std::exit(status);
}

}  // namespace tavren

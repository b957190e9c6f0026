/*
 * Ends the run by handing the status unchanged to unit_exit.
 */
#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

void end_run(int status) { unit_exit(status); }

}  // namespace tavren

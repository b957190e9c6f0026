/*
 * Turns a signal number into the warning text for an interrupted run.
 */
#include <signal.h>

#include "termination/termination.h"

namespace tavren {

std::string interrupted_line(int sig) {
  std::string line = "WARNING: RUN INTERRUPTED BY ";
  switch (sig) {
    case SIGINT:
      line += "SIGINT";
      break;
    case SIGTERM:
      line += "SIGTERM";
      break;
    case SIGHUP:
      line += "SIGHUP";
      break;
    default:
      // Without a case above, 3 reads as SIGNAL 3.
      line += "SIGNAL " + std::to_string(sig);
      break;
  }
  return line;
}

}  // namespace tavren

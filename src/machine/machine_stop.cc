#include <unistd.h>

#include <string>

#include "machine/exit_status.h"
#include "machine/machine.h"

namespace tavren {

namespace {

// Until the termination layer installs the real door: the message, and
// the end, with nothing of the program's to close.
void early_stop(std::string_view message) {
  std::string line(message);
  line += '\n';
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  ::_exit(kExitProgramError);
}

void (*installed)(std::string_view) = early_stop;

}  // namespace

void set_machine_stop(void (*stop)(std::string_view message)) {
  installed = stop ? stop : early_stop;
}

void machine_stop(std::string_view message) {
  installed(message);
  // The door never returns; should one, the run still ends as a failure.
  ::_exit(kExitProgramError);
}

}  // namespace tavren

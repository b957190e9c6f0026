#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "machine/exit_status.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

void unit_guard_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat st;
    if (sysio->fstat(fd, &st) == 0 || errno != EBADF) continue;
    // Opened for reading only: a closed standard output or error still
    // refuses every write (EBADF), as it did while closed, and a closed
    // standard input reads as empty. The lowest free descriptor is fd.
    int got = sysio->open("/dev/null", O_RDONLY, 0);
    if (got < 0) got = sysio->open("/", O_RDONLY | O_DIRECTORY, 0);
    if (got != fd) {
      // Nothing can hold the place: any file opened now would become a
      // standard stream and take the program's messages.
      if (got >= 0) sysio->close(got);
      unit_exit(kExitUnitFailure);
    }
  }
}

}  // namespace tavren

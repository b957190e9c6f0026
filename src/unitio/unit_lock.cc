#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <cstdlib>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

long unit_lock_wait_ms() {
  // Another run holds a lock only for as long as it takes to copy a card
  // set or relabel a file; one held for far longer is a stuck or hostile
  // process, and waiting for it would hang the job.
  long wait_ms = 60 * 1000L;
  const char* text = std::getenv("TAVREN_LOCK_WAIT");
  if (text && *text) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end == '\0' && seconds >= 0 && seconds <= 86400) {
      wait_ms = seconds * 1000L;
    }
  }
  return wait_ms;
}

// Polls rather than blocks, so that the wait is bounded and a stop signal
// still ends it.
int unit_lock(int fd, long wait_ms) {
  long waited_ms = 0;
  long step_ms = 1;
  for (;;) {
    if (sysio->flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    if (stop_signal != 0) return EINTR;
    if (waited_ms >= wait_ms) return EWOULDBLOCK;
    const timespec pause = {0, step_ms * 1000000L};
    ::nanosleep(&pause, nullptr);
    waited_ms += step_ms;
    if (step_ms < 50) step_ms *= 2;
  }
}

int unit_sync_directory() {
  // A directory that cannot be read (mode 0300) cannot be opened to be
  // synced: its entries reach the disk in the file system's own time.
  const int fd = sysio->open(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0);
  if (fd < 0) return errno == EACCES ? 0 : errno;
  const int err = sysio->fsync(fd) == 0 ? 0 : errno;
  sysio->close(fd);
  return err;
}

}  // namespace tavren

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

// TAVREN_LOCK_WAIT: whole seconds, 0 to a day; anything else is ignored.
void read_lock_wait() {
  const char* text = std::getenv("TAVREN_LOCK_WAIT");
  if (!text || !*text) return;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end == '\0' && seconds >= 0 && seconds <= 86400) {
    lock_wait_ms = seconds * 1000L;
  }
}

int lock(int fd) { return sysio->flock(fd, LOCK_EX) == 0 ? 0 : errno; }

}  // namespace

int unit_lock_directory(std::string_view lock_file, DirectoryLock& held) {
  read_lock_wait();
  const std::string name(unitio_detail::trim_name(lock_file));
  held.dir_fd = sysio->open(".", O_RDONLY | O_DIRECTORY, 0);
  int err = held.dir_fd < 0 ? errno : lock(held.dir_fd);
  if (err == 0) {
    // A run that cannot read the directory holds the lock file instead:
    // while one exists, it is locked too, so the two kinds of run still
    // exclude each other.
    held.file_fd = sysio->open(name.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    if (held.file_fd >= 0) err = lock(held.file_fd);
  } else if (held.dir_fd < 0 && err == EACCES) {
    // Writable and searchable but not readable (mode 0300): "." cannot be
    // opened to be locked, a file in it can.
    held.file_fd =
        sysio->open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    err = held.file_fd < 0 ? errno : lock(held.file_fd);
  }
  if (err != 0) unit_unlock(held);
  return err;
}

int unit_sync_directory(const DirectoryLock& held) {
  if (held.dir_fd < 0) return 0;
  return sysio->fsync(held.dir_fd) == 0 ? 0 : errno;
}

void unit_unlock(DirectoryLock& held) {
  for (int* fd : {&held.file_fd, &held.dir_fd}) {
    if (*fd < 0) continue;
    sysio->flock(*fd, LOCK_UN);
    sysio->close(*fd);
    *fd = -1;
  }
}

}  // namespace tavren

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_lock_directory(std::string_view dir, int& fd) {
  const std::string path(unitio_detail::trim_name(dir));
  fd = sysio->open(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  if (sysio->flock(fd, LOCK_EX) != 0) {
    const int err = errno;
    sysio->close(fd);
    fd = -1;
    return err;
  }
  return 0;
}

void unit_unlock(int fd) {
  if (fd < 0) return;
  sysio->flock(fd, LOCK_UN);
  sysio->close(fd);
}

}  // namespace tavren

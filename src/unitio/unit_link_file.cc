#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_link_file(Word unit, std::string_view name) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || u->conn.fd < 0) return kErrNotConnected;
  if (!u->conn.anonymous) return 0;
  const std::string target(unitio_detail::trim_name(name));
  // Through /proc, which any user may do; linking the descriptor itself
  // (AT_EMPTY_PATH) needs a privilege, and is the way where /proc is not
  // mounted.
  const std::string self = "/proc/self/fd/" + std::to_string(u->conn.fd);
  if (sysio->linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(),
                    AT_SYMLINK_FOLLOW) != 0 &&
      sysio->linkat(u->conn.fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) !=
          0) {
    return unitio_detail::fail(*u, errno);
  }
  u->conn.anonymous = false;
  u->conn.file = target;
  return 0;
}

}  // namespace tavren

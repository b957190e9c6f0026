#include <errno.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_chmod(Word unit, unsigned mode) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->connected || u->fd < 0) return kErrNotConnected;
  if (sysio->fchmod(u->fd, static_cast<mode_t>(mode & 07777)) != 0) {
    return unitio_detail::fail(*u, errno);
  }
  return 0;
}

}  // namespace tavren

#include <errno.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_sync(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->connected) return kErrNotConnected;
  if (const int err = u->flush()) return err;
  if (u->write_error != 0) return u->write_error;
  if (u->fd >= 0 && sysio->fsync(u->fd) != 0) {
    return unitio_detail::fail(*u, errno);
  }
  return 0;
}

}  // namespace tavren

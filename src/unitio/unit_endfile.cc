#include <errno.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_endfile(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->connected) return kErrNotConnected;
  // One cut, at pos, whatever was pending.
  if (u->denied_write == 0) u->cut_pending = false;
  if (const int err = unitio_detail::prepare_write(*u)) return err;
  if (const int err = unitio_detail::flush_buffer(*u)) return err;
  if (u->regular && sysio->ftruncate(u->fd, static_cast<off_t>(u->pos)) != 0) {
    return unitio_detail::fail(*u, errno);
  }
  return 0;
}

}  // namespace tavren

/*
 * Brings a unit's output to the disk: the buffer goes out first, since fsync covers only what the
 * kernel already has.
 */
#include <errno.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_sync(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return kErrNotConnected;
  if (const int err = u->flush()) return err;
  // A write lost earlier keeps failing the sync, even when nothing is pending now.
  if (u->failures.write_error != 0) return u->failures.write_error;
  // A FIFO not yet opened has no descriptor, hence nothing to sync.
  if (u->conn.fd >= 0 && sysio->fsync(u->conn.fd) != 0) {
    return unitio_detail::fail(*u, errno);
  }
  return 0;
}

}  // namespace tavren

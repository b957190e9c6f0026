/*
 * Flushes units on request: one unit, standard output alone, a standard stream at its end, or one
 * unit through to fsync.
 */
#include <errno.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_flush(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return 0;
  return u->flush();
}

namespace unitio_detail {

void flush_standard_output() {
  for (auto& [number, u] : units()) {
    if (u.conn.connected && u.conn.standard && u.conn.fd == 1 &&
        u.has_pending()) {
      u.flush();
    }
  }
}

int finish_standard(Unit& u) {
  int err = u.flush();
  // An earlier write error still counts after a clean flush; clearing it below keeps a second call
  // from returning it again.
  if (err == 0) err = u.failures.write_error;
  u.failures.write_error = 0;
  u.failures.write_error_reported = false;
  return err;
}

}  // namespace unitio_detail

int unit_sync(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  // Unlike unit_flush, which returns 0 here, a sync of an unconnected unit is an error.
  if (!u || !u->conn.connected) return kErrNotConnected;
  if (const int err = u->flush()) return err;
  if (u->failures.write_error != 0) return u->failures.write_error;
  if (u->conn.fd >= 0 && sysio->fsync(u->conn.fd) != 0) {
    return unitio_detail::fail(*u, errno);
  }
  return 0;
}

}  // namespace tavren

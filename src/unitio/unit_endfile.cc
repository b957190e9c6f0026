/*
 * Passes the call on to the unit; an unconnected one is an error.
 */
#include "unitio/unit_table.h"

namespace tavren {

int unit_endfile(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return kErrNotConnected;
  return u->endfile();
}

}  // namespace tavren

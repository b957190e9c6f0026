/*
 * Passes the cut on to the unit; an unconnected one returns 0.
 */
#include "unitio/unit_table.h"

namespace tavren {

int unit_cut_to_mark(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return 0;
  return u->cut_to_mark();
}

}  // namespace tavren

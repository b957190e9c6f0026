/*
 * Marks the end of a group of records on a connected unit; for an unknown or unconnected one it
 * does nothing and reports nothing.
 */
#include "unitio/unit_table.h"

namespace tavren {

void unit_mark(Word unit) {
  auto* u = unitio_detail::find_unit(unit);
  if (u && u->conn.connected) u->mark();
}

}  // namespace tavren

/*
 * Gives the records passed since the open or last rewind, 0 when unconnected.
 */
#include "unitio/unit_table.h"

namespace tavren {

Word unit_records_passed(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->counts.records : 0;
}

}  // namespace tavren

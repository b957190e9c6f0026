/*
 * Gives the records wholly in the file, leaving out those still ending in the buffer.
 */
#include "unitio/unit_table.h"

namespace tavren {

Word unit_records_written(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->counts.records_written : 0;
}

}  // namespace tavren

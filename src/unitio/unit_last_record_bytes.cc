/*
 * Reads a unit's last record size; a negative, unknown or unconnected unit gives 0.
 */
#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

std::uint64_t unit_last_record_bytes(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->counts.last_record_bytes : 0;
}

}  // namespace tavren

#include "unitio/unit_table.h"

namespace tavren {

int unit_rewind(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  // Rewinding an unconnected unit makes no connection; the first record
  // operation will.
  if (!u || !u->conn.connected) return 0;
  return u->rewind();
}

}  // namespace tavren

/*
 * Lends the caller the bytes read ahead in a small unformatted unit's buffer; whenever nothing can
 * be lent, the window comes back as constructed.
 */
#include "unitio/unit_table.h"

namespace tavren {

UnitWindow unit_read_window(Word unit) {
  UnitWindow w;
  if (unit < 0 || unit >= unitio_detail::kDirectUnits) return w;
  auto* u = unitio_detail::direct_units[unit];
  if (u && u->conn.connected && u->conn.form == Form::unformatted) {
    u->read_window(w);
  }
  return w;
}

}  // namespace tavren

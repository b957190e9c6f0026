/*
 * Asks a connected unformatted unit below kDirectUnits for its window; any other unit gets the
 * default, size 0.
 */
#include "unitio/unit_table.h"

namespace tavren {

UnitWindow unit_write_window(Word unit) {
  UnitWindow w;
  if (unit < 0 || unit >= unitio_detail::kDirectUnits) return w;
  auto* u = unitio_detail::direct_units[unit];
  if (u && u->conn.connected && u->conn.form == Form::unformatted) {
    u->write_window(w);
  }
  return w;
}

}  // namespace tavren

/*
 * Renames the file of a connected unit and keeps the unit's name in step; standard streams are
 * refused, since their names are only labels such as <stdin>.
 */
#include <errno.h>

#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_rename_file(Word unit, std::string_view to) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || u->conn.standard) return kErrNotConnected;
  const std::string target(unitio_detail::trim_name(to));
  if (sysio->rename(u->conn.file.c_str(), target.c_str()) != 0) {
    // The unit still has its old name here, so the failure is recorded under that one.
    return unitio_detail::fail(*u, errno);
  }
  u->conn.file = target;
  return 0;
}

}  // namespace tavren

/*
 * Renames a file; a unit connected to it keeps the old name on record.
 */
#include <errno.h>

#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_rename(std::string_view from, std::string_view to) {
  // Copied because a string_view need not be null-terminated.
  const std::string a(unitio_detail::trim_name(from));
  const std::string b(unitio_detail::trim_name(to));
  return sysio->rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

}  // namespace tavren

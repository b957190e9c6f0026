/*
 * Deletes a file by name, whatever unit may be connected to it.
 */
#include <errno.h>

#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_remove(std::string_view name) {
  const std::string path(unitio_detail::trim_name(name));
  if (sysio->unlink(path.c_str()) == 0) return 0;
  // A missing file counts as removed.
  return errno == ENOENT ? 0 : errno;
}

}  // namespace tavren

/*
 * Tells whether a trimmed name leads to a directory, links followed; a failed stat gives false.
 */
#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

bool unit_is_directory(std::string_view name) {
  const std::string path(unitio_detail::trim_name(name));
  struct stat st;
  return sysio->stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tavren

/*
 * Finds the unit that holds a named regular file by comparing device and inode, so another
 * spelling or a link to the same file matches too.
 */
#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

Word unit_connected_to(std::string_view name) {
  const std::string path(unitio_detail::trim_name(name));
  struct stat st;
  if (sysio->stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  for (const auto& [number, u] : unitio_detail::units()) {
    if (u.conn.connected && u.conn.regular && u.conn.dev == st.st_dev &&
        u.conn.ino == st.st_ino) {
      return number;
    }
  }
  return -1;
}

}  // namespace tavren

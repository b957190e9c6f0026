/*
 * Identifies a file by device and inode, following symbolic links; when stat fails, id is left as
 * the caller had it.
 */
#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

bool unit_file_id(std::string_view name, FileId& id) {
  const std::string path(unitio_detail::trim_name(name));
  struct stat st;
  if (sysio->stat(path.c_str(), &st) != 0) return false;
  id.dev = static_cast<unsigned long long>(st.st_dev);
  id.ino = static_cast<unsigned long long>(st.st_ino);
  id.regular = S_ISREG(st.st_mode);
  return true;
}

}  // namespace tavren

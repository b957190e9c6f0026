/*
 * Classifies a name with lstat, so a symbolic link counts as a link, whatever it points to.
 */
#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

FileKind unit_file_kind(std::string_view name, unsigned* mode) {
  const std::string path(unitio_detail::trim_name(name));
  struct stat st;
  if (sysio->lstat(path.c_str(), &st) != 0) return FileKind::missing;
  FileKind kind = FileKind::other;
  if (S_ISREG(st.st_mode)) kind = FileKind::regular;
  if (S_ISDIR(st.st_mode)) kind = FileKind::directory;
  if (S_ISLNK(st.st_mode)) {
    kind = FileKind::link;
    // Overwrites st with the link's target, so the mode stored below is the target's, and a
    // dangling link leaves *mode unset.
    if (sysio->stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return kind;
    }
  }
  if (mode && S_ISREG(st.st_mode)) *mode = st.st_mode & 07777;
  return kind;
}

}  // namespace tavren

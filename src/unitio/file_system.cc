// The smaller file-system services of file_system.h: what a name is, renames
// and removals (the identity of a file and the lock have files of their
// own).
#include <errno.h>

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

FileKind unit_file_kind(std::string_view name, unsigned* mode) {
  const std::string path(unitio_detail::trim_name(name));
  struct stat st;
  if (sysio->lstat(path.c_str(), &st) != 0) return FileKind::missing;
  FileKind kind = FileKind::other;
  if (S_ISREG(st.st_mode)) kind = FileKind::regular;
  if (S_ISDIR(st.st_mode)) kind = FileKind::directory;
  if (S_ISLNK(st.st_mode)) {
    kind = FileKind::link;
    if (sysio->stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return kind;
    }
  }
  if (mode && S_ISREG(st.st_mode)) *mode = st.st_mode & 07777;
  return kind;
}

int unit_rename(std::string_view from, std::string_view to) {
  const std::string a(unitio_detail::trim_name(from));
  const std::string b(unitio_detail::trim_name(to));
  return sysio->rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

int unit_remove(std::string_view name) {
  const std::string path(unitio_detail::trim_name(name));
  if (sysio->unlink(path.c_str()) == 0) return 0;
  return errno == ENOENT ? 0 : errno;
}

}  // namespace tavren

#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

bool is_null_device(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat null {};
  return sysio->stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == st.st_rdev;
}

void fill(const struct stat& st, FileId& id) {
  id.dev = static_cast<unsigned long long>(st.st_dev);
  id.ino = static_cast<unsigned long long>(st.st_ino);
  id.regular = S_ISREG(st.st_mode);
  id.null_device = is_null_device(st);
}

}  // namespace

bool unit_file_id(std::string_view name, FileId& id) {
  const std::string path(unitio_detail::trim_name(name));
  struct stat st;
  if (sysio->stat(path.c_str(), &st) != 0) return false;
  fill(st, id);
  return true;
}

bool unit_file_id(int fd, FileId& id) {
  struct stat st;
  if (sysio->fstat(fd, &st) != 0) return false;
  fill(st, id);
  return true;
}

}  // namespace tavren

/*
 * Fills a FileId from a file name, an open descriptor or a connected unit, so that device and
 * inode numbers can be compared across all three.
 */
#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

bool is_null_device(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  // Looked up once: every argument and stream is compared with it.
  static const struct Null {
    bool found;
    dev_t rdev;
  } null = [] {
    struct stat n {};
    const bool found = sysio->stat("/dev/null", &n) == 0 && S_ISCHR(n.st_mode);
    return Null{found, found ? n.st_rdev : dev_t{}};
  }();
  // st_rdev names the device itself, so a second node for the null device, with another inode,
  // matches too.
  return null.found && null.rdev == st.st_rdev;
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
  // stat follows symbolic links, so a link gets the identity of its target; on failure id is left
  // untouched.
  if (sysio->stat(path.c_str(), &st) != 0) return false;
  fill(st, id);
  return true;
}

bool unit_connection_id(Word unit, FileId& id) {
  const unitio_detail::Unit* u = unitio_detail::find_unit(unit);
  // Answered from the numbers kept in the connection, without a system call; a unit connected to
  // anything but a regular file gives false.
  if (!u || !u->conn.connected || !u->conn.regular) return false;
  id.dev = static_cast<unsigned long long>(u->conn.dev);
  id.ino = static_cast<unsigned long long>(u->conn.ino);
  id.regular = true;
  id.null_device = false;
  return true;
}

bool unit_file_id(int fd, FileId& id) {
  struct stat st;
  if (sysio->fstat(fd, &st) != 0) return false;
  fill(st, id);
  return true;
}

}  // namespace tavren

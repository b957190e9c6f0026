/*
 * Sets the permission bits, and on request the group, of a connected unit's open file, working on
 * the descriptor so that a renamed file is still the one changed.
 */
#include <errno.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_chmod(Word unit, unsigned mode, long long group) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || u->conn.fd < 0) return kErrNotConnected;
  if (group >= 0) {
    struct stat st;
    if (sysio->fstat(u->conn.fd, &st) != 0)
      return unitio_detail::fail(*u, errno);
    const auto want = static_cast<gid_t>(group);
    if (st.st_gid != want &&
        sysio->fchown(u->conn.fd, static_cast<uid_t>(-1), want) != 0) {
      // The file keeps a group other than the one asked for, so that group gets no access: 0664
      // becomes 0604.
      mode &= ~070u;
    }
  }
  // The mode comes after fchown, which can clear the set-ID bits.
  if (sysio->fchmod(u->conn.fd, static_cast<mode_t>(mode & 07777)) != 0) {
    return unitio_detail::fail(*u, errno);
  }
  return 0;
}

bool unit_file_mode(Word unit, unsigned& mode, long long& group) {
  if (unit < 0) return false;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || u->conn.standard || u->conn.fd < 0)
    return false;
  struct stat st;
  if (sysio->fstat(u->conn.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mode = st.st_mode & 07777;
  group = st.st_gid;
  return true;
}

}  // namespace tavren

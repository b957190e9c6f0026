#include <errno.h>
#include <unistd.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_rewind(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  // Rewinding an unconnected unit makes no connection; the first record
  // operation will.
  if (!u || !u->connected) return 0;
  // A pipe not yet used is at its start; opening it here, for reading,
  // would take the wrong end of an output.
  if (u->deferred && u->fd < 0) {
    u->records = u->records_pending = u->records_written = 0;
    unitio_detail::reset_marks(*u);
    return 0;
  }
  if (const int err = unitio_detail::prepare_read(*u)) return err;
  // Nothing taken yet: the read-ahead, if any, is the start of the file.
  if (u->pos != 0 || u->rpos != 0) {
    if (sysio->lseek(u->fd, 0, SEEK_SET) < 0) {
      return unitio_detail::fail(*u, errno);
    }
    u->rpos = u->rend = 0;
    u->pos = 0;
  }
  u->cut_pending = u->regular || u->denied_write != 0;
  u->records = 0;
  u->records_pending = 0;
  u->records_written = 0;
  unitio_detail::reset_marks(*u);
  return 0;
}

}  // namespace tavren

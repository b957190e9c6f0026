#include <errno.h>
#include <unistd.h>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_cut_to_mark(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->connected) return 0;
  // A lost write left wlen 0; anything still pending would go out after
  // the cut and end the file inside a group again.
  u->wlen = 0;
  u->records_pending = 0;
  // A unit that has not written (its own cut still pending, or refused)
  // has nothing of its own in the file to take back.
  if (!u->regular || u->fd < 0 || u->cut_pending) return 0;
  const auto end = static_cast<off_t>(u->durable_pos);
  if (sysio->ftruncate(u->fd, end) != 0) return unitio_detail::fail(*u, errno);
  if (sysio->lseek(u->fd, end, SEEK_SET) < 0) {
    return unitio_detail::fail(*u, errno);
  }
  u->rpos = u->rend = 0;
  u->pos = u->durable_pos;
  u->marks = u->marks_durable;
  u->mark_pos = u->durable_pos;
  return 0;
}

}  // namespace tavren

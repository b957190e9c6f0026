#include "unitio/unit_table.h"

namespace tavren {

void unit_mark(Word unit) {
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->connected) return;
  ++u->marks;
  u->mark_pos = u->pos;
  // Nothing pending: the group went out with a direct write.
  if (u->wlen == 0) {
    unitio_detail::marks_out(*u);
    return;
  }
  if (!u->mark_log) {
    // The smallest group (a label and an empty record) takes 80 bytes, so
    // a buffer's worth of groups fits; one that does not is only cut back
    // further than it had to be.
    u->mark_log_cap = u->cap / 64 + 16;
    u->mark_log.reset(new std::uint64_t[u->mark_log_cap]);
  }
  if (u->mark_log_len < u->mark_log_cap) {
    u->mark_log[u->mark_log_len++] = u->pos;
  }
}

}  // namespace tavren

#include "unitio/unit_table.h"

namespace tavren {

void unit_mark(Word unit) {
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->connected) return;
  ++u->marks;
  u->mark_pos = u->pos;
  // Nothing pending: the group went out with a direct write.
  if (u->wlen == 0) unitio_detail::marks_out(*u);
}

}  // namespace tavren

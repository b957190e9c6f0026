/*
 * Decides whether two units' files can share blocks, by comparing the state of both connections.
 */
#include "unitio/unit_table.h"

namespace tavren {

bool unit_shares_blocks(Word from, Word to) {
  auto* a = from < 0 ? nullptr : unitio_detail::find_unit(from);
  auto* b = to < 0 ? nullptr : unitio_detail::find_unit(to);
  if (!a || !b || !a->connected || !b->connected) return false;
  if (a->form != Form::unformatted || b->form != Form::unformatted) {
    return false;
  }
  // Shared blocks carry their bytes unconverted, so both units must swap alike.
  return a->swap == b->swap && a->dev == b->dev && a->shares_blocks() &&
         b->shares_blocks();
}

}  // namespace tavren

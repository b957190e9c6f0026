/*
 * Tells whether records can go from one unit to the other inside the kernel: both must be
 * connected and unformatted, lie on one device and find the same kind of move, share or copy.
 */
#include "unitio/unit_table.h"

namespace tavren {

bool unit_moves_in_kernel(Word from, Word to) {
  auto* a = from < 0 ? nullptr : unitio_detail::find_unit(from);
  auto* b = to < 0 ? nullptr : unitio_detail::find_unit(to);
  if (!a || !b || !a->conn.connected || !b->conn.connected) return false;
  if (a->conn.form != Form::unformatted || b->conn.form != Form::unformatted) {
    return false;
  }
  using Move = unitio_detail::Unit::KernelMove;
  const Move move = b->kernel_move();
  // Bytes moved this way are not swapped on the way, so both units must have the same swap
  // setting.
  return a->conn.swap == b->conn.swap && a->conn.dev == b->conn.dev &&
         move != Move::none && a->kernel_move() == move;
}

}  // namespace tavren

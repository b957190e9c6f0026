/*
 * Reads one line from a formatted unit, connecting it implicitly if needed.
 */
#include "unitio/unit_table.h"

namespace tavren {

Outcome unit_read_line(Word unit, char* out, std::size_t cap, std::size_t& len,
                       bool* nul) {
  // Set before the lookup, so a unit that cannot be connected still leaves both results defined.
  len = 0;
  if (nul) *nul = false;
  int err = 0;
  auto* u = unitio_detail::unit_for_io(unit, Form::formatted, false, err);
  if (!u) return Outcome::error;
  return u->read_line(out, cap, len, nul);
}

}  // namespace tavren

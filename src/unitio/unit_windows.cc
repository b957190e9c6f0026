// The windows a copy's pair runs move records through: the unit layer's
// side of copy_pair_runs, as unitio.h declares it. The lookups take the
// direct array alone; the preconditions there say why that is enough.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

namespace {

// The entry of a unit that may lend a window: small, connected,
// unformatted. nullptr otherwise.
unitio_detail::Unit* window_unit(Word unit) {
  if (unit < 0 || unit >= unitio_detail::kDirectUnits) return nullptr;
  unitio_detail::Unit* u = unitio_detail::direct_units[unit];
  if (!u || !u->conn.connected || u->conn.form != Form::unformatted) {
    return nullptr;
  }
  return u;
}

// The entry of a unit that lent a window: the unchecked lookup the
// callers' preconditions allow, asserted in a debug build.
unitio_detail::Unit& lender(Word unit) {
  assert(window_unit(unit) != nullptr &&
         "a window call on a unit that lent none");
  return *unitio_detail::direct_units[unit];
}

}  // namespace

UnitWindow unit_read_window(Word unit) {
  UnitWindow w;
  if (unitio_detail::Unit* u = window_unit(unit)) u->read_window(w);
  return w;
}

void unit_take_window(Word unit, std::size_t n, Word records,
                      std::uint64_t last_bytes) {
  lender(unit).take_window(n, records, last_bytes);
}

UnitWindow unit_write_window(Word unit) {
  UnitWindow w;
  if (unitio_detail::Unit* u = window_unit(unit)) u->write_window(w);
  return w;
}

void unit_fill_window(Word unit, std::size_t n, Word records,
                      const std::uint64_t* group_ends, std::size_t groups) {
  lender(unit).fill_window(n, records, group_ends, groups);
}

int unit_write_groups(Word unit, const char* bytes, std::size_t n,
                      Word group_records, const std::uint64_t* group_ends,
                      std::size_t groups) {
  return lender(unit).write_groups(bytes, n, group_records, group_ends, groups);
}

}  // namespace tavren

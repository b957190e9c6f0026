#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Unit;

namespace {

// Everything but a whole record already in the buffer of a small unit:
// kept out of line, so that the path of nearly every record stays short.
[[gnu::noinline]] Outcome read_record_slow(Word unit, Word* words, Word n,
                                           bool reversed) {
  int err = 0;
  Unit* u = unitio_detail::unit_for_io(unit, Form::unformatted, false, err);
  if (!u) {
    // No place in a file: the read never reached one.
    if (Unit* e = unit >= 0 ? unitio_detail::find_unit(unit) : nullptr) {
      e->failures.failed_read = {};
    }
    return Outcome::error;
  }
  return u->read_record(words, n, reversed);
}

}  // namespace

Outcome unit_read_record(Word unit, Word* words, Word n, bool reversed) {
  // A small unit, reading, and the whole record in the buffer: the one
  // check and the one copy of nearly every record.
  if (unit < 0 || unit >= unitio_detail::kDirectUnits || n <= 0 ||
      n >= (Word{1} << 28)) {
    return read_record_slow(unit, words, n, reversed);
  }
  Unit* u = unitio_detail::direct_units[unit];
  if (!u || !u->conn.connected || u->conn.form != Form::unformatted ||
      !u->reading()) {
    return read_record_slow(unit, words, n, reversed);
  }
  if (u->take_buffered_record(words, 8 * static_cast<std::uint64_t>(n),
                              u->conn.swap != reversed)) {
    return Outcome::done;
  }
  return read_record_slow(unit, words, n, reversed);
}

}  // namespace tavren

#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Unit;

namespace {

// Everything but a small record that fits the buffer of a small unit: kept
// out of line, so that the path of nearly every record stays short.
[[gnu::noinline]] int write_record_slow(Word unit, const Word* words, Word n,
                                        bool reversed) {
  int err = 0;
  Unit* u = unitio_detail::unit_for_io(unit, Form::unformatted, true, err);
  if (!u) return err;
  return u->write_record(words, n, reversed);
}

}  // namespace

int unit_write_record(Word unit, const Word* words, Word n, bool reversed) {
  // A small unit, writing already, and the record fitting the room left:
  // the one check and the one copy of nearly every record.
  if (unit < 0 || unit >= unitio_detail::kDirectUnits || n <= 0 ||
      n >= (Word{1} << 28)) {
    return write_record_slow(unit, words, n, reversed);
  }
  Unit* u = unitio_detail::direct_units[unit];
  if (!u || !u->conn.connected || u->conn.form != Form::unformatted ||
      u->prepare_write() != 0) {
    return write_record_slow(unit, words, n, reversed);
  }
  if (u->put_buffered_record(words, 8 * static_cast<std::uint64_t>(n),
                             u->conn.swap != reversed)) {
    return 0;
  }
  return write_record_slow(unit, words, n, reversed);
}

}  // namespace tavren

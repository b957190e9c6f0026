/*
 * Passes the next record of an unformatted unit without reading its data and gives the caller its
 * place in the file; false leaves the unit where it was.
 */
#include "unitio/unit_table.h"

namespace tavren {

bool unit_pass_record_unread(Word unit, Word words, RecordSpan& span) {
  // The largest count let through, 2^28 - 1 words, makes 2147483640 bytes, which a positive 32-bit
  // length field still holds.
  if (words <= 0 || words >= (Word{1} << 28)) return false;
  auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || u->conn.form != Form::unformatted)
    return false;
  return u->pass_record_unread(8 * static_cast<std::uint64_t>(words),
                               span.offset, span.bytes);
}

}  // namespace tavren

/*
 * Checks that both units are connected, then has the output unit write the record from the input's
 * descriptor and span.
 */
#include <algorithm>

#include "unitio/unit_table.h"

namespace tavren {

int unit_write_record_from(Word unit, Word from, const RecordSpan& span,
                           Word words) {
  auto* in = from < 0 ? nullptr : unitio_detail::find_unit(from);
  auto* out = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  if (!in || !in->conn.connected || !out || !out->conn.connected ||
      out->conn.form != Form::unformatted) {
    return kErrBadUnit;
  }
  // Never reaches past the span: 5 words of a 24-byte span give min(40, 24) = 24.
  const std::uint64_t bytes =
      words > 0 ? std::min(8 * static_cast<std::uint64_t>(words), span.bytes)
                : 0;
  return out->write_record_from(in->conn.fd, span.offset, bytes);
}

}  // namespace tavren

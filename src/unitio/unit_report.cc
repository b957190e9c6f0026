#include <cstdint>
#include <string>

#include "machine/byteswap.h"

#include "unitio/unit_table.h"

namespace tavren {

namespace {

// A first record whose length field reads as a label's 64 bytes in the
// other byte order is no damage: the unit has the wrong order.
std::string byte_order_hint(Word unit) {
  const auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->have_first_length) return {};
  const std::uint32_t raw = u->first_length_raw;
  const std::uint32_t other = u->swap ? raw : bswap32(raw);
  if (other != 64) return {};
  const std::string n = std::to_string(unit);
  const bool file_big = kHostLittleEndian != u->swap;
  if (file_big) {
    return "; the file looks big-endian: try F_UFMTENDIAN=big:" + n +
           " or FORT_CONVERT" + n + "=BIG_ENDIAN";
  }
  return "; the file looks little-endian: try FORT_CONVERT" + n +
         "=LITTLE_ENDIAN, or leave unit " + n + " out of F_UFMTENDIAN";
}

}  // namespace

void unit_report(std::string_view op, Word unit, int err) {
  unit_error_line(unitio_detail::failure_line(op, unit, err));
  auto* u = unit >= 0 ? unitio_detail::find_unit(unit) : nullptr;
  if (u && u->write_error != 0 && u->write_error == err) {
    u->write_error_reported = true;
  }
}

void unit_report_read(Word unit) {
  // A read cut short by a stop signal found nothing wrong with the file.
  if (unit_interrupted(unit)) return;
  std::string line =
      unitio_detail::failure_line("read", unit, unit_last_error(unit));
  // Where the damage is, so that a user can find it in the file.
  if (const RecordPlace place = unit_failed_record(unit); place.record > 0) {
    line += " at record " + std::to_string(place.record) + ", byte offset " +
            std::to_string(place.offset);
    if (place.record == 1) line += byte_order_hint(unit);
  }
  unit_error_line(line);
}

}  // namespace tavren

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string>

#include "machine/byteswap.h"
#include "machine/exit_status.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

// A first record whose length field reads as a label's 64 bytes in the
// other byte order is no damage: the unit has the wrong order.
std::string byte_order_hint(Word unit) {
  const auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->failures.have_first_length) return {};
  const std::uint32_t raw = u->failures.first_length_raw;
  const std::uint32_t other = u->conn.swap ? raw : bswap32(raw);
  if (other != 64) return {};
  const std::string n = std::to_string(unit);
  const bool file_big = kHostLittleEndian != u->conn.swap;
  // The setting that keeps the order comes first: one that names this
  // unit alone reads the file, but a copy then goes out in host order.
  if (file_big) {
    return "; the file looks big-endian: try F_UFMTENDIAN=big, which reads "
           "and writes every unit big-endian (F_UFMTENDIAN=big:" +
           n + " or FORT_CONVERT" + n + "=BIG_ENDIAN sets unit " + n +
           " alone: a copy then comes out little-endian)";
  }
  return "; the file looks little-endian: try FORT_CONVERT" + n +
         "=LITTLE_ENDIAN, or leave unit " + n + " out of F_UFMTENDIAN";
}

std::string bytes_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The likeliest mistake behind a record whose two length fields disagree,
// found from the bytes around it; empty when none fits.
std::string unit_framing_mistake(const unitio_detail::Unit& u) {
  struct stat st;
  if (!u.conn.regular || sysio->fstat(u.conn.fd, &st) != 0) return {};
  const auto& f = u.failures.framing;
  return framing_mistake(u.conn.fd, static_cast<std::uint64_t>(st.st_size),
                         u.conn.swap, f.lead_at, f.trail);
}

// Both length fields of a record whose framing failed, with their
// offsets, and the likeliest cause where the bytes show one.
std::string framing_text(Word unit, int err) {
  const auto* u = unitio_detail::find_unit(unit);
  if (!u || (err != kErrBadFraming && err != kErrTruncatedRecord)) return {};
  const auto& f = u->failures.framing;
  const RecordPlace place = u->failures.failed_read;
  std::string text = ": its leading length field";
  const bool part = static_cast<std::uint64_t>(place.offset) != f.lead_at;
  if (part) {
    text = ": the leading length field of its subrecord at byte offset " +
           std::to_string(f.lead_at);
  }
  if (f.lead == std::numeric_limits<std::int32_t>::min()) {
    return text + " holds -2147483648, which no record length is";
  }
  const std::int64_t len = f.lead < 0 ? -f.lead : f.lead;
  text += " says " + bytes_text(len);
  if (f.continuation_lost) {
    return text +
           " and another subrecord to follow (a negative count), but the file "
           "ends there";
  }
  if (static_cast<std::int64_t>(f.data_held) < len) {
    return text + ", and the file ends " +
           bytes_text(len - static_cast<std::int64_t>(f.data_held)) +
           " short of them";
  }
  if (f.trail_bytes < 4) {
    return text + ", and the file ends after them with " +
           std::to_string(f.trail_bytes) +
           " of the 4 bytes of its trailing length field";
  }
  text += ", the trailing one (at byte offset " + std::to_string(f.trail_at) +
          ") says " + std::to_string(f.trail);
  // A subrecord after the first ends with its count negated.
  if (part && f.trail == len) {
    return text + ", where a subrecord that continues a record ends with " +
           std::to_string(-len);
  }
  return text + unit_framing_mistake(*u);
}

// The two sizes of a record shorter than the words asked for, in words
// (and bytes left over): ": it holds 4 words where 8 were asked for".
std::string short_record_sizes(Word unit, std::string_view half_hint) {
  const auto* u = unitio_detail::find_unit(unit);
  if (!u || u->failures.short_record_wanted == 0) return {};
  const std::uint64_t held = u->counts.last_record_bytes;
  const std::uint64_t wanted = u->failures.short_record_wanted;
  std::string text = ": it holds ";
  if (held >= 8)
    text += std::to_string(held / 8) + (held < 16 ? " word" : " words");
  if (held >= 8 && held % 8 != 0) text += " and ";
  if (held % 8 != 0 || held == 0) {
    text += std::to_string(held % 8) + (held % 8 == 1 ? " byte" : " bytes");
  }
  text += " where " + std::to_string(wanted / 8) +
          (held % 8 != 0 || held == 0 ? " words" : "") + " were asked for";
  // float32 values where 8-byte words are read: the commonest cause.
  if (2 * held == wanted) {
    text += "; ";
    text += kHalfRecordText;
    if (!half_hint.empty()) {
      text += "; ";
      text += half_hint;
    }
  }
  return text;
}

}  // namespace

void unit_report(std::string_view op, Word unit, int err) {
  unit_error_line(unitio_detail::failure_line(op, unit, err));
  auto* u = unit >= 0 ? unitio_detail::find_unit(unit) : nullptr;
  if (u && u->failures.write_error != 0 && u->failures.write_error == err) {
    u->failures.write_error_reported = true;
  }
}

void unit_report_read(Word unit, std::string_view hint,
                      std::string_view half_hint) {
  // A read cut short by a stop signal found nothing wrong with the file.
  if (unit_interrupted(unit)) return;
  std::string line =
      unitio_detail::failure_line("read", unit, unit_last_error(unit));
  // Where the damage is, so that a user can find it in the file.
  if (const RecordPlace place = unit_failed_record(unit); place.record > 0) {
    line += " at record " + std::to_string(place.record) + ", byte offset " +
            std::to_string(place.offset);
    // A file in the other byte order has lengths that say nothing useful.
    const std::string order = place.record == 1 ? byte_order_hint(unit) : "";
    line += order.empty() ? framing_text(unit, unit_last_error(unit)) : order;
    if (unit_last_error(unit) == kErrShortRecord) {
      line += short_record_sizes(unit, half_hint);
    }
  }
  if (!hint.empty()) line += "; " + std::string(hint);
  unit_error_line(line);
}

void unit_fatal(std::string_view op, Word unit, int err) {
  // unit_report marks a lost write as told, so the close of the unit does
  // not name it a second time.
  unit_report(op, unit, err);
  unit_exit(kExitUnitFailure);
}

}  // namespace tavren

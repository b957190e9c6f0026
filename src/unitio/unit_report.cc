#include <string>

#include "unitio/unit_table.h"

namespace tavren {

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
  }
  unit_error_line(line);
}

}  // namespace tavren

#include <string>

#include "unitio/unit_table.h"

namespace tavren {
namespace unitio_detail {

std::string failure_line(std::string_view op, Word unit, int err) {
  // The file of the failure: for a failed open that is the file asked for,
  // not the connection the unit kept.
  std::string_view file = unit_file(unit);
  std::string_view detail;
  if (const auto* u = unit >= 0 ? find_unit(unit) : nullptr;
      u && u->failures.last_error == err && !u->failures.error_file.empty()) {
    file = u->failures.error_file;
    detail = u->failures.error_detail;
  }
  std::string line(program_name());
  line += ": ";
  line += op;
  line += " failed on unit " + std::to_string(unit) + " (";
  line += file;
  line += "): ";
  line += unit_error_text(err);
  if (!detail.empty()) {
    line += ": ";
    line += detail;
  }
  return line;
}

}  // namespace unitio_detail
}  // namespace tavren

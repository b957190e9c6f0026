/*
 * Lays out the expected final line by hand, piece by piece in column order, with the sign of the
 * code choosing the fill character.
 */
#include "support/expected_status_line.h"

namespace tavren::testing {

std::string expected_status_line(std::string_view name, std::int64_t code) {
  const std::string fill(8, code >= 0 ? '-' : '*');
  std::string field(name.substr(0, 8));
  field.resize(8, ' ');
  std::string number = std::to_string(code);
  // The minus sign takes a column: -1234567 fits, -12345678 becomes asterisks.
  number = number.size() > 8 ? std::string(8, '*')
                             : std::string(8 - number.size(), ' ') + number;
  std::string line = "0" + fill + "  END  " + field;
  for (int i = 0; i < 9; ++i) line += fill;
  return line + number + "\n";
}

}  // namespace tavren::testing

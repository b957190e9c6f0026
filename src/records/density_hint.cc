#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "records/pair_format.h"

namespace tavren::pair_format {

std::string density_hint(Word density) {
  if (std::string order = density_order_hint(density); !order.empty()) {
    return order;
  }
  if (density_allowed(density)) return "";
  // A label built as an array of reals (numpy's default float64) holds
  // each number's bits, far outside the densities.
  const double real = std::bit_cast<double>(density);
  if (!std::isfinite(real) || real != std::trunc(real) ||
      real < static_cast<double>(kDensityMin) ||
      real > static_cast<double>(kDensityMax)) {
    return "";
  }
  return "as an 8-byte real it reads " +
         std::to_string(static_cast<Word>(real)) +
         ", so the label's words look written as reals; " +
         std::string(kLabelWordsFix);
}

}  // namespace tavren::pair_format

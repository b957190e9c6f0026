#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

void unit_take_window(Word unit, std::size_t n, Word records,
                      std::uint64_t last_bytes) {
  // Only a unit that lent a window gets here.
  unitio_detail::direct_units[unit]->take_window(n, records, last_bytes);
}

}  // namespace tavren

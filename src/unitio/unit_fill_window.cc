#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

void unit_fill_window(Word unit, std::size_t n, Word records,
                      const std::uint64_t* group_ends, std::size_t groups) {
  // Only a unit that lent a window gets here.
  unitio_detail::direct_units[unit]->fill_window(n, records, group_ends,
                                                 groups);
}

}  // namespace tavren

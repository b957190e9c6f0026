#include <cstdint>

#include "unitio/unit_table.h"

namespace tavren {

int unit_write_groups(Word unit, const char* bytes, std::size_t n,
                      Word group_records, const std::uint64_t* group_ends,
                      std::size_t groups) {
  // Only a unit that lent a write window gets here.
  return unitio_detail::direct_units[unit]->write_groups(
      bytes, n, group_records, group_ends, groups);
}

}  // namespace tavren

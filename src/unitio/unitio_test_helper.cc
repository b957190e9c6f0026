/*
 * Puts the unit layer back to its defaults and lets tests override its tuning or look into a
 * connected unit. The overrides are static values shared by the whole process, so each lasts until
 * it is set again or reset() runs.
 */
#include "unitio/unitio_test_helper.h"

#include <algorithm>
#include <bit>

#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Tuning;

void UnitioTestPeer::reset() {
  for (auto& [number, u] : unitio_detail::units()) {
    if (!u.conn.connected) continue;
    // Standard units are flushed but not disconnected; this comes before the table itself is
    // reset.
    if (u.conn.standard) {
      u.flush();
    } else {
      u.disconnect();
    }
  }
  unitio_detail::reset_table();
  unitio_detail::forget_ufmtendian();
  Tuning::buffer_bytes_ = Tuning::kDefaultBufferBytes;
  Tuning::max_subrecord_bytes_ = Tuning::kDefaultMaxSubrecordBytes;
  Tuning::write_block_bytes_ = Tuning::kDefaultWriteBlockBytes;
  Tuning::whole_writes_in_memory_ = false;
}

void UnitioTestPeer::set_whole_writes_in_memory(bool whole) {
  Tuning::whole_writes_in_memory_ = whole;
}

void UnitioTestPeer::set_max_subrecord_bytes(std::uint64_t bytes) {
  // Capped at the default before rounding: 30 gives 24, while 5 rounds to 0 and is raised to 8.
  Tuning::max_subrecord_bytes_ = std::max<std::uint64_t>(
      8, std::min(bytes, Tuning::kDefaultMaxSubrecordBytes) / 8 * 8);
}

void UnitioTestPeer::set_buffer_bytes(std::size_t bytes) {
  Tuning::buffer_bytes_ = std::max<std::size_t>(16, bytes);
}

void UnitioTestPeer::set_write_block_bytes(std::size_t bytes) {
  std::size_t block = 0;
  // 5000 becomes 4096.
  if (bytes > 0) block = std::bit_floor(bytes);
  Tuning::write_block_bytes_ = block;
}

bool UnitioTestPeer::swaps(Word unit) {
  const auto* u = unit >= 0 ? unitio_detail::find_unit(unit) : nullptr;
  return u && u->conn.connected && u->conn.swap;
}

int UnitioTestPeer::descriptor(Word unit) {
  // A negative number skips the lookup and ends as -1, like an unknown or unconnected unit.
  const auto* u = unit >= 0 ? unitio_detail::find_unit(unit) : nullptr;
  return u && u->conn.connected ? u->conn.fd : -1;
}

}  // namespace tavren

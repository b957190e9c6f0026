/*
 * Tells the host's byte order from how an integer lies in memory.
 */
#include <cstdint>
#include <cstring>

#include "machine/machine.h"

namespace tavren {

Word lendian() {
  // All four bytes differ, so index 2 decides: 2 on little-endian, 3 on big-endian.
  const std::uint32_t probe = 0x01020304;  // 16909060
  unsigned char bytes[sizeof probe];
  std::memcpy(bytes, &probe, sizeof probe);
  // Little-endian memory reads 04 03 02 01, big-endian 01 02 03 04.
  return truth(bytes[2] == 2);
}

}  // namespace tavren

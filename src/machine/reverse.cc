#include <cstdint>

#include "machine/byteswap.h"
#include "machine/machine.h"

namespace tavren {

void reverse(Word& IX, const Word& NBYTES) {
  const auto x = static_cast<std::uint64_t>(IX);
  if (NBYTES == 4) {
    // Only the low half is reversed; the high half of the result is 0.
    IX = static_cast<Word>(bswap32(static_cast<std::uint32_t>(x)));
  } else if (NBYTES == 8) {
    IX = static_cast<Word>(bswap64(x));
  } else {
    machine_stop("REVERSE CALLED WITH INVALID NBYTES");
  }
}

}  // namespace tavren

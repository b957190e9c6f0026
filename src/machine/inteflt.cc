#include <cstring>

#include "machine/machine.h"

namespace tavren {

namespace {
// Kept for the whole run, zero bytes at start; every call rewrites both.
double scratch_a = 0.0;
double scratch_b = 0.0;
}  // namespace

Word inteflt(const Word& /*IDUMMY*/) {
  scratch_a = 1.4142135623730951;
  constexpr std::size_t kCopied =
      sizeof(Word) < sizeof(double) ? sizeof(Word) : sizeof(double);
  std::memcpy(&scratch_b, &scratch_a, kCopied);
  return scratch_a == scratch_b ? 1 : 2;
}

}  // namespace tavren

#include <cstring>

#include "machine/machine.h"

namespace tavren {

Word me32o64(const Word& /*IDUMMY*/) {
  // Copy a float's bytes through an integer word: a narrower integer word
  // leaves B's high bytes at zero, and the floats then differ.
  const double A = 1.4142135623730951;
  double B = 0.0;
  constexpr std::size_t kCopied =
      sizeof(Word) < sizeof(double) ? sizeof(Word) : sizeof(double);
  std::memcpy(&B, &A, kCopied);
  return A == B ? 1 : 2;
}

}  // namespace tavren

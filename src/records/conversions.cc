#include <cstddef>
#include <utility>

#include "machine/byteswap.h"
#include "records/records.h"

namespace tavren {

// Row: label word 1 to 8; column: MACHINE 1 or 2. On a host with 4-byte
// words each label word takes a pair of them: a name word the first (its
// characters), an integer the second.
const Word JBUFPT[8][2] = {{0, 0}, {1, 3},  {2, 4},  {3, 7},
                           {4, 9}, {5, 11}, {6, 13}, {7, 15}};

void reverse_words(Word* words, Word n, Word nbytes) {
  if (n <= 0) return;
  if (nbytes == 8) {
    swap_words(words, static_cast<std::size_t>(n));
    return;
  }
  for (Word i = 0; i < n; ++i) reverse(words[i], nbytes);
}

void exchange_pairs(Word* words, Word n, Word pairs) {
  // Never beyond the n words the caller holds, whatever pairs asks for.
  if (pairs > n / 2) pairs = n / 2;
  for (Word p = 0; p < pairs; ++p) std::swap(words[2 * p], words[2 * p + 1]);
}

}  // namespace tavren

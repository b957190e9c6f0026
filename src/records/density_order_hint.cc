#include <cstdint>
#include <string>

#include "machine/byteswap.h"
#include "records/pair_format.h"

namespace tavren::pair_format {

std::string density_order_hint(Word density) {
  // Length fields in one byte order and the words in the other: no
  // byte-order setting reads such a file, since a unit swaps both.
  const auto swapped =
      static_cast<Word>(bswap64(static_cast<std::uint64_t>(density)));
  if (density_allowed(density) || !density_allowed(swapped)) return "";
  return "byte-reversed it reads " + std::to_string(swapped) +
         ", so the label's words are in the other byte order from the "
         "file's length fields, which no byte-order setting reads (was "
         "the file written with the two in different orders?)";
}

}  // namespace tavren::pair_format

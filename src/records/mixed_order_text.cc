#include <cstdint>
#include <string>

#include "machine/byteswap.h"
#include "records/records.h"

namespace tavren {

namespace {

// A dimension a grid may have, against one that is a small number with
// its bytes the other way round.
bool plausible(Word v) { return v >= 0 && v <= 2147483647; }

Word swapped(Word v) {
  return static_cast<Word>(bswap64(static_cast<std::uint64_t>(v)));
}

}  // namespace

std::string mixed_order_text(const Word* IBUF) {
  // Only a density that reads the same either way (0, -1) lets such a label
  // get past the length rule's check; any other would be refused first.
  if (swapped(IBUF[7]) != IBUF[7] ||
      (plausible(IBUF[4]) && plausible(IBUF[5])) ||
      !plausible(swapped(IBUF[4])) || !plausible(swapped(IBUF[5]))) {
    return "";
  }
  return "byte-reversed its dimensions read " +
         std::to_string(swapped(IBUF[4])) + " x " +
         std::to_string(swapped(IBUF[5])) +
         ", so the label's words are in the other byte order from the "
         "file's length fields, which no byte-order setting reads";
}

}  // namespace tavren

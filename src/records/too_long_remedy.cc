/*
 * Picks the advice for a pair that overflows the buffer: byte-order mismatch first, then a larger
 * setting.
 */
#include <string>

#include "records/pair_format.h"
#include "records/records.h"

namespace tavren::pair_format {

std::string too_long_remedy(const Word* IBUF) {
  if (std::string mixed = mixed_order_text(IBUF); !mixed.empty()) {
    return mixed;
  }
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, IBUF);
  // LEN counts the label's 8 words, as the setting does, so it is quoted unchanged.
  if (LEN <= ibuf_words_max()) {
    return std::string(kBufferWordsVariable) + "=" + std::to_string(LEN) +
           " or more makes room for it";
  }
  return "its label asks for more than this machine's memory holds";
}

}  // namespace tavren::pair_format

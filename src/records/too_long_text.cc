/*
 * Recomputes the pair's length from its label to pick one of three explanations.
 */
#include <string>

#include "records/records.h"

namespace tavren {

std::string too_long_text(const Word* IBUF) {
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, IBUF);
  // Less the 8 label words: 65351 gives 65343.
  std::string text = "a data record too long for the buffer (more than " +
                     std::to_string(ibuf_words() - 8) + " words; ";
  // Tested first, since a LEN computed from byte-reversed dimensions would suggest a meaningless
  // buffer size.
  if (const std::string mixed = mixed_order_text(IBUF); !mixed.empty()) {
    text += mixed;
  } else if (LEN <= ibuf_words_max()) {
    text += std::string(kBufferWordsVariable) + "=" + std::to_string(LEN) +
            " or more makes room for it";
  } else {
    text += "its label asks for more than this machine's memory holds";
  }
  return text + ")";
}

}  // namespace tavren

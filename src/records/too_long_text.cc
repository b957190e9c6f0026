/*
 * Words the complaint about an oversized data record, remedy included.
 */
#include <string>

#include "records/pair_format.h"
#include "records/records.h"

namespace tavren {

std::string too_long_text(const Word* IBUF) {
  // Less the label's 8 words: the default 65351 reads as 65343.
  return "a data record too long for the buffer (more than " +
         std::to_string(ibuf_words() - 8) + " words; " +
         pair_format::too_long_remedy(IBUF) + ")";
}

}  // namespace tavren

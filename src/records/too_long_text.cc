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

std::string too_long_text(const Word* IBUF) {
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, IBUF);
  std::string text = "a data record too long for the buffer (more than " +
                     std::to_string(ibuf_words() - 8) + " words";
  // Length fields in one byte order and words in the other: the
  // dimensions read as huge numbers that are small ones byte-reversed.
  if ((!plausible(IBUF[4]) || !plausible(IBUF[5])) &&
      plausible(swapped(IBUF[4])) && plausible(swapped(IBUF[5]))) {
    return text + "; byte-reversed its dimensions read " +
           std::to_string(swapped(IBUF[4])) + " x " +
           std::to_string(swapped(IBUF[5])) +
           ", so the label's words are in the other byte order from the "
           "file's length fields, which no byte-order setting reads)";
  }
  if (LEN <= ibuf_words_max()) {
    text += "; " + std::string(kBufferWordsVariable) + "=" +
            std::to_string(LEN) + " or more makes room for it";
  } else {
    text += "; its label asks for more than this machine's memory holds";
  }
  return text + ")";
}

}  // namespace tavren

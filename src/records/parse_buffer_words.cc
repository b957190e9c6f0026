#include <string>
#include <string_view>

#include "records/records.h"

namespace tavren {

std::string parse_buffer_words(std::string_view text, Word MAX_WORDS,
                               Word& WORDS) {
  const std::string range = "; give a whole number of words from " +
                            std::to_string(kIbufWords) + " (the default) to " +
                            std::to_string(MAX_WORDS) +
                            " (what this machine's memory holds)";
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
    return "is not a number of words" + range;
  }
  // Stopping at the first digit past the maximum keeps the sum inside the
  // word, however many digits follow.
  Word value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
    if (value > MAX_WORDS) return "is too large" + range;
  }
  if (value < kIbufWords) return "is less than the default" + range;
  WORDS = value;
  return "";
}

}  // namespace tavren

/*
 * Words the message about pairs that hold more data than their labels need, detailing the first
 * such pair and counting them all.
 */
#include <string>
#include <string_view>

#include "records/records.h"

namespace tavren {

std::string longer_data_text(const LongerData& longer, std::string_view file,
                             std::string_view what) {
  const std::string needed = std::to_string(longer.first_needed);
  std::string text = "pair " + std::to_string(longer.first_pair) + " of " +
                     std::string(file) + " holds " +
                     std::to_string(longer.first_bytes) +
                     " bytes of data where its label needs " + needed + "; " +
                     std::string(what) + " the first " + needed + " (" +
                     std::to_string(longer.pairs) +
                     (longer.pairs == 1 ? " pair" : " pairs") + " like this)";
  // A lower-case "spec" misses the length rule's doubling for that kind, so the label asks for too
  // little data; the hint names such a cause.
  if (const std::string hint = kind_word_hint(longer.first_kind);
      !hint.empty()) {
    text += "; " + hint;
  }
  return text;
}

}  // namespace tavren

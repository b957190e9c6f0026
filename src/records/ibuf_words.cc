/*
 * Settles how many words a record buffer gets: the environment's setting if there is one,
 * otherwise the default, with a rejected setting ending the run.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/records.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

Word read_setting() {
  const char* text = std::getenv(kBufferWordsVariable.data());
  if (text == nullptr || *text == '\0') return kIbufWords;
  Word words = 0;
  const std::string why = parse_buffer_words(text, ibuf_words_max(), words);
  if (!why.empty()) {
    plain_stop(std::string(unit_program_name()) + ": " +
               std::string(kBufferWordsVariable) + "=\"" + text + "\" " + why +
               "; nothing was opened");
  }
  return words;
}

}  // namespace

Word ibuf_words() {
  // Initialized on the first call only, so later changes to the environment have no effect.
  static const Word words = read_setting();
  return words;
}

}  // namespace tavren

/*
 * Feeds parse_buffer_words a table of texts and checks its two results together: the returned
 * reason, empty on success, and the word count stored through the last argument. Both limits are
 * themselves accepted, and a malformed text is refused for its form even when its digits would be
 * in range.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/records.h"

namespace tavren {
namespace {

TEST(ParseBufferWordsTest, TakesWholeNumbersFromTheDefaultToTheMaximum) {
  // Must agree with the 2000000 spelled out in the expected message below.
  constexpr Word kMax = 2000000;
  const struct {
    const char* text;
    Word words;          // when taken
    const char* reason;  // how the refusal begins, or "" when taken
  } cases[] = {
      {"65351", 65351, ""},
      {"1038248", 1038248, ""},
      {"0001038248", 1038248, ""},
      {"2000000", 2000000, ""},
      {"2000001", 0, "is too large"},
      // So many digits that the value cannot be formed in a word.
      {"99999999999999999999999999", 0, "is too large"},
      {"65350", 0, "is less than the default"},
      {"0", 0, "is less than the default"},
      {"", 0, "is not a number of words"},
      {"-70000", 0, "is not a number of words"},
      {"+70000", 0, "is not a number of words"},
      {" 70000", 0, "is not a number of words"},
      {"70000 ", 0, "is not a number of words"},
      {"1e6", 0, "is not a number of words"},
      {"0x100000", 0, "is not a number of words"},
      {"1,038,248", 0, "is not a number of words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -7, so a store made during a refusal would show.
    Word words = -7;
    const std::string why = parse_buffer_words(c.text, kMax, words);
    // An empty reason marks a row whose text is accepted.
    if (*c.reason == '\0') {
      EXPECT_EQ(why, "");
      EXPECT_EQ(words, c.words);
    } else {
      EXPECT_EQ(why, std::string(c.reason) +
                         "; give a whole number of words from 65351 (the "
                         "default) to 2000000 (what this machine's memory "
                         "holds)");
      EXPECT_EQ(words, -7) << "a refused value must not be taken";
    }
  }
}

}  // namespace
}  // namespace tavren

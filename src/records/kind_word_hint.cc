#include <cstring>
#include <string>
#include <string_view>

#include "records/records.h"

namespace tavren {

namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Whether the four characters and the four bytes after them spell a kind
// of the length rule in any case, padded with blanks or NUL bytes; how
// says what differs from the kind's own name word (empty: nothing).
bool spells_kind(const char* chars, const char* pad, std::string& how) {
  std::string up(chars, 4);
  for (char& c : up) c = upper(c);
  if (up != "SPEC" && up != "FOUR" && up != "LABL" && up != "CHAR") {
    return false;
  }
  bool nul = false;
  for (int i = 0; i < 4; ++i) {
    if (pad[i] == '\0') {
      nul = true;
    } else if (pad[i] != ' ') {
      return false;
    }
  }
  const bool lower = up != std::string_view(chars, 4);
  how = lower && nul ? "in lower case, padded with NUL bytes"
        : lower      ? "in lower case"
        : nul        ? "padded with NUL bytes"
                     : "";
  return true;
}

}  // namespace

std::string kind_word_hint(Word kind) {
  char bytes[8];
  std::memcpy(bytes, &kind, sizeof bytes);
  std::string how;
  if (spells_kind(bytes, bytes + 4, how)) {
    if (how.empty()) return "";
    return "the kind word reads \"" + std::string(bytes, 4) + "\" " + how +
           ": kinds are blank-padded upper case";
  }
  // Text written as raw bytes into a little-endian file comes back with
  // its bytes the other way round.
  char reversed[8];
  for (int i = 0; i < 8; ++i) reversed[i] = bytes[7 - i];
  if (spells_kind(reversed, reversed + 4, how)) {
    const std::string text = "the kind word reads \"" +
                             std::string(reversed, 4) + "\" byte-reversed";
    const std::string order =
        "a little-endian file holds the eight bytes of a name in reverse order";
    if (how.empty()) return text + ": " + order;
    return text + " and " + how + ": kinds are blank-padded upper case, and " +
           order;
  }
  return "";
}

}  // namespace tavren

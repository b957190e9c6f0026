#include "unitio/fields.h"

#include <charconv>
#include <cstring>

namespace tavren {

void put_int(char* field, std::size_t width, Word value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<std::size_t>(end - digits);
  if (ec != std::errc() || n > width) {
    std::memset(field, '*', width);
    return;
  }
  std::memset(field, ' ', width - n);
  std::memcpy(field + (width - n), digits, n);
}

void put_text(char* field, std::size_t width, std::string_view text) {
  const std::size_t n = text.size() < width ? text.size() : width;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

void put_word_chars(char* field, std::size_t width, Word word) {
  unsigned char bytes[sizeof word];
  std::memcpy(bytes, &word, sizeof word);
  std::memcpy(field, bytes, width < sizeof word ? width : sizeof word);
}

}  // namespace tavren

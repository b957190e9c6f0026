/*
 * Formats integers, text and raw word bytes into fixed-width columns of a buffer the caller owns,
 * and sends a finished line to unit 6 with the result checked by unit_must.
 */
#include "unitio/fields.h"

#include <charconv>
#include <cstring>

#include "unitio/unitio.h"

namespace tavren {

void put_int(char* field, std::size_t width, Word value) {
  // The longest 64-bit value takes 20 characters with its sign, so 24 always suffice.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<std::size_t>(end - digits);
  if (ec != std::errc() || n > width) {
    std::memset(field, '*', width);
    return;
  }
  // For -42 in width 5, n is 3: two blanks, then "-42".
  std::memset(field, ' ', width - n);
  std::memcpy(field + (width - n), digits, n);
}

void put_text(char* field, std::size_t width, std::string_view text) {
  const std::size_t n = text.size() < width ? text.size() : width;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

LineBuilder& LineBuilder::printable_chars(std::size_t width, Word word) {
  put_word_chars(next_, width, word);
  // The loop advances next_ itself, leaving it just past the field.
  for (std::size_t i = 0; i < width; ++i, ++next_) {
    const auto c = static_cast<unsigned char>(*next_);
    if (c < 0x20 || c > 0x7e) *next_ = '.';
  }
  return *this;
}

void print_line(std::string_view line) {
  unit_must(unit_write_line(6, line), "write", 6);
}

void put_word_chars(char* field, std::size_t width, Word word) {
  unsigned char bytes[sizeof word];
  std::memcpy(bytes, &word, sizeof word);
  std::memcpy(field, bytes, width < sizeof word ? width : sizeof word);
}

}  // namespace tavren

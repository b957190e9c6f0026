/*
 * Converts between blank-padded stored arguments and plain views, with trailing blanks not counted
 * as text.
 */
#include <algorithm>
#include <cstring>

#include "binding/binding.h"
#include "unitio/unitio.h"

namespace tavren {

std::string_view trim_right(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

std::size_t text_length(const ArgText& text) {
  return trim_right(std::string_view(text.data(), text.size())).size();
}

// The view points into text, so it must not outlive it.
std::string_view text_view(const ArgText& text) {
  return std::string_view(text.data(), text_length(text));
}

void store_text(ArgText& text, std::string_view value) {
  const std::size_t n = std::min(value.size(), text.size());
  std::memcpy(text.data(), value.data(), n);
  std::memset(text.data() + n, ' ', text.size() - n);
}

bool arg_too_long(Word I) {
  // 127 columns fit and 128 are too many, so an accepted argument keeps a blank at its end.
  return trim_right(unit_arg(static_cast<int>(I))).size() >= kArgWidth;
}

}  // namespace tavren

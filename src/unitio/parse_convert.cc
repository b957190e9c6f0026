/*
 * Turns a conversion name into a byte order by trimming it and looking it up, ignoring case, in a
 * fixed table, and separately cuts the extension off a file name.
 */
#include <cstddef>
#include <string_view>

#include "unitio/byteorder.h"

namespace tavren {

namespace {

// Only a is folded to upper case, so b must already be upper case, as the names in kNames are.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

Convert parse_convert(std::string_view value) {
  // The value is kept as 20 blank-padded characters, so what follows them
  // and trailing blanks do not count.
  value = value.substr(0, 20);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  // A blank value gives none, kept apart from the unknown of an unlisted name.
  if (value.empty()) return Convert::none;
  static constexpr struct {
    std::string_view name;
    Convert order;
  } kNames[] = {
      {"NATIVE", Convert::native},
      {"BIG_ENDIAN", Convert::big},
      {"IBM", Convert::big},
      {"CRAY", Convert::big},
      {"LITTLE_ENDIAN", Convert::little},
      {"VAXD", Convert::little},
      {"VAXG", Convert::little},
      {"FDX", Convert::little},
      {"FGX", Convert::little},
  };
  for (const auto& n : kNames) {
    if (same_ignoring_case(value, n.name)) return n.order;
  }
  return Convert::unknown;
}

// The last dot decides: "a.tar.gz" gives "gz". No dot and a final dot both give an empty view.
std::string_view file_extension(std::string_view file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return {};
  return file.substr(dot + 1);
}

}  // namespace tavren

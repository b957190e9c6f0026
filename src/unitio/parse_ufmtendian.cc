#include <cstddef>
#include <string_view>

#include "unitio/byteorder.h"

namespace tavren {

namespace {

// Longer values are taken as unset, as if they had not fit the buffer they
// are read into.
constexpr std::size_t kMaxValueLength = 260;

bool take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A decimal unit number; false when there is no digit or it overflows.
bool take_number(std::string_view& s, Word& n) {
  std::size_t i = 0;
  n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    const int d = s[i] - '0';
    if (n > (INT64_MAX - d) / 10) return false;
    n = n * 10 + d;
    ++i;
  }
  s.remove_prefix(i);
  return i > 0;
}

Ufmtendian syntax_error() {
  Ufmtendian u;
  u.syntax_error = true;
  return u;
}

}  // namespace

std::optional<ByteOrder> Ufmtendian::order_for(Word unit) const {
  if (syntax_error) return std::nullopt;
  for (int i = 0; i < count; ++i) {
    if (unit >= items[i].first && unit <= items[i].last) return exception;
  }
  if (has_general) return general;
  return std::nullopt;
}

Ufmtendian parse_ufmtendian(std::string_view value) {
  Ufmtendian u;
  if (value.empty() || value.size() > kMaxValueLength) return u;
  if (value == "big" || value == "little") {
    u.has_general = true;
    u.general = value == "big" ? ByteOrder::big : ByteOrder::little;
    return u;
  }
  std::string_view s = value;
  if (take(s, "big;")) {
    u.has_general = true;
    u.general = ByteOrder::big;
  } else if (take(s, "little;")) {
    u.has_general = true;
    u.general = ByteOrder::little;
  }
  if (take(s, "big:")) {
    u.exception = ByteOrder::big;
  } else if (take(s, "little:")) {
    u.exception = ByteOrder::little;
  }
  // The list: one to 64 items, each a number or an ascending range.
  for (;;) {
    if (u.count == Ufmtendian::kMaxItems) return syntax_error();
    Ufmtendian::Range r;
    if (!take_number(s, r.first)) return syntax_error();
    r.last = r.first;
    if (take(s, "-")) {
      if (!take_number(s, r.last) || r.last < r.first) return syntax_error();
    }
    u.items[u.count++] = r;
    if (s.empty()) return u;
    if (!take(s, ",")) return syntax_error();
  }
}

}  // namespace tavren

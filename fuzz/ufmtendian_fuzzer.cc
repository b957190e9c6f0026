// The F_UFMTENDIAN parser on arbitrary values, queried with order_for at
// the edges of every item it accepted. A value it accepts must mean the
// same once written out again in the plain form.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "unitio/byteorder.h"

namespace tavren {
namespace {

using Parsed = Ufmtendian;

// A second reckoning of what order_for must answer: an item holding the unit wins over the general
// order, and a syntax error or no match leaves no order.
std::optional<ByteOrder> expected(const Parsed& u, Word unit) {
  if (u.syntax_error) return std::nullopt;
  for (int i = 0; i < u.count; ++i) {
    if (unit >= u.items[i].first && unit <= u.items[i].last) {
      return u.exception;
    }
  }
  if (u.has_general) return u.general;
  return std::nullopt;
}

const char* order_name(ByteOrder o) {
  return o == ByteOrder::big ? "big" : "little";
}

std::string plain_form(const Parsed& u) {
  // Without items only the general order can be written; the caller has made sure there is one.
  if (u.count == 0) return order_name(u.general);
  std::string s;
  // A general big with little for units 2 and 5 to 7 comes out as big;little:2,5-7.
  if (u.has_general) s += std::string(order_name(u.general)) + ";";
  s += std::string(order_name(u.exception)) + ":";
  for (int i = 0; i < u.count; ++i) {
    if (i > 0) s += ",";
    s += std::to_string(u.items[i].first);
    if (u.items[i].last != u.items[i].first) {
      s += "-" + std::to_string(u.items[i].last);
    }
  }
  return s;
}

// Compares order_for with expected and with the other parse; given the same value twice, only the
// first test can fail.
void check_units(const Parsed& u, const Parsed& other) {
  constexpr Word kMax = std::numeric_limits<Word>::max();
  auto probe = [&](Word unit) {
    if (u.order_for(unit) != expected(u, unit)) {
      fuzz::fail("order_for disagrees with the parsed items");
    }
    if (u.order_for(unit) != other.order_for(unit)) {
      fuzz::fail("the plain form means something else");
    }
  };
  probe(0);
  probe(1);
  probe(kMax);
  for (int i = 0; i < u.count; ++i) {
    const auto [first, last] = u.items[i];
    for (const Word w : {first, last}) {
      probe(w);
      // The guards keep the unit from going below 0 or past the largest Word. An item 5-7 is
      // probed from 4 to 8, so a bound off by one shows on either side.
      if (w > 0) probe(w - 1);
      if (w < kMax) probe(w + 1);
    }
  }
}

}  // namespace
}  // namespace tavren

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tavren;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const Parsed u = parse_ufmtendian(value);
  // Checked first, because the loops here and in check_units index items up to count.
  if (u.count < 0 || u.count > Parsed::kMaxItems) fuzz::fail("item count");
  if (u.syntax_error && (u.count != 0 || u.has_general)) {
    fuzz::fail("a syntax error that still names orders");
  }
  if ((value.empty() || value.size() > 260) &&
      (u.syntax_error || u.count != 0 || u.has_general)) {
    fuzz::fail("an unset or overlong value that names orders");
  }
  for (int i = 0; i < u.count; ++i) {
    if (u.items[i].first < 0 || u.items[i].last < u.items[i].first) {
      fuzz::fail("an item that is no ascending range of units");
    }
  }
  // No order was named, so there is no plain form to parse.
  if (u.syntax_error || (u.count == 0 && !u.has_general)) {
    check_units(u, u);
    return 0;
  }
  const std::string again = plain_form(u);
  // A value above 260 bytes has to parse as unset, so a plain form that long could not match u.
  if (again.size() > 260) {
    check_units(u, u);
    return 0;
  }
  const Parsed v = parse_ufmtendian(again);
  if (v.syntax_error) fuzz::fail("the plain form does not parse");
  check_units(u, v);
  return 0;
}

// Parsers of the byte-order settings, pure functions of the variable's
// value so that tables test them without touching the environment.
#ifndef TAVREN_UNITIO_BYTEORDER_H_
#define TAVREN_UNITIO_BYTEORDER_H_

#include <optional>
#include <string_view>

#include "machine/machine.h"

namespace tavren {

enum class ByteOrder { little, big };

// The parsed F_UFMTENDIAN. A value that is unset, empty or 261 characters
// or longer names nothing; a syntax error also names nothing and sets
// syntax_error, so that the caller can warn.
struct Ufmtendian {
  static constexpr int kMaxItems = 64;
  struct Range {
    Word first;
    Word last;
  };

  bool syntax_error = false;
  bool has_general = false;
  ByteOrder general = ByteOrder::big;    // units not in the list
  ByteOrder exception = ByteOrder::big;  // units in the list
  int count = 0;
  Range items[kMaxItems] = {};

  // The order named for unit, or none.
  std::optional<ByteOrder> order_for(Word unit) const;
};

// value is compared case-sensitively; pass "" when the variable is unset.
Ufmtendian parse_ufmtendian(std::string_view value);

// What a FORT_CONVERT variable asks for. none: unset, empty or all blanks.
enum class Convert { none, native, big, little, unknown };

// Case-insensitive on the first 20 characters, trailing blanks ignored.
Convert parse_convert(std::string_view value);

// The characters after the last "." of a file name; empty when there is no
// "." or nothing follows it.
std::string_view file_extension(std::string_view file);

}  // namespace tavren

#endif  // TAVREN_UNITIO_BYTEORDER_H_

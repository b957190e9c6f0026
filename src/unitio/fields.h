// Fixed-width fields written into a caller's line buffer: no locale, no
// allocation. A value too wide for its field fills it with asterisks.
#ifndef TAVREN_UNITIO_FIELDS_H_
#define TAVREN_UNITIO_FIELDS_H_

#include <cstddef>
#include <string_view>

#include "machine/machine.h"

namespace tavren {

// Writes value right-aligned into field[0..width-1], blank-filled on the
// left, a minus sign directly before the digits; asterisks when it does not
// fit. Writes exactly width characters.
void put_int(char* field, std::size_t width, Word value);

// Writes text left-aligned into field[0..width-1], blank-padded, cut at
// width. Writes exactly width characters.
void put_text(char* field, std::size_t width, std::string_view text);

// The first width bytes of a word in memory order (a name word shows its
// characters). Writes exactly width characters; width is at most 8.
void put_word_chars(char* field, std::size_t width, Word word);

}  // namespace tavren

#endif  // TAVREN_UNITIO_FIELDS_H_

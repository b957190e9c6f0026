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

// Builds a printed line field by field, left to right, in the caller's
// buffer, so that no column is counted by hand. The caller's buffer must
// hold every field written.
class LineBuilder {
 public:
  explicit LineBuilder(char* line) : start_(line), next_(line) {}

  LineBuilder& text(std::string_view t) {
    put_text(next_, t.size(), t);
    next_ += t.size();
    return *this;
  }
  LineBuilder& text(std::size_t width, std::string_view t) {
    put_text(next_, width, t);
    next_ += width;
    return *this;
  }
  LineBuilder& number(std::size_t width, Word value) {
    put_int(next_, width, value);
    next_ += width;
    return *this;
  }
  LineBuilder& word_chars(std::size_t width, Word word) {
    put_word_chars(next_, width, word);
    next_ += width;
    return *this;
  }
  // The same, with bytes that are not printable ASCII shown as ".", so
  // that a damaged label cannot send control codes to a terminal.
  LineBuilder& printable_chars(std::size_t width, Word word);

  std::string_view line() const {
    return std::string_view(start_, static_cast<std::size_t>(next_ - start_));
  }

 private:
  char* start_;
  char* next_;
};

// Writes line as one printed line on unit 6; a failure ends the run inside
// the unit layer, as every printed line of the family does.
void print_line(std::string_view line);

}  // namespace tavren

#endif  // TAVREN_UNITIO_FIELDS_H_

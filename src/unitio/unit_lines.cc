// Formatted lines read from a unit's buffer.
#include <algorithm>
#include <cstring>

#include "unitio/unit_table.h"

namespace tavren {
namespace unitio_detail {

// Makes at least one byte of the line readable. False when nothing is left
// (got: Outcome::error after a failed read, else the end of the data).
bool Unit::refill_line(Outcome& got) {
  if (rpos_ != rend_) return true;
  if (const int e = fill(1)) {
    fail(*this, e);
    got = Outcome::error;
    return false;
  }
  got = Outcome::end_of_file;
  return rpos_ != rend_;
}

Outcome Unit::read_line(char* out, std::size_t cap, std::size_t& len,
                        bool* nul) {
  if (prepare_read() != 0) return Outcome::error;
  bool any = false;
  unsigned long long seen = 0;  // bytes of this line so far
  for (;;) {
    if (Outcome got; !refill_line(got)) {
      // A last line without a newline is still a line.
      if (got == Outcome::end_of_file && any) return Outcome::done;
      return got;
    }
    any = true;
    const char* p = buf_.get() + rpos_;
    const std::size_t avail = rend_ - rpos_;
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
    const std::size_t seg = nl ? static_cast<std::size_t>(nl - p) : avail;
    seen += seg;
    if (nul && !*nul && std::memchr(p, '\0', seg)) *nul = true;
    if (seen > kMaxLineBytes) {
      fail(*this, kErrLineTooLong);
      return Outcome::error;
    }
    const std::size_t keep = std::min(seg, cap - len);
    if (keep > 0) std::memcpy(out + len, p, keep);
    len += keep;
    const std::size_t used = seg + (nl ? 1 : 0);
    rpos_ += used;
    pos_ += used;
    if (nl) {
      // A line of a DOS file ends in a carriage return and the newline;
      // the return is no part of the text (it would end up in a name).
      if (seen == len && len > 0 && out[len - 1] == '\r') --len;
      return Outcome::done;
    }
  }
}

}  // namespace unitio_detail

Outcome unit_read_line(Word unit, char* out, std::size_t cap, std::size_t& len,
                       bool* nul) {
  len = 0;
  if (nul) *nul = false;
  int err = 0;
  auto* u = unitio_detail::unit_for_io(unit, Form::formatted, false, err);
  if (!u) return Outcome::error;
  return u->read_line(out, cap, len, nul);
}

}  // namespace tavren

#include <algorithm>
#include <cstring>

#include "unitio/unit_table.h"

namespace tavren {

namespace {

// Makes at least one byte of the line readable. Returns false when nothing
// is left (got reports an error as Outcome::error, else the end).
bool refill(unitio_detail::Unit& u, Outcome& got) {
  if (u.rpos != u.rend) return true;
  if (const int e = unitio_detail::fill_buffer(u, 1)) {
    unitio_detail::fail(u, e);
    got = Outcome::error;
    return false;
  }
  got = Outcome::end_of_file;
  return u.rpos != u.rend;
}

}  // namespace

Outcome unit_read_line(Word unit, char* out, std::size_t cap, std::size_t& len,
                       bool* nul) {
  len = 0;
  if (nul) *nul = false;
  int err = 0;
  auto* u = unitio_detail::unit_for_io(unit, Form::formatted, false, err);
  if (!u) return Outcome::error;
  if (unitio_detail::prepare_read(*u) != 0) return Outcome::error;
  bool any = false;
  unsigned long long seen = 0;  // bytes of this line so far
  for (;;) {
    if (Outcome got; !refill(*u, got)) {
      // A last line without a newline is still a line.
      if (got == Outcome::end_of_file && any) return Outcome::done;
      return got;
    }
    any = true;
    const char* p = u->buf.get() + u->rpos;
    const std::size_t avail = u->rend - u->rpos;
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
    const std::size_t seg = nl ? static_cast<std::size_t>(nl - p) : avail;
    seen += seg;
    if (nul && !*nul && std::memchr(p, '\0', seg)) *nul = true;
    if (seen > kMaxLineBytes) {
      unitio_detail::fail(*u, kErrLineTooLong);
      return Outcome::error;
    }
    const std::size_t keep = std::min(seg, cap - len);
    if (keep > 0) std::memcpy(out + len, p, keep);
    len += keep;
    const std::size_t used = seg + (nl ? 1 : 0);
    u->rpos += used;
    u->pos += used;
    if (nl) {
      // A line of a DOS file ends in a carriage return and the newline;
      // the return is no part of the text (it would end up in a name).
      if (seen == len && len > 0 && out[len - 1] == '\r') --len;
      return Outcome::done;
    }
  }
}

}  // namespace tavren

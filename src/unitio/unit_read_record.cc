#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "machine/byteswap.h"
#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Unit;

namespace {

// Length fields are 4 bytes on every host: the file fixes them, not the
// machine. The caller made 4 bytes readable.
std::int32_t take_length(Unit& u) {
  std::uint32_t raw = load32(u.buf.get() + u.rpos);
  if (u.swap) raw = bswap32(raw);
  u.rpos += 4;
  u.pos += 4;
  return static_cast<std::int32_t>(raw);
}

// 0 when a length field is readable, else the error of the place.
int need_length(Unit& u, int short_err) {
  if (const int err = unitio_detail::fill_buffer(u, 4)) return err;
  return u.rend - u.rpos < 4 ? short_err : 0;
}

// The common case: the whole record, both length fields included, is in
// the buffer already and holds at least the want bytes asked for. One
// bounds check and one copy. False leaves the unit as it was, for the
// general path.
[[gnu::always_inline]] inline bool take_buffered_record(Unit& u, Word* words,
                                                        std::uint64_t want,
                                                        bool swap) {
  const std::size_t avail = u.rend - u.rpos;
  if (avail < 8) return false;
  const char* p = u.buf.get() + u.rpos;
  const std::uint32_t raw = load32(p);
  const auto len = static_cast<std::int32_t>(u.swap ? bswap32(raw) : raw);
  if (len < 0 || static_cast<std::uint64_t>(len) > avail - 8 ||
      want > static_cast<std::uint64_t>(len) || load32(p + 4 + len) != raw) {
    return false;
  }
  if (swap) {
    copy_swapped(words, p + 4, static_cast<std::size_t>(want / 8));
  } else if (want > 0) {
    std::memcpy(words, p + 4, static_cast<std::size_t>(want));
  }
  const std::size_t step = 8 + static_cast<std::size_t>(len);
  u.rpos += step;
  u.pos += step;
  ++u.records;
  return true;
}

// A record as one subrecord or a chain of them, the first want bytes of its
// data to dst (stored counts them): a negative leading length says another
// subrecord follows, a negative trailing one that one went before. Returns
// 0 or the error of the damage found.
int read_chain(Unit& u, char* dst, std::uint64_t want, std::uint64_t& stored) {
  for (bool first = true;; first = false) {
    const std::int32_t lead = take_length(u);
    if (lead == std::numeric_limits<std::int32_t>::min()) return kErrBadFraming;
    const bool more = lead < 0;
    const std::int32_t len = more ? -lead : lead;
    const std::uint64_t copy = want - stored;
    std::uint64_t got = 0;
    if (const int e = unitio_detail::read_bytes(
            u, dst + stored, copy, static_cast<std::uint64_t>(len), got)) {
      return e;
    }
    // A complete leading length and then too few bytes: the file was cut
    // inside the record. That is damage, not the end of the data.
    if (got < static_cast<std::uint64_t>(len)) return kErrTruncatedRecord;
    stored += std::min(copy, got);
    if (const int e = need_length(u, kErrTruncatedRecord)) return e;
    // A trailing length that disagrees means the framing cannot be trusted
    // for this record or any after it.
    if (take_length(u) != (first ? len : -len)) return kErrBadFraming;
    if (!more) return 0;
    // The chain was promised a continuation; a file that ends here lost it.
    if (const int e = unitio_detail::fill_buffer(u, 4)) return e;
    const std::size_t avail = u.rend - u.rpos;
    if (avail == 0) return kErrBadFraming;
    if (avail < 4) return kErrTruncatedRecord;
  }
}

// Everything but a whole record already in the buffer of a small unit:
// kept out of line, so that the path of nearly every record stays short.
[[gnu::noinline]] Outcome read_record_slow(Word unit, Word* words, Word n,
                                           bool reversed) {
  int err = 0;
  Unit* u = unitio_detail::unit_for_io(unit, Form::unformatted, false, err);
  if (!u) {
    // No place in a file: the read never reached one.
    if (Unit* e = unit >= 0 ? unitio_detail::find_unit(unit) : nullptr) {
      e->failed_read = {};
    }
    return Outcome::error;
  }
  if (unitio_detail::prepare_read(*u) != 0) {
    u->failed_read = {};
    return Outcome::error;
  }
  const std::uint64_t start = u->pos;
  auto failed = [&](int e) {
    u->failed_read = {u->records + 1, static_cast<Word>(start)};
    unitio_detail::fail(*u, e);
    return Outcome::error;
  };
  const std::uint64_t want =
      n <= 0 ? 0
      : static_cast<std::uint64_t>(n) >
              std::numeric_limits<std::uint64_t>::max() / 8
          ? std::numeric_limits<std::uint64_t>::max()
          : 8 * static_cast<std::uint64_t>(n);
  // Words are swapped when exactly one of the unit's order and the caller's
  // reversal asks for it; the two cancel.
  const bool swap = u->swap != reversed;
  if (take_buffered_record(*u, words, want, swap)) return Outcome::done;

  if (const int e = unitio_detail::fill_buffer(*u, 4)) return failed(e);
  // Up to 3 stray bytes after the last record are no record: a clean end.
  // They stay unread, so a following write cuts them off.
  if (u->rend - u->rpos < 4) return Outcome::end_of_file;
  // A failed first read can then tell a file in the other byte order.
  if (u->records == 0) {
    u->first_length_raw = load32(u->buf.get() + u->rpos);
    u->have_first_length = true;
  }
  std::uint64_t stored = 0;
  if (const int e =
          read_chain(*u, reinterpret_cast<char*>(words), want, stored)) {
    return failed(e);
  }
  // The record is passed either way, so the next read starts at the next
  // record.
  if (stored < want) return failed(kErrShortRecord);
  if (swap && n > 0) swap_words(words, static_cast<std::size_t>(n));
  ++u->records;
  return Outcome::done;
}

}  // namespace

Outcome unit_read_record(Word unit, Word* words, Word n, bool reversed) {
  // A small unit, reading, and the whole record in the buffer: the one
  // check and the one copy of nearly every record.
  if (unit < 0 || unit >= unitio_detail::kDirectUnits || n <= 0 ||
      n >= (Word{1} << 28)) {
    return read_record_slow(unit, words, n, reversed);
  }
  Unit* u = unitio_detail::direct_units[unit];
  if (!u || !u->connected || u->form != Form::unformatted || !u->buf ||
      u->wlen != 0 || u->denied_read != 0) {
    return read_record_slow(unit, words, n, reversed);
  }
  if (take_buffered_record(*u, words, 8 * static_cast<std::uint64_t>(n),
                           u->swap != reversed)) {
    return Outcome::done;
  }
  return read_record_slow(unit, words, n, reversed);
}

}  // namespace tavren

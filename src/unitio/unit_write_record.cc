#include <algorithm>
#include <cstdint>
#include <cstring>

#include "machine/byteswap.h"
#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Unit;

namespace {

int put_length(Unit& u, std::int64_t len) {
  std::uint32_t raw =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(len));
  if (u.swap) raw = bswap32(raw);
  unsigned char field[4];
  store32(field, raw);
  return unitio_detail::write_bytes(u, field, 4, false);
}

// The common case: the record and its two length fields fit in the room
// left in the buffer of a unit that is writing. One check, one copy, no
// per-field calls; a large record that needs no swap goes straight from
// the caller instead (false: the general path takes it).
[[gnu::always_inline]] inline bool put_buffered_record(Unit& u,
                                                       const Word* words,
                                                       std::uint64_t bytes,
                                                       bool swap) {
  if (bytes > unitio_detail::Tuning::max_subrecord_bytes() ||
      bytes + 8 > u.cap - u.wlen ||
      (!swap && bytes >= unitio_detail::direct_bytes(u))) {
    return false;
  }
  char* p = u.buf.get() + u.wlen;
  std::uint32_t raw = static_cast<std::uint32_t>(bytes);
  if (u.swap) raw = bswap32(raw);
  store32(p, raw);
  if (swap) {
    copy_swapped(p + 4, words, static_cast<std::size_t>(bytes / 8));
  } else if (bytes > 0) {
    std::memcpy(p + 4, words, static_cast<std::size_t>(bytes));
  }
  store32(p + 4 + bytes, raw);
  u.wlen += static_cast<std::size_t>(bytes) + 8;
  u.pos += bytes + 8;
  ++u.records;
  ++u.records_pending;
  return true;
}

// Everything but a small record that fits the buffer of a small unit: kept
// out of line, so that the path of nearly every record stays short.
[[gnu::noinline]] int write_record_slow(Word unit, const Word* words, Word n,
                                        bool reversed) {
  int err = 0;
  Unit* u = unitio_detail::unit_for_io(unit, Form::unformatted, true, err);
  if (!u) return err;
  if ((err = unitio_detail::prepare_write(*u)) != 0) return err;
  const std::uint64_t bytes = n > 0 ? 8 * static_cast<std::uint64_t>(n) : 0;
  const std::uint64_t max = unitio_detail::Tuning::max_subrecord_bytes();
  const auto* src = reinterpret_cast<const char*>(words);
  // The unit's swap and the caller's reversal cancel; length fields follow
  // the unit alone.
  const bool swap = u->swap != reversed;
  if (put_buffered_record(*u, words, bytes, swap)) return 0;
  // A record longer than one length field holds goes out as a chain of
  // subrecords; max is a multiple of 8, so no word is split.
  std::uint64_t off = 0;
  bool first = true;
  do {
    const std::uint64_t len = std::min(max, bytes - off);
    const bool last = off + len == bytes;
    const auto slen = static_cast<std::int64_t>(len);
    if ((err = put_length(*u, last ? slen : -slen)) != 0) return err;
    if (len > 0 &&
        (err = unitio_detail::write_bytes(*u, src + off, len, swap)) != 0) {
      return err;
    }
    if ((err = put_length(*u, first ? slen : -slen)) != 0) return err;
    off += len;
    first = false;
  } while (off < bytes);
  ++u->records;
  if (u->wlen == 0) {
    ++u->records_written;
  } else {
    ++u->records_pending;
  }
  return 0;
}

}  // namespace

int unit_write_record(Word unit, const Word* words, Word n, bool reversed) {
  // A small unit, writing already, and the record fitting the room left:
  // the one check and the one copy of nearly every record.
  if (unit < 0 || unit >= unitio_detail::kDirectUnits || n <= 0 ||
      n >= (Word{1} << 28)) {
    return write_record_slow(unit, words, n, reversed);
  }
  Unit* u = unitio_detail::direct_units[unit];
  if (!u || !u->connected || u->form != Form::unformatted || !u->buf ||
      u->rend != u->rpos || u->cut_pending) {
    return write_record_slow(unit, words, n, reversed);
  }
  u->rpos = u->rend = 0;
  if (put_buffered_record(*u, words, 8 * static_cast<std::uint64_t>(n),
                          u->swap != reversed)) {
    return 0;
  }
  return write_record_slow(unit, words, n, reversed);
}

}  // namespace tavren

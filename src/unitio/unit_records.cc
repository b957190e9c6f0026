// The framing of records: a record on disk is its length field, its data
// and the length again, or a chain of subrecords when one length field
// cannot hold it. The general read and write paths, and the counts a
// caller reads back.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "machine/byteswap.h"
#include "unitio/unit_table.h"

namespace tavren {
namespace unitio_detail {

// Length fields are 4 bytes on every host: the file fixes them, not the
// machine. The caller made 4 bytes readable.
std::int32_t Unit::take_length() {
  std::uint32_t raw = load32(buf_.get() + rpos_);
  if (conn.swap) raw = bswap32(raw);
  rpos_ += 4;
  pos_ += 4;
  return static_cast<std::int32_t>(raw);
}

// 0 when a length field is readable, else the error of the place.
int Unit::need_length(int short_err) {
  if (const int err = fill(4)) return err;
  return rend_ - rpos_ < 4 ? short_err : 0;
}

// A record as one subrecord or a chain of them, the first want bytes of its
// data to dst (stored counts them): a negative leading length says another
// subrecord follows, a negative trailing one that one went before. Returns
// 0 or the error of the damage found.
int Unit::read_chain(char* dst, std::uint64_t want, std::uint64_t& stored) {
  counts.last_record_bytes = 0;
  // What the diagnostic needs of damaged framing is kept only once found.
  auto damaged = [&](int err, std::uint64_t lead_at, std::int32_t lead,
                     std::uint64_t held) {
    failures.framing = {};
    failures.framing.lead_at = lead_at;
    failures.framing.lead = lead;
    failures.framing.data_held = held;
    return err;
  };
  for (bool first = true;; first = false) {
    const std::uint64_t lead_at = pos_;
    const std::int32_t lead = take_length();
    if (lead == std::numeric_limits<std::int32_t>::min()) {
      return damaged(kErrBadFraming, lead_at, lead, 0);
    }
    const bool more = lead < 0;
    const std::int32_t len = more ? -lead : lead;
    counts.last_record_bytes += static_cast<std::uint64_t>(len);
    const std::uint64_t copy = want - stored;
    std::uint64_t got = 0;
    if (const int e = read_bytes(dst + stored, copy,
                                 static_cast<std::uint64_t>(len), got)) {
      return e;
    }
    // A complete leading length and then too few bytes: the file was cut
    // inside the record. That is damage, not the end of the data.
    if (got < static_cast<std::uint64_t>(len)) {
      return damaged(kErrTruncatedRecord, lead_at, lead, got);
    }
    stored += std::min(copy, got);
    const std::uint64_t trail_at = pos_;
    if (const int e = need_length(kErrTruncatedRecord)) {
      damaged(e, lead_at, lead, got);
      failures.framing.trail_at = trail_at;
      failures.framing.trail_bytes = rend_ - rpos_;
      return e;
    }
    // A trailing length that disagrees means the framing cannot be trusted
    // for this record or any after it.
    if (const std::int32_t trail = take_length();
        trail != (first ? len : -len)) {
      damaged(kErrBadFraming, lead_at, lead, got);
      failures.framing.trail_at = trail_at;
      failures.framing.trail = trail;
      failures.framing.trail_bytes = 4;
      return kErrBadFraming;
    }
    if (!more) return 0;
    // The chain was promised a continuation; a file that ends here lost it.
    if (const int e = fill(4)) return e;
    const std::size_t avail = rend_ - rpos_;
    if (avail < 4) {
      damaged(avail == 0 ? kErrBadFraming : kErrTruncatedRecord, lead_at, lead,
              got);
      failures.framing.continuation_lost = true;
      return avail == 0 ? kErrBadFraming : kErrTruncatedRecord;
    }
  }
}

Outcome Unit::read_record(Word* words, Word n, bool reversed) {
  if (prepare_read() != 0) {
    failures.failed_read = {};
    return Outcome::error;
  }
  const std::uint64_t start = pos_;
  auto failed = [&](int e) {
    failures.failed_read = {counts.records + 1, static_cast<Word>(start)};
    fail(*this, e);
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
  const bool swapped = conn.swap != reversed;
  if (take_buffered_record(words, want, swapped)) return Outcome::done;

  if (const int e = fill(4)) return failed(e);
  // Up to 3 stray bytes after the last record are no record: a clean end.
  // They stay unread, so a following write cuts them off.
  if (rend_ - rpos_ < 4) return Outcome::end_of_file;
  // A failed first read can then tell a file in the other byte order.
  if (counts.records == 0) {
    failures.first_length_raw = load32(buf_.get() + rpos_);
    failures.have_first_length = true;
  }
  std::uint64_t stored = 0;
  if (const int e = read_chain(reinterpret_cast<char*>(words), want, stored)) {
    return failed(e);
  }
  // The record is passed either way, so the next read starts at the next
  // record.
  if (stored < want) {
    failures.short_record_wanted = want;
    return failed(kErrShortRecord);
  }
  if (swapped && n > 0) swap_words(words, static_cast<std::size_t>(n));
  ++counts.records;
  return Outcome::done;
}

int Unit::put_length(std::int64_t len) {
  std::uint32_t raw =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(len));
  if (conn.swap) raw = bswap32(raw);
  unsigned char field[4];
  store32(field, raw);
  return write_bytes(field, 4, false);
}

int Unit::write_record(const Word* words, Word n, bool reversed) {
  if (const int err = prepare_write()) return err;
  const std::uint64_t bytes = n > 0 ? 8 * static_cast<std::uint64_t>(n) : 0;
  const std::uint64_t max = Tuning::max_subrecord_bytes();
  const auto* src = reinterpret_cast<const char*>(words);
  // The unit's swap and the caller's reversal cancel; length fields follow
  // the unit alone.
  const bool swapped = conn.swap != reversed;
  if (put_buffered_record(words, bytes, swapped)) return 0;
  // A record longer than one length field holds goes out as a chain of
  // subrecords; max is a multiple of 8, so no word is split.
  std::uint64_t off = 0;
  bool first = true;
  do {
    const std::uint64_t len = std::min(max, bytes - off);
    const bool last = off + len == bytes;
    const auto slen = static_cast<std::int64_t>(len);
    if (const int err = put_length(last ? slen : -slen)) return err;
    if (len > 0) {
      if (const int err = write_bytes(src + off, len, swapped)) return err;
    }
    if (const int err = put_length(first ? slen : -slen)) return err;
    off += len;
    first = false;
  } while (off < bytes);
  count_written_record();
  return 0;
}

}  // namespace unitio_detail

Word unit_records_passed(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->counts.records : 0;
}

Word unit_records_written(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->counts.records_written : 0;
}

std::uint64_t unit_last_record_bytes(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->counts.last_record_bytes : 0;
}

}  // namespace tavren

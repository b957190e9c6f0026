// The unit's buffer: every member function that reads or moves it, so that
// the file position and the buffer windows change in this file only.
#include <errno.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "machine/byteswap.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {
namespace unitio_detail {

namespace {

// What a direct read also takes into the unit buffer, behind the caller's
// block: the next record's length fields and label come with the same call.
constexpr std::size_t kReadAheadBytes = std::size_t{4} << 10;

// Writes all n bytes, looping over short writes. written is what reached
// the file.
int write_all(int fd, const char* p, std::uint64_t n, std::uint64_t& written) {
  written = 0;
  while (written < n) {
    const std::uint64_t left = n - written;
    const auto ask =
        static_cast<size_t>(std::min<std::uint64_t>(left, SSIZE_MAX));
    const ssize_t w = sysio->write(fd, p + written, ask);
    if (w < 0) return errno;
    // A write that takes nothing would loop for ever.
    if (w == 0) return EIO;
    written += static_cast<std::uint64_t>(w);
  }
  return 0;
}

}  // namespace

void Unit::reset_buffer(std::uint64_t pos, bool allocate) {
  rpos_ = rend_ = wlen_ = 0;
  pos_ = pos;
  counts.restart();
  if (allocate) size_buffer();
  kernel_move_ = -1;
  reset_marks();
}

void Unit::size_buffer() {
  if (!buf_ || cap_ != Tuning::buffer_bytes()) {
    cap_ = Tuning::buffer_bytes();
    buf_ = new_unit_buffer(cap_);
    mark_log_.reset();
  }
  // A unit that may write records gets its log of marks now, with its
  // buffer: a run allocates nothing once it has begun to copy (and so
  // cannot run out of memory half-way, with its card set taken). Pairs are
  // unformatted: a text unit (the cards, the printed output) never marks,
  // and a small run need not map a log for each.
  if (!mark_log_ && conn.denied_write == 0 && conn.form == Form::unformatted) {
    allocate_mark_log();
  }
  const std::size_t block = Tuning::write_block_bytes();
  block_ = block > 0 && cap_ / 2 >= block ? block : 0;
}

void Unit::drop_buffer() {
  buf_.reset();
  cap_ = block_ = 0;
  rpos_ = rend_ = wlen_ = 0;
}

void Unit::ensure_buffer() {
  if (buf_ && cap_ > 0) return;
  size_buffer();
}

void Unit::reset_marks() {
  marks_ = marks_durable_ = 0;
  mark_pos_ = durable_pos_ = pos_;
  mark_log_len_ = 0;
}

// Everything up to pos has reached the file: so has the last mark.
void Unit::marks_out() {
  marks_durable_ = marks_;
  durable_pos_ = mark_pos_;
  mark_log_len_ = 0;
}

// After a lost write, pos is where the file's bytes end: the marks up to
// there are whole in it, the later ones are lost.
void Unit::marks_lost() {
  std::size_t whole = 0;
  while (whole < mark_log_len_ && mark_log_[whole] <= pos_) ++whole;
  if (whole > 0) {
    marks_durable_ += static_cast<Word>(whole);
    durable_pos_ = mark_log_[whole - 1];
  }
  mark_log_len_ = 0;
  marks_ = marks_durable_;
  mark_pos_ = durable_pos_;
}

void Unit::mark() {
  ++marks_;
  mark_pos_ = pos_;
  // Nothing pending: the group went out with a direct write.
  if (wlen_ == 0) {
    marks_out();
    return;
  }
  log_mark(pos_);
}

void Unit::allocate_mark_log() {
  // The smallest group (a label and an empty record) takes 80 bytes, so a
  // buffer's worth of groups fits; one that does not is only cut back
  // further than it had to be.
  mark_log_cap_ = cap_ / 64 + 16;
  mark_log_len_ = 0;
  mark_log_.reset(new std::uint64_t[mark_log_cap_]);
}

void Unit::log_mark(std::uint64_t end) {
  if (!mark_log_) allocate_mark_log();
  if (mark_log_len_ < mark_log_cap_) mark_log_[mark_log_len_++] = end;
}

void Unit::fill_window(std::size_t n, Word records, const std::uint64_t* ends,
                       std::size_t groups) {
  assert(writing() && n <= write_room() &&
         "unit_fill_window beyond the write window lent");
  const std::uint64_t start = pos_;
  wlen_ += n;
  pos_ += n;
  counts.records += records;
  counts.records_pending += records;
  // As mark() after each group: with bytes pending, every end is logged.
  for (std::size_t i = 0; i < groups; ++i) {
    ++marks_;
    mark_pos_ = start + ends[i];
    log_mark(mark_pos_);
  }
}

int Unit::write_groups(const char* src, std::size_t n, Word group_records,
                       const std::uint64_t* ends, std::size_t groups) {
  assert(writing() && rpos_ == 0 && rend_ == 0 &&
         "unit_write_groups without a write window lent");
  const std::uint64_t start = pos_;
  std::size_t marked = 0;
  if (!mark_log_) allocate_mark_log();
  // Marks the groups that end in the first upto bytes of src, as mark()
  // after each, with their bytes pending: a flush makes them durable, a
  // lost write keeps those the file got whole. One pass for all of them:
  // a call has thousands of small groups.
  const auto mark_through = [&](std::uint64_t upto) {
    const auto to = static_cast<std::size_t>(
        std::upper_bound(ends + marked, ends + groups, upto) - ends);
    if (to == marked) return;
    const std::size_t logged =
        std::min(to - marked, mark_log_cap_ - mark_log_len_);
    std::uint64_t* log = mark_log_.get() + mark_log_len_;
    for (std::size_t i = 0; i < logged; ++i) log[i] = start + ends[marked + i];
    mark_log_len_ += logged;
    const auto added = static_cast<Word>(to - marked);
    marks_ += added;
    mark_pos_ = start + ends[to - 1];
    counts.records += group_records * added;
    counts.records_pending += group_records * added;
    marked = to;
  };
  // What goes straight from src: as write_bytes has it, so that the file
  // gets the same writes either way.
  std::uint64_t done = 0;
  if (n >= direct_bytes()) {
    const std::uint64_t cut = (start + n) & ~std::uint64_t{block_ - 1};
    if (block_ == 0) {
      done = n;
    } else if (cut > start) {
      done = cut - start;
    }
  }
  if (done > 0) {
    // The pending records count as written once all the pending bytes are
    // out (write_direct does that); those of src once their group is.
    const Word pending = counts.records_pending;
    const std::size_t first = marked;
    mark_through(done);
    counts.records_pending = pending;
    const int err = write_direct(src, done);
    for (std::size_t i = first; i < marked && start + ends[i] <= pos_; ++i) {
      counts.records_written += group_records;
    }
    if (err != 0) return err;
  }
  // The rest through the buffer, flushed where it is full, as write_bytes
  // fills it.
  while (done < n) {
    const std::size_t room = write_room();
    if (room == 0) {
      mark_through(done);
      if (const int err = flush()) return err;
      continue;
    }
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, n - done));
    std::memcpy(buf_.get() + wlen_, src + done, chunk);
    wlen_ += chunk;
    pos_ += chunk;
    done += chunk;
  }
  mark_through(n);
  return 0;
}

int Unit::cut_to_mark() {
  // A lost write left nothing pending; anything still pending would go out
  // after the cut and end the file inside a group again.
  wlen_ = 0;
  counts.records_pending = 0;
  // A unit that has not written (its own cut still pending, or refused)
  // has nothing of its own in the file to take back.
  if (!conn.regular || conn.fd < 0 || due.cut_pending) return 0;
  const auto end = static_cast<off_t>(durable_pos_);
  if (sysio->ftruncate(conn.fd, end) != 0) return fail(*this, errno);
  if (sysio->lseek(conn.fd, end, SEEK_SET) < 0) return fail(*this, errno);
  rpos_ = rend_ = 0;
  pos_ = durable_pos_;
  marks_ = marks_durable_;
  mark_pos_ = durable_pos_;
  return 0;
}

// A lost write: the unit keeps its first one, so that closing the unit, and
// with it the run, still reports the loss.
int Unit::lost_write(int err) {
  if (failures.write_error == 0) failures.write_error = err;
  marks_lost();
  return fail(*this, err);
}

int Unit::flush() {
  if (wlen_ == 0) return 0;
  std::uint64_t written = 0;
  const int err = write_all(conn.fd, buf_.get(), wlen_, written);
  const std::uint64_t unwritten = wlen_ - written;
  wlen_ = 0;
  if (err != 0) {
    // The dropped bytes never reached the file; pos stays its offset. The
    // records that ended in them are lost, even where a part got out.
    pos_ -= unwritten;
    counts.records_pending = 0;
    return lost_write(err);
  }
  counts.records_written += counts.records_pending;
  counts.records_pending = 0;
  marks_out();
  return 0;
}

// The pending bytes and then the caller's n bytes, gathered into as few
// calls as the system allows (one, normally), looping over short writes.
int Unit::write_direct(const char* s, std::uint64_t n) {
  const std::uint64_t pending = wlen_;
  const std::uint64_t total = pending + n;
  std::uint64_t done = 0;
  int err = 0;
  while (done < total) {
    iovec iov[2];
    int count = 0;
    std::uint64_t room = SSIZE_MAX;
    if (done < pending) {
      iov[count++] = {buf_.get() + done, static_cast<size_t>(pending - done)};
      room -= pending - done;
    }
    const std::uint64_t off = done > pending ? done - pending : 0;
    // writev takes a non-const base; the bytes are only read.
    iov[count++] = {const_cast<char*>(s + off),
                    static_cast<size_t>(std::min(n - off, room))};
    const ssize_t w = sysio->writev(conn.fd, iov, count);
    if (w < 0) {
      err = errno;
      break;
    }
    // A write that takes nothing would loop for ever.
    if (w == 0) {
      err = EIO;
      break;
    }
    done += static_cast<std::uint64_t>(w);
  }
  wlen_ = 0;
  if (done == total) marks_out();
  // The records that ended in the pending bytes are in the file once all of
  // those bytes are; otherwise they are lost, as in flush.
  if (done >= pending) counts.records_written += counts.records_pending;
  counts.records_pending = 0;
  // pos counted the pending bytes already: take back those that never got
  // out, add what got out of the block.
  if (done < pending) {
    pos_ -= pending - done;
  } else {
    pos_ += done - pending;
  }
  return err == 0 ? 0 : lost_write(err);
}

int Unit::prepare_write_slow() {
  if (conn.denied_write != 0) return fail(*this, conn.denied_write);
  if (conn.deferred) {
    if (const int err = open_deferred(*this, true)) return err;
  }
  ensure_buffer();
  if (rend_ > rpos_ && conn.regular) {
    // Read-ahead moved the descriptor past pos.
    if (sysio->lseek(conn.fd, static_cast<off_t>(pos_), SEEK_SET) < 0) {
      return fail(*this, errno);
    }
  }
  rpos_ = rend_ = 0;
  if (due.cut_pending) {
    // A sequential write makes its record the last: cut once, here, not at
    // every record, and only what lies past pos. A new or empty output has
    // nothing to cut, and a cut to length 0 makes some file systems (ext4)
    // write the whole file back at close, at the writer's expense.
    if (conn.regular) {
      struct stat st;
      if (sysio->fstat(conn.fd, &st) != 0) return fail(*this, errno);
      if (static_cast<std::uint64_t>(st.st_size) > pos_ &&
          sysio->ftruncate(conn.fd, static_cast<off_t>(pos_)) != 0) {
        return fail(*this, errno);
      }
    }
    due.cut_pending = false;
  }
  return 0;
}

int Unit::prepare_read_slow() {
  if (conn.denied_read != 0) return fail(*this, conn.denied_read);
  if (conn.deferred) {
    if (const int err = open_deferred(*this, false)) return err;
  }
  ensure_buffer();
  return flush();
}

// Straight from the caller, with the pending bytes, up to the last block
// boundary the n bytes reach; s and n are left at the rest, which waits in
// the buffer (then starting on a boundary).
int Unit::write_direct_to_block(const char*& s, std::uint64_t& n) {
  const std::uint64_t cut = (pos_ + n) & ~std::uint64_t{block_ - 1};
  if (cut <= pos_) return 0;
  const std::uint64_t direct = cut - pos_;
  if (const int err = write_direct(s, direct)) return err;
  s += direct;
  n -= direct;
  return 0;
}

// A swapped word across the block boundary: its first room bytes end the
// block, the rest start the next.
int Unit::put_split_word(const char* s, std::size_t room) {
  unsigned char word[8];
  copy_swapped(word, s, 1);
  std::memcpy(buf_.get() + wlen_, word, room);
  wlen_ += room;
  pos_ += room;
  if (const int err = flush()) return err;
  std::memcpy(buf_.get(), word + room, 8 - room);
  wlen_ = 8 - room;
  pos_ += 8 - room;
  return 0;
}

int Unit::write_bytes(const void* src, std::uint64_t n, bool swap) {
  const char* s = static_cast<const char*>(src);
  if (!swap && n >= direct_bytes()) {
    if (block_ == 0) return write_direct(s, n);
    if (const int err = write_direct_to_block(s, n)) return err;
  }
  while (n > 0) {
    std::size_t room = write_room();
    if (room == 0) {
      if (const int err = flush()) return err;
      continue;
    }
    if (swap && room < 8 && block_ != 0) {
      if (const int err = put_split_word(s, room)) return err;
      s += 8;
      n -= 8;
      continue;
    }
    if (swap) room -= room % 8;
    if (room == 0) {
      if (const int err = flush()) return err;
      continue;
    }
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
    if (swap) {
      copy_swapped(buf_.get() + wlen_, s, chunk / 8);
    } else {
      std::memcpy(buf_.get() + wlen_, s, chunk);
    }
    wlen_ += chunk;
    pos_ += chunk;
    s += chunk;
    n -= chunk;
  }
  return 0;
}

std::size_t Unit::read_room(std::size_t need) const {
  const std::size_t room = cap_ - rend_;
  // A read of a regular file ends a little past a write block boundary of
  // the file: the pairs a copy takes from the read-ahead keep their file
  // offsets in the output, so the run that reaches that boundary goes out
  // straight from here, and only the little past it waits (see
  // write_groups). Ending on the boundary itself would leave the whole
  // last block of every read to go through the output's buffer.
  const std::uint64_t block = Tuning::write_block_bytes();
  if (!conn.regular || block < 2 * kPastBlockBytes || cap_ < 4 * block) {
    return room;
  }
  const std::uint64_t from = pos_ + (rend_ - rpos_);
  const std::uint64_t end = from + room;
  if (end < kPastBlockBytes) return room;
  const std::uint64_t trimmed =
      ((end - kPastBlockBytes) & ~(block - 1)) + kPastBlockBytes;
  if (trimmed <= from || trimmed - from < need || trimmed - from < room / 2) {
    return room;
  }
  return static_cast<std::size_t>(trimmed - from);
}

int Unit::fill(std::size_t want) {
  if (rend_ - rpos_ >= want) return 0;
  // The unread bytes move to the buffer offset that matches their file
  // offset within a page, so that every read lands page for page: on a
  // regular file the kernel's copy is many times faster when source and
  // destination share their alignment.
  const std::size_t left = rend_ - rpos_;
  const std::size_t at =
      conn.regular && cap_ >= 2 * kBufferAlign ? pos_ % kBufferAlign : 0;
  if (rpos_ != at) {
    std::memmove(buf_.get() + at, buf_.get() + rpos_, left);
    rpos_ = at;
    rend_ = at + left;
  }
  while (rend_ - rpos_ < want) {
    const ssize_t r = sysio->read(conn.fd, buf_.get() + rend_,
                                  read_room(want - (rend_ - rpos_)));
    if (r < 0) return errno;
    if (r == 0) break;
    rend_ += static_cast<std::size_t>(r);
  }
  return 0;
}

int Unit::read_bytes(char* dst, std::uint64_t copy, std::uint64_t n,
                     std::uint64_t& got) {
  got = 0;
  copy = std::min(copy, n);
  while (got < n) {
    if (rend_ == rpos_) {
      rpos_ = rend_ = 0;
      const std::uint64_t to_copy = copy > got ? copy - got : 0;
      if (to_copy >= direct_bytes()) {
        // A large block goes straight to the caller; the buffer takes what
        // follows it in the same call.
        const std::size_t ahead = std::min(kReadAheadBytes, cap_);
        const auto ask = static_cast<size_t>(
            std::min<std::uint64_t>(to_copy, SSIZE_MAX - ahead));
        iovec iov[2] = {{dst + got, ask}, {buf_.get(), ahead}};
        const ssize_t r = sysio->readv(conn.fd, iov, 2);
        if (r < 0) return errno;
        if (r == 0) return 0;
        const auto taken =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(r), ask);
        got += taken;
        pos_ += taken;
        rend_ = static_cast<std::size_t>(static_cast<std::uint64_t>(r) - taken);
        continue;
      }
      if (const int err = fill(1)) return err;
      if (rend_ == rpos_) return 0;
    }
    std::uint64_t take = std::min<std::uint64_t>(rend_ - rpos_, n - got);
    if (got < copy) {
      take = std::min(take, copy - got);
      std::memcpy(dst + got, buf_.get() + rpos_, static_cast<size_t>(take));
    }
    rpos_ += static_cast<std::size_t>(take);
    got += take;
    pos_ += take;
  }
  return 0;
}

int Unit::disconnect() {
  int err = flush();
  if (!conn.standard && conn.fd >= 0 && sysio->close(conn.fd) != 0 && err == 0)
    err = errno;
  if (err == 0) err = failures.write_error;
  if (err != 0) fail(*this, err);
  conn.release();
  rpos_ = rend_ = wlen_ = 0;
  failures.forget_lost_write();
  due = {};
  return err;
}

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
  ++counts.records;
  if (wlen_ == 0) {
    ++counts.records_written;
  } else {
    ++counts.records_pending;
  }
  return 0;
}

Unit::KernelMove Unit::kernel_move() {
  if (kernel_move_ < 0) {
    constexpr long kXfs = 0x58465342;
    constexpr long kBtrfs = 0x9123683E;
    constexpr long kTmpfs = 0x01021994;
    KernelMove move = KernelMove::none;
    struct statfs st;
    if (conn.regular && conn.fd >= 0 && sysio->fstatfs(conn.fd, &st) == 0) {
      const auto type = static_cast<long>(st.f_type);
      if (type == kXfs || type == kBtrfs) move = KernelMove::share;
      if (type == kTmpfs) move = KernelMove::copy;
    }
    kernel_move_ = static_cast<int>(move);
  }
  return static_cast<KernelMove>(kernel_move_);
}

bool Unit::pass_record_unread(std::uint64_t want, std::uint64_t& data_off,
                              std::uint64_t& bytes) {
  if (!conn.regular || prepare_read() != 0) return false;
  if (fill(4) != 0 || rend_ - rpos_ < 4) return false;
  const std::uint32_t raw = load32(buf_.get() + rpos_);
  const auto lead = static_cast<std::int32_t>(conn.swap ? bswap32(raw) : raw);
  if (lead < 0 || static_cast<std::uint64_t>(lead) < want) return false;
  const std::uint64_t start = pos_ + 4;
  const std::uint64_t trail = start + static_cast<std::uint64_t>(lead);
  const std::uint64_t held_end = pos_ + (rend_ - rpos_);
  unsigned char field[4];
  if (trail + 4 <= held_end) {
    std::memcpy(field, buf_.get() + rpos_ + (trail - pos_), 4);
  } else if (sysio->pread(conn.fd, field, 4, static_cast<off_t>(trail)) != 4) {
    return false;
  }
  if (load32(field) != raw) return false;
  const std::uint64_t next = trail + 4;
  if (next <= held_end) {
    rpos_ += static_cast<std::size_t>(next - pos_);
  } else {
    if (sysio->lseek(conn.fd, static_cast<off_t>(next), SEEK_SET) < 0)
      return false;
    // Only the next label is wanted from here, most likely before another
    // record passed unread: a buffer's worth read ahead would be read
    // twice. A page or two, ending on a page, holds it; a failed read
    // leaves the buffer empty for the next read to report.
    const std::size_t at = cap_ >= 2 * kBufferAlign ? next % kBufferAlign : 0;
    const std::size_t ask = std::min(cap_, 2 * kBufferAlign) - at;
    const ssize_t r = sysio->read(conn.fd, buf_.get() + at, ask);
    rpos_ = at;
    rend_ = at + (r > 0 ? static_cast<std::size_t>(r) : 0);
  }
  pos_ = next;
  if (counts.records == 0) {
    failures.first_length_raw = raw;
    failures.have_first_length = true;
  }
  ++counts.records;
  counts.last_record_bytes = static_cast<std::uint64_t>(lead);
  data_off = start;
  bytes = static_cast<std::uint64_t>(lead);
  return true;
}

int Unit::copy_through_buffer(int in_fd, std::uint64_t in_off,
                              std::uint64_t n) {
  while (n > 0) {
    const std::size_t room = write_room();
    if (room == 0) {
      if (const int err = flush()) return err;
      continue;
    }
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
    const ssize_t r = sysio->pread(in_fd, buf_.get() + wlen_, chunk,
                                   static_cast<off_t>(in_off));
    // The input was checked to hold these bytes: one that ends short has
    // changed under the run.
    if (r <= 0) return fail(*this, r < 0 ? errno : EIO);
    const auto got = static_cast<std::size_t>(r);
    wlen_ += got;
    pos_ += got;
    in_off += got;
    n -= got;
  }
  return 0;
}

int Unit::write_record_from(int in_fd, std::uint64_t in_off, std::uint64_t n) {
  if (const int err = prepare_write()) return err;
  const auto len = static_cast<std::int64_t>(n);
  if (const int err = put_length(len)) return err;
  // Only where the input and output offsets agree within a page, and only
  // whole pages (blocks are shared page for page) or whole write blocks (a
  // copy, whose writes end on block boundaries like every other); below
  // kKernelMoveBytes a call does not pay.
  std::uint64_t done = 0;
  const std::uint64_t out = pos_;
  const KernelMove move = kernel_move();
  const std::uint64_t unit =
      move == KernelMove::copy && block_ != 0 ? block_ : kBufferAlign;
  if (move != KernelMove::none && in_off % kBufferAlign == out % kBufferAlign) {
    const std::uint64_t head = (unit - out % unit) % unit;
    const std::uint64_t stop = (out + n) / unit * unit;
    if (out + head < stop && stop - (out + head) >= kKernelMoveBytes) {
      if (const int err = copy_through_buffer(in_fd, in_off, head)) return err;
      if (const int err = flush()) return err;
      done = head;
      while (out + done < stop) {
        off_t from = static_cast<off_t>(in_off + done);
        const ssize_t c =
            sysio->copy_file_range(in_fd, &from, conn.fd, nullptr,
                                   static_cast<size_t>(stop - (out + done)), 0);
        // Any refusal (another file system, an appending output, no
        // support) leaves the rest to the plain copy, which reports a
        // real failure itself.
        if (c <= 0) break;
        done += static_cast<std::uint64_t>(c);
        pos_ += static_cast<std::uint64_t>(c);
      }
      if (pos_ > out + head) marks_out();
    }
  }
  if (const int err = copy_through_buffer(in_fd, in_off + done, n - done)) {
    return err;
  }
  if (const int err = put_length(len)) return err;
  ++counts.records;
  if (wlen_ == 0) {
    ++counts.records_written;
  } else {
    ++counts.records_pending;
  }
  return 0;
}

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

int Unit::rewind() {
  // A pipe not yet used is at its start; opening it here, for reading,
  // would take the wrong end of an output.
  if (conn.deferred && conn.fd < 0) {
    counts.restart();
    reset_marks();
    return 0;
  }
  if (const int err = prepare_read()) return err;
  // Nothing taken yet: the read-ahead, if any, is the start of the file.
  if (pos_ != 0 || rpos_ != 0) {
    if (sysio->lseek(conn.fd, 0, SEEK_SET) < 0) return fail(*this, errno);
    rpos_ = rend_ = 0;
    pos_ = 0;
  }
  due.cut_pending = conn.regular || conn.denied_write != 0;
  counts.restart();
  reset_marks();
  return 0;
}

int Unit::endfile() {
  // One cut, at pos, whatever was pending.
  if (conn.denied_write == 0) due.cut_pending = false;
  if (const int err = prepare_write()) return err;
  if (const int err = flush()) return err;
  if (conn.regular &&
      sysio->ftruncate(conn.fd, static_cast<off_t>(pos_)) != 0) {
    return fail(*this, errno);
  }
  return 0;
}

}  // namespace unitio_detail
}  // namespace tavren

// The unit's buffer and its marks: sizing it, taking and handing out its
// bytes (straight to and from the caller's memory for large blocks),
// writing it out, the marks that say which groups of records reached the
// file, and the operations that move the position (rewind, endfile).
// Only Unit's member functions move the buffer or the file position;
// the framing of records, the kernel moves, formatted lines and the
// windows of the copy's pair runs have files of their own (unit.h).
#include <errno.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
  held_read_error_ = 0;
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
  // tmpfs (where the kernel copies a record's middle): no write block.
  if (block_ != 0 && conn.regular && conn.form == Form::unformatted &&
      Tuning::whole_writes_in_memory() && kernel_move() == KernelMove::copy) {
    block_ = 0;
  }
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

void Unit::move_unread_to_start() {
  // At the buffer offset that matches their file offset within a page, so
  // that every read lands page for page: on a regular file the kernel's
  // copy is many times faster when source and destination share their
  // alignment.
  const std::size_t left = rend_ - rpos_;
  const std::size_t at =
      conn.regular && cap_ >= 2 * kBufferAlign ? pos_ % kBufferAlign : 0;
  if (rpos_ != at) {
    std::memmove(buf_.get() + at, buf_.get() + rpos_, left);
    rpos_ = at;
    rend_ = at + left;
  }
}

int Unit::fill(std::size_t want) {
  if (rend_ - rpos_ >= want) return 0;
  if (held_read_error_ != 0) return take_held_read_error();
  move_unread_to_start();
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
        if (held_read_error_ != 0) return take_held_read_error();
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

void unit_mark(Word unit) {
  auto* u = unitio_detail::find_unit(unit);
  if (u && u->conn.connected) u->mark();
}

Word unit_marks_written(Word unit) {
  const auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  return u && u->conn.connected ? u->marks_written() : 0;
}

int unit_cut_to_mark(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return 0;
  return u->cut_to_mark();
}

int unit_rewind(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  // Rewinding an unconnected unit makes no connection; the first record
  // operation will.
  if (!u || !u->conn.connected) return 0;
  return u->rewind();
}

int unit_endfile(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return kErrNotConnected;
  return u->endfile();
}

}  // namespace tavren

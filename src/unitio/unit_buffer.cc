// The buffer primitives every unit routine goes through. Invariant when the
// buffer is empty: the descriptor's offset is pos (regular files).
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

void ensure_buffer(Unit& u) {
  if (u.buf && u.cap > 0) return;
  u.cap = Tuning::buffer_bytes();
  u.buf = new_unit_buffer(u.cap);
}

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

// A lost write: the unit keeps its first one, so that closing the unit, and
// with it the run, still reports the loss.
int lost_write(Unit& u, int err) {
  if (u.write_error == 0) u.write_error = err;
  marks_lost(u);
  return fail(u, err);
}

// The pending bytes and then the caller's n bytes, gathered into as few
// calls as the system allows (one, normally), looping over short writes.
int write_direct(Unit& u, const char* s, std::uint64_t n) {
  const std::uint64_t pending = u.wlen;
  const std::uint64_t total = pending + n;
  std::uint64_t done = 0;
  int err = 0;
  while (done < total) {
    iovec iov[2];
    int count = 0;
    std::uint64_t room = SSIZE_MAX;
    if (done < pending) {
      iov[count++] = {u.buf.get() + done, static_cast<size_t>(pending - done)};
      room -= pending - done;
    }
    const std::uint64_t off = done > pending ? done - pending : 0;
    // writev takes a non-const base; the bytes are only read.
    iov[count++] = {const_cast<char*>(s + off),
                    static_cast<size_t>(std::min(n - off, room))};
    const ssize_t w = sysio->writev(u.fd, iov, count);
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
  u.wlen = 0;
  if (done == total) marks_out(u);
  // The records that ended in the pending bytes are in the file once all of
  // those bytes are; otherwise they are lost, as in flush_buffer.
  if (done >= pending) u.records_written += u.records_pending;
  u.records_pending = 0;
  // pos counted the pending bytes already: take back those that never got
  // out, add what got out of the block.
  if (done < pending) {
    u.pos -= pending - done;
  } else {
    u.pos += done - pending;
  }
  return err == 0 ? 0 : lost_write(u, err);
}

}  // namespace

void marks_lost(Unit& u) {
  std::size_t whole = 0;
  while (whole < u.mark_log_len && u.mark_log[whole] <= u.pos) ++whole;
  if (whole > 0) {
    u.marks_durable += static_cast<Word>(whole);
    u.durable_pos = u.mark_log[whole - 1];
  }
  u.mark_log_len = 0;
  u.marks = u.marks_durable;
  u.mark_pos = u.durable_pos;
}

int flush_buffer(Unit& u) {
  if (u.wlen == 0) return 0;
  std::uint64_t written = 0;
  const int err = write_all(u.fd, u.buf.get(), u.wlen, written);
  const std::uint64_t unwritten = u.wlen - written;
  u.wlen = 0;
  if (err != 0) {
    // The dropped bytes never reached the file; pos stays its offset. The
    // records that ended in them are lost, even where a part got out.
    u.pos -= unwritten;
    u.records_pending = 0;
    return lost_write(u, err);
  }
  u.records_written += u.records_pending;
  u.records_pending = 0;
  marks_out(u);
  return 0;
}

int prepare_write_slow(Unit& u) {
  if (u.denied_write != 0) return fail(u, u.denied_write);
  if (u.deferred) {
    if (const int err = open_deferred(u, true)) return err;
  }
  ensure_buffer(u);
  if (u.rend > u.rpos && u.regular) {
    // Read-ahead moved the descriptor past pos.
    if (sysio->lseek(u.fd, static_cast<off_t>(u.pos), SEEK_SET) < 0) {
      return fail(u, errno);
    }
  }
  u.rpos = u.rend = 0;
  if (u.cut_pending) {
    // A sequential write makes its record the last: cut once, here, not at
    // every record, and only what lies past pos. A new or empty output has
    // nothing to cut, and a cut to length 0 makes some file systems (ext4)
    // write the whole file back at close, at the writer's expense.
    if (u.regular) {
      struct stat st;
      if (sysio->fstat(u.fd, &st) != 0) return fail(u, errno);
      if (static_cast<std::uint64_t>(st.st_size) > u.pos &&
          sysio->ftruncate(u.fd, static_cast<off_t>(u.pos)) != 0) {
        return fail(u, errno);
      }
    }
    u.cut_pending = false;
  }
  return 0;
}

int prepare_read_slow(Unit& u) {
  if (u.denied_read != 0) return fail(u, u.denied_read);
  if (u.deferred) {
    if (const int err = open_deferred(u, false)) return err;
  }
  ensure_buffer(u);
  return flush_buffer(u);
}

int write_bytes(Unit& u, const void* src, std::uint64_t n, bool swap) {
  const char* s = static_cast<const char*>(src);
  if (!swap && n >= direct_bytes(u)) return write_direct(u, s, n);
  while (n > 0) {
    std::size_t room = u.cap - u.wlen;
    if (swap) room -= room % 8;
    if (room == 0) {
      if (const int err = flush_buffer(u)) return err;
      continue;
    }
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
    if (swap) {
      copy_swapped(u.buf.get() + u.wlen, s, chunk / 8);
    } else {
      std::memcpy(u.buf.get() + u.wlen, s, chunk);
    }
    u.wlen += chunk;
    u.pos += chunk;
    s += chunk;
    n -= chunk;
  }
  return 0;
}

int fill_buffer(Unit& u, std::size_t want) {
  if (u.rend - u.rpos >= want) return 0;
  // The unread bytes move to the buffer offset that matches their file
  // offset within a page, so that every read lands page for page: on a
  // regular file the kernel's copy is many times faster when source and
  // destination share their alignment.
  const std::size_t left = u.rend - u.rpos;
  const std::size_t at =
      u.regular && u.cap >= 2 * kBufferAlign ? u.pos % kBufferAlign : 0;
  if (u.rpos != at) {
    std::memmove(u.buf.get() + at, u.buf.get() + u.rpos, left);
    u.rpos = at;
    u.rend = at + left;
  }
  while (u.rend - u.rpos < want) {
    const ssize_t r = sysio->read(u.fd, u.buf.get() + u.rend, u.cap - u.rend);
    if (r < 0) return errno;
    if (r == 0) break;
    u.rend += static_cast<std::size_t>(r);
  }
  return 0;
}

int read_bytes(Unit& u, char* dst, std::uint64_t copy, std::uint64_t n,
               std::uint64_t& got) {
  got = 0;
  copy = std::min(copy, n);
  while (got < n) {
    if (u.rend == u.rpos) {
      u.rpos = u.rend = 0;
      const std::uint64_t to_copy = copy > got ? copy - got : 0;
      if (to_copy >= direct_bytes(u)) {
        // A large block goes straight to the caller; the buffer takes what
        // follows it in the same call.
        const std::size_t ahead = std::min(kReadAheadBytes, u.cap);
        const auto ask = static_cast<size_t>(
            std::min<std::uint64_t>(to_copy, SSIZE_MAX - ahead));
        iovec iov[2] = {{dst + got, ask}, {u.buf.get(), ahead}};
        const ssize_t r = sysio->readv(u.fd, iov, 2);
        if (r < 0) return errno;
        if (r == 0) return 0;
        const auto taken =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(r), ask);
        got += taken;
        u.pos += taken;
        u.rend =
            static_cast<std::size_t>(static_cast<std::uint64_t>(r) - taken);
        continue;
      }
      if (const int err = fill_buffer(u, 1)) return err;
      if (u.rend == u.rpos) return 0;
    }
    std::uint64_t take = std::min<std::uint64_t>(u.rend - u.rpos, n - got);
    if (got < copy) {
      take = std::min(take, copy - got);
      std::memcpy(dst + got, u.buf.get() + u.rpos, static_cast<size_t>(take));
    }
    u.rpos += static_cast<std::size_t>(take);
    got += take;
    u.pos += take;
  }
  return 0;
}

int disconnect(Unit& u) {
  int err = flush_buffer(u);
  if (!u.standard && u.fd >= 0 && sysio->close(u.fd) != 0 && err == 0) {
    err = errno;
  }
  if (err == 0) err = u.write_error;
  if (err != 0) fail(u, err);
  u.connected = false;
  u.standard = false;
  u.fd = -1;
  u.rpos = u.rend = u.wlen = 0;
  u.write_error = 0;
  u.write_error_reported = false;
  u.cut_pending = false;
  u.deferred = false;
  u.denied_write = u.denied_read = 0;
  u.newline_due = false;
  return err;
}

}  // namespace unitio_detail
}  // namespace tavren

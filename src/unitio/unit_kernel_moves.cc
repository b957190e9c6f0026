// Records moved inside the kernel: a large record passed unread by the
// reader and written from the input's file by the writer, its page-aligned
// middle shared (XFS, btrfs) or copied once (tmpfs) with copy_file_range.
#include <errno.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "machine/byteswap.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {
namespace unitio_detail {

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
  count_written_record();
  return 0;
}

}  // namespace unitio_detail

bool unit_moves_in_kernel(Word from, Word to) {
  auto* a = from < 0 ? nullptr : unitio_detail::find_unit(from);
  auto* b = to < 0 ? nullptr : unitio_detail::find_unit(to);
  if (!a || !b || !a->conn.connected || !b->conn.connected) return false;
  if (a->conn.form != Form::unformatted || b->conn.form != Form::unformatted) {
    return false;
  }
  using Move = unitio_detail::Unit::KernelMove;
  const Move move = b->kernel_move();
  return a->conn.swap == b->conn.swap && a->conn.dev == b->conn.dev &&
         move != Move::none && a->kernel_move() == move;
}

bool unit_pass_record_unread(Word unit, Word words, RecordSpan& span) {
  if (words <= 0 || words >= (Word{1} << 28)) return false;
  auto* u = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || u->conn.form != Form::unformatted)
    return false;
  return u->pass_record_unread(8 * static_cast<std::uint64_t>(words),
                               span.offset, span.bytes);
}

int unit_write_record_from(Word unit, Word from, const RecordSpan& span,
                           Word words) {
  auto* in = from < 0 ? nullptr : unitio_detail::find_unit(from);
  auto* out = unit < 0 ? nullptr : unitio_detail::find_unit(unit);
  if (!in || !in->conn.connected || !out || !out->conn.connected ||
      out->conn.form != Form::unformatted) {
    return kErrBadUnit;
  }
  const std::uint64_t bytes =
      words > 0 ? std::min(8 * static_cast<std::uint64_t>(words), span.bytes)
                : 0;
  return out->write_record_from(in->conn.fd, span.offset, bytes);
}

}  // namespace tavren

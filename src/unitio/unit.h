// Inside the unit layer only: one connection (class Unit), its state
// grouped by meaning, and its buffer with the invariant beside it. The
// table of connections is unit_table.h's. Callers use unitio.h.
#ifndef TAVREN_UNITIO_UNIT_H_
#define TAVREN_UNITIO_UNIT_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "machine/byteswap.h"
#include "unitio/unitio.h"

namespace tavren {

class UnitioTestPeer;

namespace unitio_detail {

// Unit buffers start on a page: the kernel copies between the page cache
// and user memory far faster when both sides share their alignment, and
// the refills keep each byte at the buffer offset that matches its file
// offset (see Unit::fill).
inline constexpr std::size_t kBufferAlign = 4096;
struct AlignedDelete {
  void operator()(char* p) const {
    ::operator delete[](p, std::align_val_t{kBufferAlign});
  }
};
using UnitBuffer = std::unique_ptr<char[], AlignedDelete>;
inline UnitBuffer new_unit_buffer(std::size_t bytes) {
  return UnitBuffer(static_cast<char*>(
      ::operator new[](bytes, std::align_val_t{kBufferAlign})));
}

// Sizes a test may change through the peer; defaults otherwise.
class Tuning {
 public:
  static std::size_t buffer_bytes() { return buffer_bytes_; }
  static std::uint64_t max_subrecord_bytes() { return max_subrecord_bytes_; }
  static std::size_t write_block_bytes() { return write_block_bytes_; }
  static bool whole_writes_in_memory() { return whole_writes_in_memory_; }

  static constexpr std::size_t kDefaultBufferBytes = std::size_t{1} << 20;
  // Every write of a unit's bytes but its last ends on a multiple of this
  // in the file (but on tmpfs: see below). Writes at unaligned offsets leave
  // the page cache of a disk file system (ext4) with small folios, several
  // times cat's count, and cost their number in CPU and write-back; 256 KiB
  // writes measured at cat's time, 1 MiB ones sometimes far slower (the first
  // touch of a large folio). A power of two; used only by a buffer of at least
  // twice its size.
  static constexpr std::size_t kDefaultWriteBlockBytes = std::size_t{256} << 10;
  // The largest multiple of 8 that a positive 32-bit length holds, so that
  // words never straddle the subrecords this layer writes.
  static constexpr std::uint64_t kDefaultMaxSubrecordBytes = 0x7FFFFFF8;
  // An output on tmpfs takes no write block: its page cache has no folios
  // to keep large, and a copy's pair runs then go out whole from the
  // input's buffer (writes cut on blocks left a part of a pair in every
  // block to copy through the output's buffer, 8 % of the bytes on 64 KiB
  // records).
  static constexpr bool kDefaultWholeWritesInMemory = true;

 private:
  friend class tavren::UnitioTestPeer;
  static std::size_t buffer_bytes_;
  static std::uint64_t max_subrecord_bytes_;
  static std::size_t write_block_bytes_;
  static bool whole_writes_in_memory_;
};

// What a unit is connected to: set by the open, fixed until the close.
struct Connection {
  bool connected = false;
  bool standard = false;  // a standard stream: flushed, never closed or cut
  bool regular = false;   // a regular file: seeks and cuts apply
  int fd = -1;
  Form form = Form::formatted;
  bool swap = false;  // decided once at open from the unit's order
  // A pipe or FIFO: opened by name at its first read or write, for that
  // direction only, since a process that holds both ends of its own pipe
  // never sees the end of the data nor a reader that went away. fd stays
  // -1 until then, and the buffer empty, so the fast paths take the slow
  // one.
  bool deferred = false;
  bool deferred_for_write = false;  // the direction it was opened in
  bool append = false;              // opened O_APPEND
  bool created = false;             // the open made the file
  // The file this open made is removed at the end while still empty
  // (unit_discard_created).
  bool discard_if_empty = false;
  // A file without a name yet (O_TMPFILE): file is the name it is meant to
  // get, and unit_link_file gives it one.
  bool anonymous = false;
  // A terminal, pipe or socket: a formatted unit writes out every line at
  // once, so a stopped run still shows how far it got.
  bool line_flush = false;
  // The open got only one direction (a read-only file, say): the error
  // that refused the other, reported by the first operation that needs it.
  int denied_write = 0;
  int denied_read = 0;
  std::string file;  // the name diagnostics show
  // The identity of a regular file, so no other unit connects it too.
  unsigned long long dev = 0;
  unsigned long long ino = 0;

  // What a close leaves: unconnected, no descriptor, nothing deferred or
  // denied. The name and the identity stay for the diagnostics.
  void release() {
    connected = false;
    standard = false;
    fd = -1;
    deferred = false;
    denied_write = denied_read = 0;
  }
};

// What the next operation must do first; nothing once it has.
struct Due {
  bool cut_pending = false;  // the next write cuts the file at pos first
  // The appended file's last line had no newline: one goes out before the
  // first line written.
  bool newline_due = false;
};

// What went wrong on the unit, for the diagnostics: kept until a new
// connection, and the lost write until the close reports it.
struct Failures {
  int last_error = 0;
  int write_error = 0;       // first lost write since open, repeated at close
  std::string error_file;    // the file of the last failure
  std::string error_detail;  // more about the last failure, or empty
  // The diagnostic of write_error is out already: the close still fails,
  // without a second line for the same loss.
  bool write_error_reported = false;
  RecordPlace failed_read{};
  // The leading length field of the first record as it lies in the file,
  // kept by the general path of a read: a failed first read can then tell
  // a file in the other byte order from a damaged one.
  std::uint32_t first_length_raw = 0;
  bool have_first_length = false;
  // The bytes asked for by the last read that failed as a record shorter
  // than them.
  std::uint64_t short_record_wanted = 0;
  // The length fields of the (sub)record whose framing failed last, as
  // read, for the diagnostic's numbers: the leading one and its offset;
  // the data bytes the file held after it; the trailing one and its offset,
  // or how many of its 4 bytes the file still held.
  struct Framing {
    std::uint64_t lead_at = 0;
    std::int64_t lead = 0;
    std::uint64_t data_held = 0;
    std::uint64_t trail_at = 0;
    std::int64_t trail = 0;
    std::size_t trail_bytes = 0;
    bool continuation_lost = false;  // a chain's promised next part is gone
  } framing;

  // The lost write is told (or was) and forgotten.
  void forget_lost_write() {
    write_error = 0;
    write_error_reported = false;
  }
  // A new connection starts without a failure of its own. The rest stays
  // until the next failure overwrites it.
  void fresh_connection() {
    last_error = 0;
    forget_lost_write();
    failed_read = {};
  }
};

// The records a unit has passed, since the open or the last rewind.
struct Counts {
  Word records = 0;          // records passed
  Word records_pending = 0;  // records written whose end is in the buffer
  Word records_written = 0;  // records wholly in the file
  // The data bytes of the last record read (all its subrecords), also of
  // one that failed as shorter than asked: what the caller's words left on
  // disk or missed. Kept by a restart: it belongs to that read.
  std::uint64_t last_record_bytes = 0;

  void restart() { records = records_pending = records_written = 0; }
};

// One connection: what it is, what is due, what happened to it and its
// counts (public, set by the open and the operations and read by the
// routines), and its buffer (private: only the member functions and the
// inline fast paths below read or move it). The members live by concern:
// unit_buffer.cc the buffer and its marks, unit_records.cc the framing
// of records, unit_kernel_moves.cc the records moved inside the kernel,
// unit_lines.cc formatted lines, unit_windows.cc the pair runs' windows.
class Unit {
 public:
  Connection conn;
  Due due;
  Failures failures;
  Counts counts;

  // The one reset of the buffer state: empty, the file position at pos,
  // the record counts and marks afresh. allocate: a buffer of the tuned
  // size is kept or made now; otherwise it comes at the first use (a FIFO
  // not yet opened, a standard stream).
  void reset_buffer(std::uint64_t pos, bool allocate);
  // Takes the buffer away (a FIFO's comes with its descriptor).
  void drop_buffer();
  // File offset of the next byte the unit hands out or takes.
  std::uint64_t position() const { return pos_; }
  bool has_pending() const { return wlen_ > 0; }

  // Ready to take bytes: drops read-ahead (seeking back to pos) and makes a
  // pending cut. Ready to hand out bytes: writes out pending bytes.
  int prepare_write() {
    if (writing()) {
      rpos_ = rend_ = 0;
      return 0;
    }
    return prepare_write_slow();
  }
  int prepare_read() { return reading() ? 0 : prepare_read_slow(); }
  // Writes out the pending bytes. A failed write drops them and is kept
  // in failures.write_error.
  int flush();
  // Appends n bytes, through the buffer or, for blocks of direct_bytes and
  // more without swap, straight from src in one gather write with the
  // pending bytes. With swap, src holds 8-byte words and n is a multiple of
  // 8; they are swapped on the way (src is the caller's and stays as it is).
  int write_bytes(const void* src, std::uint64_t n, bool swap);
  // Flushes and releases the connection; the standard streams stay open.
  // Returns the first error of the flush and the close, or the kept lost
  // write. The entry stays in the table, unconnected.
  int disconnect();

  // A record wholly in the buffer (both length fields), holding at least
  // the want bytes asked for: copied out in one piece. False leaves the
  // unit as it was, for read_record.
  bool take_buffered_record(Word* words, std::uint64_t want, bool swap) {
    const std::size_t avail = rend_ - rpos_;
    if (avail < 8) return false;
    const char* p = buf_.get() + rpos_;
    const std::uint32_t raw = load32(p);
    const auto len = static_cast<std::int32_t>(conn.swap ? bswap32(raw) : raw);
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
    rpos_ += step;
    pos_ += step;
    ++counts.records;
    counts.last_record_bytes = static_cast<std::uint64_t>(len);
    return true;
  }
  // A record of bytes bytes with its two length fields, fitting the room
  // left in the buffer of a unit that is writing: one check, one copy. A
  // large record that needs no swap goes straight from the caller instead
  // (false: write_record takes it).
  bool put_buffered_record(const Word* words, std::uint64_t bytes, bool swap) {
    if (bytes > Tuning::max_subrecord_bytes() || bytes + 8 > write_room() ||
        (!swap && bytes >= direct_bytes())) {
      return false;
    }
    char* p = buf_.get() + wlen_;
    std::uint32_t raw = static_cast<std::uint32_t>(bytes);
    if (conn.swap) raw = bswap32(raw);
    store32(p, raw);
    if (swap) {
      copy_swapped(p + 4, words, static_cast<std::size_t>(bytes / 8));
    } else if (bytes > 0) {
      std::memcpy(p + 4, words, static_cast<std::size_t>(bytes));
    }
    store32(p + 4 + bytes, raw);
    wlen_ += static_cast<std::size_t>(bytes) + 8;
    pos_ += bytes + 8;
    ++counts.records;
    ++counts.records_pending;
    return true;
  }
  // Whether the fast paths apply: the unit is reading (nothing pending) or
  // writing (nothing read ahead, no cut to make).
  bool reading() const { return buf_ && wlen_ == 0 && conn.denied_read == 0; }
  bool writing() const { return buf_ && rend_ == rpos_ && !due.cut_pending; }
  // The general paths of a record, a line and the positioning operations
  // (as unit_read_record, unit_write_record, unit_read_line, unit_rewind
  // and unit_endfile say).
  Outcome read_record(Word* words, Word n, bool reversed);
  int write_record(const Word* words, Word n, bool reversed);
  Outcome read_line(char* out, std::size_t cap, std::size_t& len, bool* nul);
  int rewind();
  int endfile();

  // How write_record_from moves the page-aligned middle of a large record
  // inside the kernel, found out once per open: not at all; sharing its
  // blocks (a regular file on XFS or btrfs), page for page; or copying it
  // (tmpfs: one copy where a read and a write make two), in whole write
  // blocks where the unit has them.
  enum class KernelMove { none, share, copy };
  KernelMove kernel_move();
  // Passes the next record without reading its data, when it is a single
  // subrecord of at least want bytes whose trailing length agrees: data_off
  // is the file offset of its data, bytes their count. False leaves the
  // unit as it was, for the general read to take the record (and say what
  // is wrong with it).
  bool pass_record_unread(std::uint64_t want, std::uint64_t& data_off,
                          std::uint64_t& bytes);
  // Writes a record of n bytes that lie in the file of in_fd from in_off,
  // as they lie there: the page-aligned middle moved inside the kernel
  // (shared blocks, where the offsets agree within a page), the rest
  // through the buffer.
  int write_record_from(int in_fd, std::uint64_t in_off, std::uint64_t n);

  // Windows on the buffer (unit_read_window and the rest, whose
  // preconditions the asserts check in a debug build): false lends
  // nothing.
  bool read_window(UnitWindow& w) {
    if (!reading() || rend_ == rpos_ || counts.records == 0) return false;
    w = {buf_.get() + rpos_, rend_ - rpos_, conn.swap, 0};
    return true;
  }
  // More of the file behind the read window, until it holds need bytes or
  // the file ends; true when it grew. small_reads: in reads of
  // kRunReadBytes, for a writer whose writes end anywhere.
  bool refill_window(std::size_t need, bool small_reads);
  void take_window(std::size_t n, Word records, std::uint64_t last_bytes) {
    assert(reading() && counts.records > 0 && n <= rend_ - rpos_ &&
           "unit_take_window beyond the read window lent");
    rpos_ += n;
    pos_ += n;
    counts.records += records;
    counts.last_record_bytes = last_bytes;
  }
  // Writes end where their bytes do, not on write blocks.
  bool writes_whole() const { return block_ == 0; }
  bool write_window(UnitWindow& w) {
    if (!writing()) return false;
    rpos_ = rend_ = 0;
    const std::uint64_t run = pair_run_bytes();
    w = {buf_.get() + wlen_, write_room(), conn.swap,
         std::min<std::uint64_t>(Tuning::max_subrecord_bytes(), run)};
    return true;
  }
  // Appends n bytes of whole groups of group_records records each from
  // src (another unit's buffer, say): up to the last block boundary they
  // reach straight from src, with the pending bytes, the rest through the
  // buffer. Marks and counts go group by group, so a lost write keeps the
  // groups that reached the file whole.
  int write_groups(const char* src, std::size_t n, Word group_records,
                   const std::uint64_t* ends, std::size_t groups);

  // Marks: the end of a group of records (a pair), the groups wholly in
  // the file, and the cut back to the last of them after a lost write.
  void mark();
  Word marks_written() const { return marks_durable_; }
  int cut_to_mark();

 private:
  friend class tavren::UnitioTestPeer;

  int prepare_write_slow();
  int prepare_read_slow();
  void ensure_buffer();
  // Gives the buffer the tuned size, and the write block that goes with it.
  void size_buffer();
  // Bytes the buffer takes before it must go out: up to the next block
  // boundary of the file, so that every write ends on one.
  std::size_t write_room() const {
    if (block_ == 0) return cap_ - wlen_;
    const std::uint64_t base = pos_ - wlen_;
    return block_ - static_cast<std::size_t>(base & (block_ - 1)) - wlen_;
  }
  // Blocks of at least kDirectBytes go straight between the file and the
  // caller's words, skipping the copy through the unit buffer; held at the
  // buffer's size, so that a small buffer (a test's) takes the same paths.
  // Below 64 KiB a call per record, into words that do not share the
  // file's page alignment, costs more than the copy it saves (measured on
  // records of 16 KiB).
  static constexpr std::size_t kDirectBytes = std::size_t{64} << 10;
  std::size_t direct_bytes() const {
    return cap_ < kDirectBytes ? cap_ : kDirectBytes;
  }
  int write_direct(const char* s, std::uint64_t n);
  int put_split_word(const char* s, std::size_t room);
  int write_direct_to_block(const char*& s, std::uint64_t& n);
  int lost_write(int err);
  // Moves the unread bytes to the buffer's start (reading).
  void move_unread_to_start();
  // Makes at least want bytes (want <= capacity) readable unless the file
  // ends first. Returns 0 or errno.
  int fill(std::size_t want);
  // What the next read of fill asks for, need bytes at least: the room
  // left, or less so that it ends kPastBlockBytes past a write block
  // boundary of the file.
  std::size_t read_room(std::size_t need) const;
  // A pair run takes data records of up to kDirectBytes, held below the
  // buffer's size. In one byte order a run goes out straight from the
  // input's buffer, with no copy, so records of kDirectBytes itself (8192
  // words, a 128 x 64 grid) go there too rather than through the caller's
  // words, a copy each way.
  std::size_t pair_run_bytes() const {
    return cap_ <= kDirectBytes ? cap_ - 1 : kDirectBytes;
  }
  // The largest pair a copy's pair run takes (a data record of up to
  // kDirectBytes, its framing and a label), and the next one's label.
  static constexpr std::size_t kPastBlockBytes = kDirectBytes + (8 << 10);
  // A pair run's read for a writer that writes whole: each read is written
  // out before the next, while its bytes are still in the cache (reads of a
  // whole 1 MiB buffer left them to memory: 1.09 of cat's time on tmpfs
  // against 1.05 for reads of 128 KiB).
  static constexpr std::size_t kRunReadBytes = std::size_t{128} << 10;
  // Takes n bytes of the data that follows: the first min(n, copy) go to
  // dst (straight from the file for large blocks, with a read-ahead into
  // the buffer in the same call), the rest are passed. got is the number of
  // bytes taken, less than n only when the file ended.
  int read_bytes(char* dst, std::uint64_t copy, std::uint64_t n,
                 std::uint64_t& got);
  std::int32_t take_length();
  int need_length(int short_err);
  int read_chain(char* dst, std::uint64_t want, std::uint64_t& stored);
  int put_length(std::int64_t len);
  // Counts a record just written whole by the general paths: in the file
  // already when nothing is pending (its end went out with a direct
  // write), else with the pending bytes.
  void count_written_record() {
    ++counts.records;
    if (wlen_ == 0) {
      ++counts.records_written;
    } else {
      ++counts.records_pending;
    }
  }
  // n bytes of the file of in_fd from in_off, appended through the buffer.
  int copy_through_buffer(int in_fd, std::uint64_t in_off, std::uint64_t n);
  bool refill_line(Outcome& got);
  void reset_marks();
  // Notes where a mark made with bytes pending ends.
  void log_mark(std::uint64_t end);
  void allocate_mark_log();
  void marks_out();
  void marks_lost();

  // The buffer holds either bytes read ahead, buf_[rpos_, rend_), or bytes
  // not yet written, buf_[0, wlen_), never both. pos_ is the file offset of
  // buf_[rpos_] when reading and of buf_[wlen_] when writing; with the
  // buffer empty it is the descriptor's offset (regular files). Only these
  // member functions change pos_.
  UnitBuffer buf_;
  std::size_t cap_ = 0;    // bytes
  std::size_t block_ = 0;  // write block, a power of two; 0: none
  int kernel_move_ = -1;   // a KernelMove; -1: not yet asked
  // A read error (or a stop's interrupted read) that refill_window met,
  // held for the unit's next read to report as if it had met it.
  int held_read_error_ = 0;
  int take_held_read_error() {
    const int err = held_read_error_;
    held_read_error_ = 0;
    return err;
  }
  std::size_t rpos_ = 0;
  std::size_t rend_ = 0;
  std::size_t wlen_ = 0;
  std::uint64_t pos_ = 0;
  // Groups of records marked since open or rewind: the last mark, and the
  // last one whose bytes have all reached the file.
  // durable_pos_ <= mark_pos_ <= pos_.
  Word marks_ = 0;
  std::uint64_t mark_pos_ = 0;
  Word marks_durable_ = 0;
  std::uint64_t durable_pos_ = 0;
  // The ends of the marks after the durable one, ascending: after a write
  // that got only part of its bytes out, they tell which groups are whole
  // in the file. Sized with the buffer of a unit that may write (else at
  // the first mark).
  std::unique_ptr<std::uint64_t[]> mark_log_;
  std::size_t mark_log_cap_ = 0;
  std::size_t mark_log_len_ = 0;
};

}  // namespace unitio_detail
}  // namespace tavren

#endif  // TAVREN_UNITIO_UNIT_H_

// The unit layer in real use: large records passed unread and written
// from the input's file.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_file;
using testing::record;
using testing::ScopedSysIo;
using testing::write_file;

class UnitKernelMoveTest : public testing::UnitTest {};

std::vector<Word> counting(Word n, Word from = 1) {
  std::vector<Word> w;
  for (Word i = 0; i < n; ++i) w.push_back(from + i);
  return w;
}

// What the unit layer did on the two files, seen through the system-call
// table: where each write of the output ended (writes, gathers and kernel
// copies alike), how many kernel copies moved bytes, and how many bytes
// the input's own reads (into its buffer or the caller's words, not the
// output's copies from its file) took.
struct MoveLog {
  long fs_type = 0;          // what fstatfs reports for every file
  bool refuse_copy = false;  // copy_file_range fails as where unsupported
  int out_fd = -1;
  int in_fd = -1;
  std::vector<long long> write_ends;
  long copies = 0;
  long long bytes_read = 0;
};
MoveLog move_log;

void note_write_end(int fd, ssize_t got) {
  if (fd == move_log.out_fd && got > 0)
    move_log.write_ends.push_back(kPosixSysIo.lseek(fd, 0, SEEK_CUR));
}
void note_read(int fd, ssize_t got) {
  if (fd == move_log.in_fd && got > 0) move_log.bytes_read += got;
}

void log_kernel_moves(SysIo& t) {
  t.fstatfs = [](int fd, struct statfs* st) {
    const int r = kPosixSysIo.fstatfs(fd, st);
    if (r == 0) st->f_type = move_log.fs_type;
    return r;
  };
  t.write = [](int fd, const void* p, size_t n) {
    const ssize_t w = kPosixSysIo.write(fd, p, n);
    note_write_end(fd, w);
    return w;
  };
  t.writev = [](int fd, const iovec* iov, int count) {
    const ssize_t w = kPosixSysIo.writev(fd, iov, count);
    note_write_end(fd, w);
    return w;
  };
  t.copy_file_range = [](int in, off_t* in_off, int out, off_t* out_off,
                         size_t n, unsigned flags) -> ssize_t {
    if (move_log.refuse_copy) {
      errno = EXDEV;
      return -1;
    }
    const ssize_t c =
        kPosixSysIo.copy_file_range(in, in_off, out, out_off, n, flags);
    if (c > 0) ++move_log.copies;
    note_write_end(out, c);
    return c;
  };
  t.read = [](int fd, void* p, size_t n) {
    const ssize_t r = kPosixSysIo.read(fd, p, n);
    note_read(fd, r);
    return r;
  };
  t.readv = [](int fd, const iovec* iov, int count) {
    const ssize_t r = kPosixSysIo.readv(fd, iov, count);
    note_read(fd, r);
    return r;
  };
}

// Copies unit 1 to unit 2 record by record, as a relabel of pairs does:
// records of at least kLarge words passed unread and written from unit 1's
// file, the others read and written. False at the first failure.
constexpr Word kLarge = Word{32} << 10;  // 256 KiB
bool copy_records(const std::vector<Word>& sizes) {
  std::vector<Word> words;
  for (const Word n : sizes) {
    RecordSpan span;
    if (n >= kLarge && unit_moves_in_kernel(1, 2) &&
        unit_pass_record_unread(1, n, span)) {
      if (unit_write_record_from(2, 1, span, n) != 0) return false;
      continue;
    }
    words.assign(static_cast<std::size_t>(n), 0);
    if (unit_read_record(1, words.data(), n) != Outcome::done ||
        unit_write_record(2, words.data(), n) != 0) {
      return false;
    }
  }
  return true;
}

// Data records of 256 KiB and more, between small ones that move the next
// one's offset: each starts at another offset within a page and within a
// write block, some cross one block boundary or several, one ends the
// file. The bytes come out as the input holds them, every write but the
// last ends on a write block boundary (tmpfs) or a page (XFS: blocks are
// shared page for page), and only what the unit layer needs of the input
// is read: the labels, never the moved data.
TEST_F(UnitKernelMoveTest, SameBytesAndWritesOnBoundaries) {
  constexpr long kTmpfs = 0x01021994;
  constexpr long kXfs = 0x58465342;
  constexpr long kExt4 = 0xEF53;
  const std::vector<Word> sizes = {8,     32768, 8,      40000, 3,     65000,
                                   8,     99999, 1,      32769, 70000, 8,
                                   65343, 2,     131072, 8,     45000};
  const struct {
    const char* what;
    long fs_type;
    bool refuse_copy;
    long long boundary;  // every write but the last ends on a multiple
    bool moves;          // the kernel copied some of it
  } cases[] = {
      {"tmpfs", kTmpfs, false, 256 << 10, true},
      {"xfs", kXfs, false, 4096, true},
      {"tmpfs, kernel copy refused", kTmpfs, true, 256 << 10, false},
      {"ext4", kExt4, false, 256 << 10, false},
  };
  std::string input;
  Word from = 1;
  for (const Word n : sizes) {
    input += record(counting(n, from), Endian::little);
    from += n;
  }
  write_file("in.pk", input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    move_log = {};
    move_log.fs_type = c.fs_type;
    move_log.refuse_copy = c.refuse_copy;
    ScopedSysIo io(log_kernel_moves);
    ASSERT_EQ(unit_open(1, "in.pk", Form::unformatted, OpenStatus::old), 0);
    ASSERT_EQ(unit_open(2, "out.pk", Form::unformatted), 0);
    move_log.in_fd = UnitioTestPeer::descriptor(1);
    move_log.out_fd = UnitioTestPeer::descriptor(2);
    EXPECT_EQ(unit_moves_in_kernel(1, 2), c.fs_type != kExt4);
    ASSERT_TRUE(copy_records(sizes));
    std::vector<Word> one(1);
    EXPECT_EQ(unit_read_record(1, one.data(), 1), Outcome::end_of_file);
    ASSERT_EQ(unit_close(2), 0);
    ASSERT_EQ(unit_close(1), 0);
    EXPECT_TRUE(read_file("out.pk") == input) << "the output differs";
    const std::vector<long long>& ends = move_log.write_ends;
    ASSERT_GE(ends.size(), 2u);
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
      EXPECT_EQ(ends[i] % c.boundary, 0)
          << "write " << i + 1 << " ends at " << ends[i];
    }
    EXPECT_EQ(ends.back(), static_cast<long long>(input.size()));
    EXPECT_EQ(move_log.copies > 0, c.moves);
    if (c.fs_type != kExt4) {
      // The input's reads take its first buffer, the small records and two
      // pages after each large record passed beyond the buffer, for the
      // label that follows: never the data of those again.
      long long bound = 1 << 20;
      for (const Word n : sizes) bound += n >= kLarge ? 2 * 4096 : 8 * n + 8;
      EXPECT_LE(move_log.bytes_read, bound);
    }
  }
}

// A record passed unread must agree in both length fields; one that does
// not, or that the file cuts, is left to the read, which says what is
// wrong, and the next read after a good one starts at the next record
// whatever the file holds there.
TEST_F(UnitKernelMoveTest, DamagedRecordIsLeftToTheRead) {
  constexpr Word n = 40000;
  const std::string good = record(counting(n), Endian::little);
  std::string bad_trail = good;
  bad_trail[good.size() - 2] ^= 1;
  const struct {
    const char* what;
    std::string file;
    bool passes;
    Outcome then;  // the read of the record after it
  } cases[] = {
      {"a good record, then the end", good, true, Outcome::end_of_file},
      {"a good record, then 3 stray bytes", good + "abc", true,
       Outcome::end_of_file},
      {"a good record, then another", good + record({7}, Endian::little), true,
       Outcome::done},
      {"a damaged trailing length", bad_trail, false, Outcome::error},
      {"cut inside the data", good.substr(0, good.size() - 5000), false,
       Outcome::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    write_file("in.pk", c.file);
    ASSERT_EQ(unit_open(1, "in.pk", Form::unformatted, OpenStatus::old), 0);
    RecordSpan span;
    ASSERT_EQ(unit_pass_record_unread(1, n, span), c.passes);
    std::vector<Word> w(static_cast<std::size_t>(n));
    if (c.passes) {
      EXPECT_EQ(span.offset, 4u);
      EXPECT_EQ(span.bytes, 8u * n);
      EXPECT_EQ(unit_read_record(1, w.data(), 1), c.then);
      if (c.then == Outcome::done) {
        EXPECT_EQ(w[0], 7);
      }
    } else {
      // The unit is where it was: the read takes the record and fails.
      EXPECT_EQ(unit_read_record(1, w.data(), n), c.then);
    }
    ASSERT_EQ(unit_close(1), 0);
  }
}

}  // namespace
}  // namespace tavren

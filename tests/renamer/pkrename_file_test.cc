// pkrename_file in this process, against a file that another process
// changes between the check and the writes, and writes that fail: a
// system-call table that forwards to the POSIX one and acts on cue.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "renamer/pkrename_test_helper.h"
#include "renamer/renamer.h"
#include "support/packed_file.h"
#include "support/temp_dir.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::file_name;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::word_bytes;
using testing::write_file;

// What the table does. The writes of the names go in batches, each opened
// by a stat of the file's name (the first stat is the open's, the last
// the one after the sync): act_at_stat acts before the Nth.
struct Cue {
  long act_at_stat = 0;
  std::function<void()> act;
  std::function<void(int prot)> after_map;         // after each mapping is made
  std::function<void(off_t, ssize_t)> after_read;  // after each pread
  std::function<void()> before_read;               // before each pread
  std::function<void()> after_write;               // after each pwrite
  int fail_fsync = 0;   // an errno for fsync to fail with
  int fail_mmap = 0;    // an errno for a writable mapping to fail with
  int fail_view = 0;    // an errno for a read-only mapping to fail with
  int fail_pwrite = 0;  // an errno for pwrite to fail with
  long stats = 0;
  long fsyncs = 0;
  long reads = 0;
  // What the file gave in all: by pread, and as read-only mappings.
  std::size_t read_bytes = 0;
};
Cue* cue = nullptr;

int cued_stat(const char* path, struct stat* st) {
  if (++cue->stats == cue->act_at_stat && cue->act) cue->act();
  return kPosixSysIo.stat(path, st);
}

int cued_fsync(int fd) {
  ++cue->fsyncs;
  if (cue->fail_fsync != 0) {
    errno = cue->fail_fsync;
    return -1;
  }
  return kPosixSysIo.fsync(fd);
}

void* cued_mmap(void* addr, size_t n, int prot, int flags, int fd,
                off_t offset) {
  const bool write = (prot & PROT_WRITE) != 0;
  if (write && cue->fail_mmap != 0) {
    errno = cue->fail_mmap;
    return MAP_FAILED;
  }
  if (!write && cue->fail_view != 0) {
    errno = cue->fail_view;
    return MAP_FAILED;
  }
  void* p = kPosixSysIo.mmap(addr, n, prot, flags, fd, offset);
  if (p != MAP_FAILED && !write) cue->read_bytes += n;
  if (cue->after_map) cue->after_map(prot);
  return p;
}

ssize_t cued_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (cue->fail_pwrite != 0) {
    errno = cue->fail_pwrite;
    return -1;
  }
  const ssize_t put = kPosixSysIo.pwrite(fd, buf, n, offset);
  if (cue->after_write) cue->after_write();
  return put;
}

ssize_t counted_pread(int fd, void* buf, size_t n, off_t offset) {
  ++cue->reads;
  if (cue->before_read) cue->before_read();
  const ssize_t got = kPosixSysIo.pread(fd, buf, n, offset);
  if (got > 0) cue->read_bytes += static_cast<std::size_t>(got);
  if (cue->after_read) cue->after_read(offset, got);
  return got;
}

class ScopedCue {
 public:
  explicit ScopedCue(Cue& c) : table_(kPosixSysIo) {
    cue = &c;
    table_.stat = cued_stat;
    table_.fsync = cued_fsync;
    table_.mmap = cued_mmap;
    table_.pread = counted_pread;
    table_.pwrite = cued_pwrite;
    sysio = &table_;
  }
  ~ScopedCue() {
    sysio = &kPosixSysIo;
    cue = nullptr;
  }
  ScopedCue(const ScopedCue&) = delete;
  ScopedCue& operator=(const ScopedCue&) = delete;

 private:
  SysIo table_;
};

// Three pairs of 40 data words; pair i's name word at 20 + 400 (i - 1).
std::vector<Pair> three_pairs() {
  std::vector<Pair> pairs;
  for (Word i = 1; i <= 3; ++i) {
    pairs.push_back({file_label("GRID", i, "OLDN", 0, 8, 5, 0, 1),
                     std::vector<Word>(40, 1000 + i)});
  }
  return pairs;
}
constexpr std::size_t kPairBytes = 72 + 8 + 320;
std::size_t name_at(int pair) { return 20 + kPairBytes * (pair - 1); }

// Pairs of 600 data words, so that each name word lies in a page of its
// own.
std::vector<Pair> paged_pairs() {
  std::vector<Pair> pairs;
  for (Word i = 1; i <= 3; ++i) {
    pairs.push_back({file_label("GRID", i, "OLDN", 0, 600, 1, 0, 1),
                     std::vector<Word>(600, i)});
  }
  return pairs;
}
constexpr std::size_t kPagedPairBytes = 72 + 8 + 4800;

// n pairs like three_pairs' first, over several pages.
std::vector<Pair> small_pairs(int n) {
  auto pairs = three_pairs();
  pairs.resize(1);
  pairs.resize(static_cast<std::size_t>(n), pairs[0]);
  return pairs;
}

// Another process's write: pwrite through a descriptor of its own.
void overwrite(std::size_t at, const std::string& bytes) {
  const int fd = ::open("f.pk", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

struct Outcome {
  int status;
  std::string report;
};
Outcome relabel() {
  Outcome o;
  o.status = pkrename_file("f.pk", nc4to8("NEWN"), false, o.report);
  return o;
}

TEST(PkrenameFileTest, FileChangedAfterTheCheckIsNotWrittenFurther) {
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"another name written into pair 2",
       [] {
         overwrite(name_at(2), word_bytes(file_name("XXXX"), Order::little));
       }},
      {"the file rewritten with other pairs",
       [] {
         auto other = three_pairs();
         other[0].data.resize(20);  // every later pair moves
         const std::string bytes = packed_bytes(other, Order::little);
         overwrite(0, bytes);
       }},
      {"the file cut short", [] { ASSERT_EQ(::truncate("f.pk", 500), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("f.pk", packed_bytes(three_pairs(), Order::little));
    std::string changed;
    Cue cue;
    cue.act_at_stat = 3;  // before batch 2, once pair 1 has its new name
    cue.act = [&] {
      c.change();
      changed = read_file("f.pk");
    };
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    EXPECT_EQ(o.status, kPkrenameLeftAlone);
    EXPECT_EQ(o.report,
              "f.pk changed during the run; it was not relabelled past pair 1");
    // The other writer's bytes stay as it wrote them: nothing went to
    // offsets the check worked out.
    EXPECT_EQ(read_file("f.pk"), changed);
  }
}

// Another program writing data words while the names go out (one that
// ignores the lock): only the name words are written, so its writes stand,
// whether the names are stored through the mapping (small pairs) or
// written one by one (pairs of a page and more).
TEST(PkrenameFileTest, AnotherWritersDataWordsStand) {
  const struct {
    const char* what;
    std::size_t pair_bytes;
  } cases[] = {{"small pairs", kPairBytes}, {"large pairs", kPagedPairBytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    // Two pairs in one batch, whose names have a data record between them.
    PkrenameTestPeer::set_limits(2, 8192, 4096);
    auto pairs = c.pair_bytes == kPairBytes ? three_pairs() : paged_pairs();
    pairs.resize(2);
    write_file("f.pk", packed_bytes(pairs, Order::little));
    constexpr std::size_t kDataWord = 100;  // in pair 1's data record
    Word value = 0;
    auto write_data = [&] {
      overwrite(kDataWord, word_bytes(++value, Order::little));
    };
    Cue cue;
    // Once the check is done (before the batch, when the names' mapping is
    // made, after each name's write), the other program writes the word.
    cue.act_at_stat = 2;
    cue.act = write_data;
    cue.after_map = [&](int prot) {
      if ((prot & PROT_WRITE) != 0) write_data();
    };
    cue.after_write = write_data;
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    PkrenameTestPeer::reset();
    EXPECT_EQ(o.status, kPkrenameRelabelled) << o.report;
    ASSERT_GT(value, 1);
    const std::string after = read_file("f.pk");
    EXPECT_EQ(after.substr(kDataWord, 8), word_bytes(value, Order::little));
    for (int pair = 1; pair <= 2; ++pair) {
      EXPECT_EQ(after.substr(20 + c.pair_bytes * (pair - 1), 8),
                word_bytes(file_name("NEWN"), Order::little));
    }
  }
}

// Pairs appended during the run were never checked: the run does not
// claim them.
TEST(PkrenameFileTest, PairsAddedDuringTheRunAreNotClaimed) {
  testing::ScopedTempDir dir;
  write_file("f.pk", packed_bytes(three_pairs(), Order::little));
  Cue cue;
  cue.act_at_stat = 3;
  cue.act = [] {
    overwrite(3 * kPairBytes, packed_bytes({three_pairs()[0]}, Order::little));
  };
  Outcome o;
  {
    ScopedCue scoped(cue);
    o = relabel();
  }
  EXPECT_EQ(o.status, kPkrenameLeftAlone);
  EXPECT_EQ(o.report,
            "f.pk changed during the run; it was not relabelled past pair 3");
  const std::string after = read_file("f.pk");
  EXPECT_EQ(after.substr(name_at(3), 8),
            word_bytes(file_name("NEWN"), Order::little));
  EXPECT_EQ(after.substr(name_at(4), 8),
            word_bytes(file_name("OLDN"), Order::little));
}

// Cut during the writes, between two names of one batch: a store into a
// page of the mapping the file no longer holds faults, and a name written
// by pwrite finds the file short when its old name is read again; either
// way the run ends as for any cut file, with the names before it written.
TEST(PkrenameFileTest, FileCutDuringTheWritesEndsAsACutFile) {
  const struct {
    const char* what;
    std::vector<Pair> pairs;
    off_t cut_to;
    int written;  // the pairs whose names are written before the cut
  } cases[] = {
      // Pair 11's name word ends at 4028, pair 12's lies in the next page.
      {"stored through the mapping", small_pairs(30), 4096, 11},
      {"written one by one", paged_pairs(), 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    PkrenameTestPeer::set_limits(2, 8192, 4096);  // batches of 16 pairs
    write_file("f.pk", packed_bytes(c.pairs, Order::little));
    Cue cue;
    auto cut = [&] { ASSERT_EQ(::truncate("f.pk", c.cut_to), 0); };
    cue.after_map = [&](int prot) {
      if ((prot & PROT_WRITE) != 0) cut();
    };
    cue.after_write = cut;
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    PkrenameTestPeer::reset();
    EXPECT_EQ(o.status, kPkrenameLeftAlone);
    EXPECT_EQ(o.report,
              "f.pk changed during the run; it was not relabelled past pair " +
                  std::to_string(c.written));
    const std::string after = read_file("f.pk");
    const std::size_t pair_bytes = c.pairs[0].data.size() * 8 + 80;
    EXPECT_EQ(after.substr(20 + pair_bytes * (c.written - 1), 8),
              word_bytes(file_name("NEWN"), Order::little));
  }
}

// Cut while the check reads it: the file ended early, not a disk fault,
// whether the check reads by pread (large pairs) or through the mapping
// (small ones), where the bytes past the cut read as zeros in the page
// cut in the middle and fault in a page beyond it.
TEST(PkrenameFileTest, FileCutDuringTheCheckEndedEarly) {
  auto large = three_pairs();
  for (auto& p : large) {
    p.label = file_label("GRID", 1, "OLDN", 0, 2100, 1, 0, 1);
    p.data.assign(2100, 7);
  }
  const struct {
    const char* what;
    std::vector<Pair> pairs;
    off_t cut_to;
    bool by_pread;  // cut before the check's second pread, else at its map
  } cases[] = {
      {"large pairs, by pread", large, 300, true},
      {"small pairs, cut inside a page", three_pairs(), 300, false},
      {"small pairs, cut at a page's end", small_pairs(30), 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    const std::string orig = packed_bytes(c.pairs, Order::little);
    write_file("f.pk", orig);
    Cue cue;
    auto cut = [&] { ASSERT_EQ(::truncate("f.pk", c.cut_to), 0); };
    cue.before_read = [&] {
      if (c.by_pread && cue.reads == 2) cut();
    };
    cue.after_map = [&](int) {
      if (!c.by_pread) cut();
    };
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    EXPECT_EQ(o.status, kPkrenameLeftAlone);
    EXPECT_EQ(o.report, "f.pk: the file ended early: it had " +
                            std::to_string(orig.size()) +
                            " bytes when the check began (was it cut while "
                            "it was read?)");
  }
}

// Another file renamed over the name during the run, as editors, cp and
// rsync replace files: the file now there has none of the names.
TEST(PkrenameFileTest, FileReplacedDuringTheRunIsNamed) {
  const struct {
    const char* when;
    long stat;
  } cases[] = {{"before the first batch", 2}, {"after the sync", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    testing::ScopedTempDir dir;
    const std::string orig = packed_bytes(three_pairs(), Order::little);
    write_file("f.pk", orig);
    write_file("new.pk", orig);
    Cue cue;
    cue.act_at_stat = c.stat;
    cue.act = [] { ASSERT_EQ(::rename("new.pk", "f.pk"), 0); };
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    EXPECT_EQ(o.status, kPkrenameLeftAlone);
    EXPECT_EQ(o.report,
              "f.pk was replaced during the run (another file renamed over "
              "it?): the file now at that name was not relabelled");
    EXPECT_EQ(read_file("f.pk"), orig);
  }
}

// A write-back that fails (reported by fsync), a mapping for the names
// that cannot be made or a name's pwrite that fails ends the run in the
// words of a failed write; a later run that can write completes the file.
TEST(PkrenameFileTest, FailedWriteEndsLikeEveryWriteFailure) {
  const struct {
    const char* what;
    int fsync_error;
    int mmap_error;
    int pwrite_error;  // with pairs large enough to be written by pwrite
  } cases[] = {
      {"fsync ENOSPC", ENOSPC, 0, 0},  {"fsync EIO", EIO, 0, 0},
      {"fsync EDQUOT", EDQUOT, 0, 0},  {"mmap ENOMEM", 0, ENOMEM, 0},
      {"pwrite ENOSPC", 0, 0, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    const auto pairs = c.pwrite_error != 0 ? paged_pairs() : three_pairs();
    write_file("f.pk", packed_bytes(pairs, Order::little));
    Cue cue;
    cue.fail_fsync = c.fsync_error;
    cue.fail_mmap = c.mmap_error;
    cue.fail_pwrite = c.pwrite_error;
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    EXPECT_EQ(o.status, kPkrenameLeftAlone);
    const int error = c.fsync_error + c.mmap_error + c.pwrite_error;
    EXPECT_EQ(o.report,
              "f.pk: writing failed: " + std::string(std::strerror(error)) +
                  "; some pairs may have the new name, run "
                  "pkrename again");
    relabel();
    EXPECT_EQ(read_file("f.pk"),
              packed_bytes(testing::relabelled(pairs, "NEWN"), Order::little));
  }
}

// Where the file cannot be mapped for reading, the check of small pairs
// reads it by pread instead, to the same end.
TEST(PkrenameFileTest, CheckWithoutAMappingReadsByPread) {
  testing::ScopedTempDir dir;
  const auto pairs = small_pairs(30);
  write_file("f.pk", packed_bytes(pairs, Order::little));
  Cue cue;
  cue.fail_view = ENODEV;
  Outcome dry;
  Outcome o;
  {
    ScopedCue scoped(cue);
    dry.status = pkrename_file("f.pk", nc4to8("NEWN"), true, dry.report);
    o = relabel();
  }
  EXPECT_EQ(dry.status, kPkrenameRelabelled);
  EXPECT_EQ(dry.report, "f.pk: 30 pairs would be renamed to NEWN");
  EXPECT_EQ(o.status, kPkrenameRelabelled) << o.report;
  EXPECT_EQ(read_file("f.pk"),
            packed_bytes(testing::relabelled(pairs, "NEWN"), Order::little));
  EXPECT_GT(cue.reads, 30);
}

// The names are forced to disk once they are all written.
TEST(PkrenameFileTest, NamesAreSyncedOnce) {
  testing::ScopedTempDir dir;
  write_file("f.pk", packed_bytes(three_pairs(), Order::little));
  Cue cue;
  Outcome o;
  {
    ScopedCue scoped(cue);
    o = relabel();
  }
  EXPECT_EQ(o.status, kPkrenameRelabelled) << o.report;
  EXPECT_EQ(cue.fsyncs, 1);
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// Limits as small as a huge file makes them matter: the check's marks
// thin out many times, and every stretch holds more pairs than its names
// are kept for, so it goes by marks of its own, a level deeper.
class PkrenameSmallLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { PkrenameTestPeer::set_limits(4, 3); }
  void TearDown() override { PkrenameTestPeer::reset(); }
};

std::vector<Pair> many_pairs(int n) {
  std::vector<Pair> pairs;
  for (Word i = 1; i <= n; ++i) {
    // Pairs of several sizes and kinds, some named already.
    const Word d1 = i % 7 == 0 ? 2100 : 3;
    pairs.push_back({file_label(i % 5 == 0 ? "LABL" : "GRID", i,
                                i % 4 == 0 ? "NEWN" : "OLDN", 0, d1, 1, 0, 1),
                     std::vector<Word>(i % 5 == 0 ? 10 : d1, 7 * i)});
  }
  return pairs;
}

// many_pairs(n) for each n, in either order, relabelled whole: the copy's
// bytes with every name NEWN.
void expect_relabels_many_pairs(std::initializer_list<int> sizes) {
  for (const int n : sizes) {
    for (const Order order : {Order::little, Order::big}) {
      SCOPED_TRACE(std::to_string(n) + (order == Order::big ? " big" : ""));
      testing::ScopedTempDir dir;
      const auto pairs = many_pairs(n);
      write_file("f.pk", packed_bytes(pairs, order));
      std::string report;
      // No settings: the file's own order stands.
      EXPECT_EQ(pkrename_file("f.pk", nc4to8("NEWN"), false, report),
                kPkrenameRelabelled)
          << report;
      EXPECT_EQ(read_file("f.pk"),
                packed_bytes(testing::relabelled(pairs, "NEWN"), order));
    }
  }
}

TEST_F(PkrenameSmallLimitsTest, RelabelsWholeFilesByStretches) {
  expect_relabels_many_pairs({1, 3, 4, 5, 13, 64, 100, 257});
}

TEST_F(PkrenameSmallLimitsTest, ChangeFoundInADeeperStretch) {
  testing::ScopedTempDir dir;
  const auto pairs = many_pairs(100);
  const std::string orig = packed_bytes(pairs, Order::little);
  write_file("f.pk", orig);
  // Where pair 90's name lies.
  std::size_t at = 0;
  for (int i = 0; i < 89; ++i) at += 80 + 8 * pairs[i].data.size();
  Cue cue;
  cue.act_at_stat = 3;  // before the second batch
  cue.act = [at] {
    overwrite(at + 20, word_bytes(file_name("XXXX"), Order::little));
  };
  Outcome o;
  {
    ScopedCue scoped(cue);
    o = relabel();
  }
  EXPECT_EQ(o.status, kPkrenameLeftAlone);
  EXPECT_TRUE(o.report.starts_with(
      "f.pk changed during the run; it was not relabelled past pair "))
      << o.report;
  const std::string after = read_file("f.pk");
  EXPECT_EQ(after.substr(at + 20, 8),
            word_bytes(file_name("XXXX"), Order::little));
  // Nothing after the changed pair was written.
  EXPECT_EQ(after.substr(at + 28), orig.substr(at + 28));
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// The check keeps the name words as runs of evenly spaced ones with one
// old name; while they fit its table the writes go straight to them, and
// past it a second walk finds them. Both give the copy's bytes.
class PkrenameRunsTest : public ::testing::Test {
 protected:
  void TearDown() override { PkrenameTestPeer::reset(); }
};

TEST_F(PkrenameRunsTest, OneReadWhileTheRunsFitASecondWalkPastThem) {
  // 40 pairs of one size, pair 20 named already: three runs of names.
  auto pairs = three_pairs();
  pairs.resize(1);
  pairs.resize(40, pairs[0]);
  pairs[19].label = file_label("GRID", 20, "NEWN", 0, 8, 5, 0, 1);
  const std::string orig = packed_bytes(pairs, Order::little);
  const struct {
    std::size_t runs;
    bool one_read;
  } cases[] = {{4096, true}, {3, true}, {2, false}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runs);
    PkrenameTestPeer::set_limits(1024, 8192, c.runs);
    testing::ScopedTempDir dir;
    write_file("f.pk", orig);
    Cue cue;
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    EXPECT_EQ(o.status, kPkrenameRelabelled) << o.report;
    EXPECT_EQ(o.report, "f.pk: 39 pairs renamed to NEWN");
    EXPECT_EQ(read_file("f.pk"),
              packed_bytes(testing::relabelled(pairs, "NEWN"), Order::little));
    // The check reads the file once; the writes then read the old names
    // alone, or the whole file again by the second walk.
    if (c.one_read) {
      EXPECT_LT(cue.read_bytes, orig.size() * 3 / 2);
    } else {
      EXPECT_GT(cue.read_bytes, orig.size() * 3 / 2);
    }
  }
}

// Pairs of several sizes and names, with the program's own bounds: many
// short runs, and names that differ within one.
TEST_F(PkrenameRunsTest, RunsOfSeveralSizesAndNames) {
  expect_relabels_many_pairs({1, 2, 5, 257});
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// A refused file is explained in the words tavren uses for the same file.
TEST(PkrenameFileHintsTest, RefusalsCarryTheCopysHints) {
  // The label words of a little-endian pair stored the other way round.
  std::string reversed_label = testing::packed_bytes(
      {{testing::file_label("GRID", 1, "OLDN", 0, 2, 2, 0, 1), {1, 2, 3, 4}}},
      testing::Order::little);
  for (std::size_t w = 0; w < 8; ++w) {
    std::reverse(reversed_label.begin() + 4 + 8 * w,
                 reversed_label.begin() + 12 + 8 * w);
  }
  const auto le = testing::Order::little;
  const testing::Label label =
      testing::file_label("GRID", 1, "OLDN", 0, 2, 2, 0, 1);
  const std::string good_pair =
      testing::packed_bytes({{label, {1, 2, 3, 4}}}, le);
  // The label's words as 4-byte integers: half a label record.
  std::string words32;
  for (const Word v : label) words32 += testing::word_bytes(v, le).substr(0, 4);
  const std::string label32 = testing::length_bytes(32, le) + words32 +
                              testing::length_bytes(32, le) +
                              testing::record_bytes({1, 2, 3, 4}, le);
  // The numbers of the label as 8-byte reals, word 4 among them.
  testing::Label reals = label;
  for (const std::size_t i : {1, 3, 4, 5, 6, 7}) {
    reals[i] = std::bit_cast<Word>(static_cast<double>(i == 3 ? 5 : label[i]));
  }
  // The pair framed by 8-byte counts, and with no trailing counts.
  std::string label_words;
  for (const Word v : label) label_words += testing::word_bytes(v, le);
  std::string data_words;
  for (const Word v : {1, 2, 3, 4}) data_words += testing::word_bytes(v, le);
  const std::string markers8 =
      testing::word_bytes(64, le) + label_words + testing::word_bytes(64, le) +
      testing::word_bytes(32, le) + data_words + testing::word_bytes(32, le);
  const std::string no_trailing = testing::length_bytes(64, le) + label_words +
                                  testing::length_bytes(32, le) + data_words;
  constexpr const char* kHalf =
      "exactly half: the values look 4 bytes wide where 8-byte words are "
      "read; ";
  constexpr const char* kLabelFix =
      "label words are 8-byte integers: write them so (astype('<i8') in "
      "numpy, integer(8) in Fortran)";
  const struct {
    const char* what;
    std::string bytes;
    std::string report;
  } cases[] = {
      {"kind in lower case",
       testing::packed_bytes(
           {{testing::file_label("spec", 1, "OLDN", 0, 2, 3, 0, 1),
             std::vector<Word>(12, 5)}},
           testing::Order::little),
       "f.pk: the data record holds 96 bytes where a copy writes 48 at pair "
       R"(1; the kind word reads "spec" in lower case: kinds are )"
       "blank-padded upper case"},
      {"label words in the other byte order", reversed_label,
       "f.pk: packing density 72057594037927936 is outside -32 to 32 at "
       "pair 1: byte-reversed it reads 1, so the label's words are in the "
       "other byte order from the file's length fields, which no byte-order "
       "setting reads (was the file written with the two in different "
       "orders?)"},
      {"label words as 4-byte integers", label32,
       "f.pk: the label record holds 32 bytes where a copy writes 64 at pair "
       "1; " +
           std::string(kHalf) + kLabelFix},
      {"label words as 4-byte integers in pair 2", good_pair + label32,
       "f.pk: the label record holds 32 bytes where a copy writes 64 at pair "
       "2; " +
           std::string(kHalf) + kLabelFix},
      {"label words as 8-byte reals",
       testing::packed_bytes({{reals, {1, 2, 3, 4}}}, le),
       "f.pk: packing density 4607182418800017408 is outside -32 to 32 at "
       "pair 1: as an 8-byte real it reads 1, so the label's words look "
       "written as reals; " +
           std::string(kLabelFix)},
      {"8-byte record markers", markers8,
       "f.pk: the label record's length fields disagree at pair 1; the file "
       "looks written with 8-byte record markers (64 bytes between 8-byte "
       "counts; gfortran -frecord-marker=8, or FortranFile's "
       "header_dtype='<u8'): write it with 4-byte ones, the default of "
       "both"},
      {"no trailing length fields", no_trailing,
       "f.pk: the label record's length fields disagree at pair 1; the "
       "trailing one reads as the leading length of a next record: was the "
       "file written without trailing length fields? Each record needs its "
       "byte count both before and after its data"},
      {"float32 data", testing::packed_bytes({{label, {1, 2}}}, le),
       "f.pk: the data record holds 16 bytes where a copy writes 32 at pair "
       "1; " +
           std::string(kHalf) +
           "a packing density of 1 takes 8-byte values, and float32 data are "
           "half that: write them as 8-byte reals (astype('<f8') in numpy, "
           "real(8) in Fortran)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    testing::write_file("f.pk", c.bytes);
    std::string report;
    EXPECT_EQ(pkrename_file("f.pk", nc4to8("NEWN"), false, report),
              kPkrenameLeftAlone);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(testing::read_file("f.pk"), c.bytes);
  }
}

}  // namespace
}  // namespace tavren

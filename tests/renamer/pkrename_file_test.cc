// pkrename_file in this process, against a file that another process
// changes between the check and the writes, and writes that fail: a
// system-call table that forwards to the POSIX one and acts on cue.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// What the table does: act before the Nth write (1: the first), or fail
// it with error.
struct Cue {
  long act_at_write = 0;
  std::function<void()> act;
  long fail_write = 0;
  int error = ENOSPC;
  long writes = 0;
  std::size_t read_bytes = 0;  // what the file gave in all
};
Cue* cue = nullptr;

ssize_t cued_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  ++cue->writes;
  if (cue->writes == cue->fail_write) {
    errno = cue->error;
    return -1;
  }
  ssize_t put = kPosixSysIo.pwrite(fd, buf, n, offset);
  if (cue->writes == cue->act_at_write && cue->act) cue->act();
  return put;
}

ssize_t counted_pread(int fd, void* buf, size_t n, off_t offset) {
  const ssize_t got = kPosixSysIo.pread(fd, buf, n, offset);
  if (got > 0) cue->read_bytes += static_cast<std::size_t>(got);
  return got;
}

class ScopedCue {
 public:
  explicit ScopedCue(Cue& c) : table_(kPosixSysIo) {
    cue = &c;
    table_.pwrite = cued_pwrite;
    table_.pread = counted_pread;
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
    Cue cue;
    cue.act_at_write = 1;  // once pair 1 has its new name
    cue.act = c.change;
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
    EXPECT_EQ(cue.writes, 1);
  }
}

// Pairs appended during the run were never checked: the run does not
// claim them.
TEST(PkrenameFileTest, PairsAddedDuringTheRunAreNotClaimed) {
  testing::ScopedTempDir dir;
  write_file("f.pk", packed_bytes(three_pairs(), Order::little));
  Cue cue;
  cue.act_at_write = 1;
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

TEST(PkrenameFileTest, FailedWriteEndsLikeEveryWriteFailure) {
  for (const int error : {ENOSPC, EIO, EDQUOT}) {
    SCOPED_TRACE(error);
    testing::ScopedTempDir dir;
    const std::string orig = packed_bytes(three_pairs(), Order::little);
    write_file("f.pk", orig);
    Cue cue;
    cue.fail_write = 2;
    cue.error = error;
    Outcome o;
    {
      ScopedCue scoped(cue);
      o = relabel();
    }
    EXPECT_EQ(o.status, kPkrenameLeftAlone);
    EXPECT_EQ(o.report,
              "f.pk: writing failed: " + std::string(std::strerror(error)) +
                  "; some pairs may have the new name, run "
                  "pkrename again");
    // Pair 1 has the new name, the rest the old; a run that can write
    // completes the file.
    const std::string partial = read_file("f.pk");
    EXPECT_EQ(partial.substr(name_at(1), 8),
              word_bytes(file_name("NEWN"), Order::little));
    EXPECT_EQ(partial.substr(name_at(2), 8),
              word_bytes(file_name("OLDN"), Order::little));
    const Outcome again = relabel();
    EXPECT_EQ(again.status, kPkrenameRelabelled) << again.report;
    EXPECT_EQ(again.report, "f.pk: 2 pairs renamed to NEWN");
    EXPECT_EQ(read_file("f.pk"),
              packed_bytes(testing::relabelled(three_pairs(), "NEWN"),
                           Order::little));
  }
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
  cue.act_at_write = 1;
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

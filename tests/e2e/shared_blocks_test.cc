// On a copy-on-write file system (XFS, else btrfs, made in a file and
// loop-mounted for the test) tavren shares the data blocks of large records
// with its input instead of copying them; on tmpfs it copies them inside
// the kernel. Every case runs twice, there and in an ordinary directory,
// and the two runs must agree in the output's bytes, standard output,
// standard error and exit status. The copy-on-write run needs root and
// mkfs.xfs or mkfs.btrfs, the tmpfs one a tmpfs on /dev/shm; each is
// skipped otherwise, saying why.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::run_program;
using testing::write_file;

namespace fs = std::filesystem;

// Output of a shell command, and whether it succeeded.
bool shell(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  char chunk[4096];
  std::string text;
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) {
    text.append(chunk, n);
  }
  const int status = ::pclose(p);
  if (out) *out = text;
  return status == 0;
}

// A copy-on-write file system in a sparse file under /var/tmp, mounted on
// a directory of its own; why not, when it cannot be had.
class CowMount {
 public:
  CowMount() {
    if (::geteuid() != 0) {
      why_not_ = "a loop mount needs root";
      return;
    }
    for (const char* kind : {"xfs", "btrfs"}) {
      if (!shell(std::string("command -v mkfs.") + kind)) continue;
      char img[] = "/var/tmp/tavren-cow-XXXXXX";
      const int fd = ::mkstemp(img);
      if (fd < 0) continue;
      ::close(fd);
      char dir[] = "/var/tmp/tavren-cow-mnt-XXXXXX";
      if (!::mkdtemp(dir)) {
        std::remove(img);
        continue;
      }
      std::string log;
      if (shell("truncate -s 512M " + std::string(img)) &&
          shell(std::string("mkfs.") + kind + " -q -f " + img, &log) &&
          shell("mount -o loop " + std::string(img) + " " + dir, &log)) {
        image_ = img;
        dir_ = dir;
        kind_ = kind;
        return;
      }
      std::remove(img);
      ::rmdir(dir);
      why_not_ =
          std::string("mkfs.") + kind + " or its loop mount failed: " + log;
    }
    if (why_not_.empty()) {
      why_not_ = "neither mkfs.xfs (xfsprogs) nor mkfs.btrfs (btrfs-progs)";
    }
  }
  ~CowMount() {
    if (dir_.empty()) return;
    shell("umount " + dir_);
    ::rmdir(dir_.c_str());
    std::remove(image_.c_str());
  }
  CowMount(const CowMount&) = delete;
  CowMount& operator=(const CowMount&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& kind() const { return kind_; }

 private:
  std::string image_, dir_, kind_, why_not_;
};

// Pairs of general data, n values each, numbered from first.
Pair grid(Word number, Word nx, Word ny) {
  Pair p{file_label("GRID", number, "TEMP", 0, nx, ny, 0, 1), {}};
  for (Word i = 0; i < nx * ny; ++i) p.data.push_back(number * 1000003 + i);
  return p;
}

// Large records (40000 words, 312 KiB; 65000 words, near the buffer's
// limit) among small ones, so that data start at every page offset.
std::vector<Pair> mixed_pairs() {
  std::vector<Pair> pairs;
  Word n = 0;
  for (int round = 0; round < 3; ++round) {
    pairs.push_back(grid(++n, 200, 200));
    pairs.push_back(grid(++n, 3, 1));
    pairs.push_back(grid(++n, 325, 200));
    pairs.push_back(grid(++n, 200, 201));
    pairs.push_back(grid(++n, 1, 1));
  }
  return pairs;
}

struct Outcome {
  testing::RunResult run;
  std::string output;  // out.pk's bytes, or "(none)"
};

Outcome run_in(const std::string& dir, const std::string& input,
               const std::vector<std::pair<std::string, std::string>>& env) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  write_file("in.pk", input);
  write_file("card", "TAVREN     NEWN\n");
  fs::remove("out.pk");
  Outcome o{
      run_program(TAVREN_BINARY, {"in.pk", "out.pk", "card"}, env, "tavren"),
      testing::file_exists("out.pk") ? read_file("out.pk") : "(none)"};
  fs::current_path(previous);
  return o;
}

struct Case {
  const char* what;
  std::string input;
  std::vector<std::pair<std::string, std::string>> env;
  bool shares;  // blocks shared on a copy-on-write file system
};

// Large records in both byte orders, converted or not, and the damage that
// must leave them to the general read: every way the kernel's move can be
// taken or refused.
std::vector<Case> cases() {
  const std::vector<Pair> pairs = mixed_pairs();
  const std::string little = packed_bytes(pairs, Order::little);
  const std::string big = packed_bytes(pairs, Order::big);
  // The last large record's trailing length altered; the file cut inside
  // a large record; a data record longer than its label needs.
  std::string bad_trail = little;
  const std::size_t last_large = little.size() - (72 + 16) - (8 + 8 * 40200);
  bad_trail[last_large + 4 + 8 * 40200] ^= 1;
  const std::string cut = little.substr(0, little.size() - 200000);
  std::vector<Pair> longer = pairs;
  longer[3].data.push_back(77);
  longer[3].data.push_back(78);
  // The label still says 200 x 201: the record holds two words more.
  const std::string longer_bytes = packed_bytes(longer, Order::little);
  // The first large data record (40000 words, after the first label) as a
  // chain of two subrecords, which the writer of another system may make.
  std::string chained = little.substr(0, 72);
  auto le32 = [](std::int32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) {
      b[static_cast<std::size_t>(i)] =
          static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xff);
    }
    return b;
  };
  const std::string data = little.substr(72 + 4, 8 * 40000);
  constexpr std::int32_t kHalf = 8 * 20000;
  chained += le32(-kHalf) + data.substr(0, kHalf) + le32(kHalf);
  chained += le32(kHalf) + data.substr(kHalf) + le32(-kHalf);
  chained += little.substr(72 + 8 + 8 * 40000);
  return {
      {"host order", little, {}, true},
      {"big-endian in and out", big, {{"F_UFMTENDIAN", "big"}}, true},
      {"big-endian in, host order out",
       big,
       {{"F_UFMTENDIAN", "big;little:2"}},
       false},
      {"a damaged trailing length", bad_trail, {}, false},
      {"cut inside a large record", cut, {}, false},
      {"a data record longer than its label needs", longer_bytes, {}, false},
      {"a large data record in two subrecords", chained, {}, false},
  };
}

void expect_same(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.run.status, want.run.status);
  EXPECT_EQ(got.run.out, want.run.out);
  EXPECT_EQ(got.run.err, want.run.err);
  EXPECT_TRUE(got.output == want.output) << "the outputs differ";
}

TEST(SharedBlocks, SameResultAsAPlainCopyAndBlocksShared) {
  CowMount cow;
  if (cow.dir().empty())
    GTEST_SKIP() << "no copy-on-write file system: " << cow.why_not();
  testing::ScopedTempDir plain;
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.what) + " on " + cow.kind());
    const Outcome want = run_in(plain.path(), c.input, c.env);
    const Outcome got = run_in(cow.dir(), c.input, c.env);
    expect_same(got, want);
    if (c.shares) {
      EXPECT_EQ(want.run.status, 0) << want.run.err;
      std::string extents;
      if (shell("command -v filefrag")) {
        ASSERT_TRUE(shell("filefrag -v " + cow.dir() + "/out.pk", &extents));
        EXPECT_NE(extents.find("shared"), std::string::npos) << extents;
      }
    }
  }
}

// On tmpfs the middle of large records is copied inside the kernel: the
// same outputs, lines and status as in an ordinary directory.
TEST(SharedBlocks, KernelCopyOnTmpfsSameResultAsOnDisk) {
  std::string type;
  if (!shell("stat -f -c %T /dev/shm", &type) || type != "tmpfs\n")
    GTEST_SKIP() << "/dev/shm is no tmpfs here";
  char dir[] = "/dev/shm/tavren-kcopy-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  struct Remove {
    const char* dir;
    ~Remove() { fs::remove_all(dir); }
  } remove{dir};
  testing::ScopedTempDir plain;
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.what) + " on tmpfs");
    expect_same(run_in(dir, c.input, c.env),
                run_in(plain.path(), c.input, c.env));
  }
}

}  // namespace
}  // namespace tavren

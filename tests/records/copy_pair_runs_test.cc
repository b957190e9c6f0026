// Pairs that lie whole in the buffers go from the input's buffer to the
// output's in pair runs (copy_pair_runs); every other pair goes through
// fbuffin and fbufout. Whatever the file holds, the two must end a run
// alike: the same output bytes, printed lines, standard error and exit
// status. Each case runs the whole program twice in a child process, with
// the pair runs and without them.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "records/records.h"
#include "records/records_test_peer.h"
#include "support/child_run.h"
#include "support/packed_file.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::file_label;
using testing::file_text;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::write_file;

// How a case is run: the unit buffer's size (0: the default) and write
// block (0: the default), and F_UFMTENDIAN (nullptr: unset).
struct RunSetup {
  std::size_t buffer = 0;
  std::size_t block = 0;
  const char* endian = nullptr;
  long file_limit = 0;  // RLIMIT_FSIZE in bytes; 0: none
  bool whole = false;   // an output on tmpfs writes whole, as the program's
};

std::string describe(const RunSetup& s) {
  return "buffer " + std::to_string(s.buffer) + ", block " +
         std::to_string(s.block) + ", F_UFMTENDIAN " +
         (s.endian ? s.endian : "unset") +
         (s.file_limit ? ", file size limit " + std::to_string(s.file_limit)
                       : "") +
         (s.whole ? ", whole writes on tmpfs" : "");
}

[[noreturn]] void run_child(const RunSetup& s, bool runs) {
  if (s.endian) {
    ::setenv("F_UFMTENDIAN", s.endian, 1);
  } else {
    ::unsetenv("F_UFMTENDIAN");
  }
  UnitioTestPeer::reset();
  if (s.buffer > 0) UnitioTestPeer::set_buffer_bytes(s.buffer);
  if (s.block > 0) UnitioTestPeer::set_write_block_bytes(s.block);
  UnitioTestPeer::set_whole_writes_in_memory(s.whole);
  records_detail::pair_runs = runs;
  if (s.file_limit > 0) {
    // The write fails with EFBIG instead of a signal ending the run.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(s.file_limit),
                       static_cast<rlim_t>(s.file_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  static char a0[] = "tavren", a1[] = "in.pk", a2[] = "out.pk", a3[] = "cards",
              a4[] = "list";
  static char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  unit_init(5, argv);
  tavren();
}

struct Ending {
  int status = -1;
  std::string out, list, err;
};

Ending run(const RunSetup& s, bool runs) {
  std::filesystem::remove("out.pk");
  std::filesystem::remove("list");
  testing::ChildEnding child = testing::run_in_child(
      [&] { run_child(s, runs); }, {"out.pk", "list", "stderr.txt"});
  return {child.status, std::move(child.files["out.pk"]),
          std::move(child.files["list"]), std::move(child.files["stderr.txt"])};
}

// Runs the file both ways and compares; returns the ending with pair runs.
Ending same_either_way(const std::string& file, const RunSetup& s,
                       const std::string& what) {
  write_file("in.pk", file);
  const Ending runs = run(s, true);
  const Ending single = run(s, false);
  const std::string where = what + " (" + describe(s) + ")";
  EXPECT_EQ(runs.status, single.status) << where;
  EXPECT_TRUE(runs.out == single.out) << where << ": output bytes differ";
  EXPECT_EQ(runs.list, single.list) << where;
  EXPECT_EQ(runs.err, single.err) << where;
  return runs;
}

class CopyPairRunsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file("cards", "TAVREN     NEWN\n"); }
  testing::ScopedTempDir dir_;
};

constexpr Word kBlanks = 0x2020202020202020LL;

std::vector<Word> counting(std::size_t n, Word from) {
  std::vector<Word> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = from + static_cast<Word>(i);
  return w;
}

// One pair of each kind the length rule knows, and densities that pack,
// that do not, and that are negative; each data record as long as its
// label asks.
std::vector<Pair> every_kind(Word word2) {
  std::vector<Word> text = file_text(
      "EIGHTY CHARACTERS OF TEXT IN TEN WORDS, AS A LABL PAIR "
      "CARRIES THEM");
  text.resize(10, kBlanks);
  return {
      {file_label("GRID", word2, "TEMP", -5, 4, 2, 700, 1), counting(8, 1)},
      {file_label("LABL", word2, "NOTE", 0, 0, 0, 0, 1), text},
      {file_label("CHAR", word2, "TEXT", 0, 3, 1, 0, 0), counting(3, 100)},
      {file_label("SPEC", word2, "WAVE", 0, 4, 1, 9, -2), counting(7, 10)},
      {file_label("FOUR", word2, "COEF", 3, 2, 2, 0, 1), counting(8, 20)},
      {file_label("GRID", word2, "PRES", 2147483648LL, 5, 3, 0, 0),
       counting(15, -7)},
      {file_label("ZONL", word2, "WIND", 4294967295LL, 16, 1, 0, 4),
       counting(6, 40)},
      {file_label("GRID", word2, "HGHT", -1, 64, 1, 0, 32), counting(4, 9)},
      {file_label("GRID", word2, "EMPT", 0, 0, 0, 0, 0), {}},
  };
}

// Runs of pairs alike (the rule worked out once), more than a call takes,
// between pairs of every kind.
std::vector<Pair> long_runs() {
  std::vector<Pair> pairs = every_kind(1);
  std::vector<Word> text = file_text("TEN WORDS OF TEXT");
  text.resize(10, kBlanks);
  for (Word i = 0; i < 700; ++i) {
    const std::vector<Word>& words = text;
    pairs.push_back({file_label("LABL", 2 + i, "OLDN", 0, 0, 0, 0, 1), words});
  }
  for (const Pair& p : every_kind(800)) pairs.push_back(p);
  for (Word i = 0; i < 600; ++i) {
    pairs.push_back(
        {file_label("GRID", 900 + i, "OLDN", i, 4, 2, 0, 1), counting(8, i)});
  }
  return pairs;
}

// The byte-order pairings: a file in host order with no setting, both
// units big-endian, and each unit in the other order from the other's;
// and a file in the other order from the setting (damage to the reader).
struct Orders {
  Order file;
  const char* endian;
};
const Orders kOrders[] = {
    {Order::little, nullptr},     {Order::big, "big"},
    {Order::big, "big;little:2"}, {Order::little, "big:2"},
    {Order::big, nullptr},
};

// Buffers that split pairs everywhere, hold a few, or hold many, with and
// without a write block.
const RunSetup kBuffers[] = {{0, 0, nullptr},       {64, 0, nullptr},
                             {200, 0, nullptr},     {1000, 0, nullptr},
                             {4096, 1024, nullptr}, {65536, 0, nullptr}};

TEST_F(CopyPairRunsDeathTest, EveryKindOrderAndBufferEndsAlike) {
  ASSERT_EQ(testing::host_order(), Order::little);
  const std::vector<Pair> files[] = {every_kind(1), long_runs()};
  for (const Orders& o : kOrders) {
    for (RunSetup s : kBuffers) {
      s.endian = o.endian;
      for (const auto& pairs : files) {
        const Ending e =
            same_either_way(packed_bytes(pairs, o.file), s,
                            std::to_string(pairs.size()) + " pairs");
        // Files a setting reads are copied whole.
        if (o.endian || o.file == Order::little) {
          EXPECT_EQ(e.status, 0) << describe(s) << e.err;
        }
      }
    }
  }
}

// A file of every kind and a short run, damaged at every byte: cut there,
// or the byte changed. The reader's warnings, the unit layer's error lines
// and the statuses of damage. One test for each way, so that they run side
// by side.
std::string damage_sample() {
  std::vector<Pair> pairs = every_kind(1);
  for (Word i = 0; i < 3; ++i) {
    pairs.push_back(
        {file_label("GRID", 20 + i, "OLDN", i, 4, 2, 0, 1), counting(8, i)});
  }
  return packed_bytes(pairs, Order::little);
}

// Every byte; under the sanitizers, whose every child process costs some
// fifty times as much, every ninth: the plain build's run takes them all.
#ifdef TAVREN_SANITIZED
constexpr std::size_t kSweepStep = 9;
#else
constexpr std::size_t kSweepStep = 1;
#endif

void sweep_cuts(std::size_t buffer) {
  const std::string file = damage_sample();
  for (std::size_t n = 0; n < file.size(); n += kSweepStep) {
    same_either_way(testing::cut_at(file, n), {buffer, 0, nullptr},
                    "cut at " + std::to_string(n));
  }
}

TEST_F(CopyPairRunsDeathTest, CutAnywhereEndsAlike) { sweep_cuts(0); }

TEST_F(CopyPairRunsDeathTest, CutAnywhereWithASmallBufferEndsAlike) {
  sweep_cuts(200);
}

TEST_F(CopyPairRunsDeathTest, AByteChangedAnywhereEndsAlike) {
  const std::string file = damage_sample();
  for (std::size_t n = 0; n < file.size(); n += kSweepStep) {
    for (const int bit : {0x01, 0x80}) {
      std::string changed = file;
      changed[n] = static_cast<char>(changed[n] ^ bit);
      same_either_way(
          changed, {0, 0, nullptr},
          "byte " + std::to_string(n) + " ^ " + std::to_string(bit));
    }
  }
}

// The output's file size limited (as a full disk): the write fails part
// way, the file is cut back to the last pair wholly in it, and the summary
// counts those. The pair runs' marks must say where each pair ends.
TEST_F(CopyPairRunsDeathTest, AFailedWriteEndsAlike) {
  const std::string file = packed_bytes(long_runs(), Order::little);
  for (const RunSetup& s :
       {RunSetup{0, 0, nullptr}, RunSetup{4096, 1024, nullptr},
        RunSetup{1000, 0, nullptr}}) {
    for (const long limit : {300L, 5000L, 70001L, 150000L}) {
      RunSetup limited = s;
      limited.file_limit = limit;
      const Ending e =
          same_either_way(file, limited, "limit " + std::to_string(limit));
      EXPECT_NE(e.status, 0) << describe(limited);
      EXPECT_LE(e.out.size(), static_cast<std::size_t>(limit));
    }
  }
  // Past a write block of the default buffer the pair runs write straight
  // from the input's buffer: a write that fails there, in the middle of a
  // block or at its start, keeps the same pairs.
  std::vector<Word> text = file_text("TEN WORDS OF TEXT");
  text.resize(10, kBlanks);
  std::vector<Pair> runs = every_kind(1);
  for (Word i = 0; i < 5000; ++i) {
    runs.push_back({file_label("LABL", 2 + i, "OLDN", 0, 0, 0, 0, 1), text});
  }
  const std::string big = packed_bytes(runs, Order::little);
  for (const long limit : {300000L, 262144L, 700001L}) {
    RunSetup limited{};
    limited.file_limit = limit;
    const Ending e =
        same_either_way(big, limited, "limit " + std::to_string(limit));
    EXPECT_NE(e.status, 0) << describe(limited);
    EXPECT_LE(e.out.size(), static_cast<std::size_t>(limit));
  }
}

// Records around the largest a pair run takes with the default buffer (a
// 128 x 64 grid's 64 KiB, and one word more and 96 KiB, which the reader
// takes), alike in runs and mixed, in either pairing of byte orders, and
// with the output's size limited inside a record and at a block boundary.
TEST_F(CopyPairRunsDeathTest, LargeRecordsEndAlike) {
  const struct { Word nx, ny; } grids[] = {{128, 64}, {8193, 1}, {128, 96}};
  std::vector<Pair> pairs;
  for (Word i = 0; i < 24; ++i) {
    const auto& g = grids[i < 12 ? 0 : i % 3];
    pairs.push_back({file_label("GRID", i, "OLDN", 0, g.nx, g.ny, 0, 1),
                     counting(static_cast<std::size_t>(g.nx * g.ny), i)});
  }
  const std::string file = packed_bytes(pairs, Order::little);
  for (const char* endian : {static_cast<const char*>(nullptr), "big:2"}) {
    for (const long limit : {0L, 262144L, 600001L}) {
      const RunSetup s{0, 0, endian, limit};
      const Ending e = same_either_way(file, s, describe(s));
      if (limit == 0) {
        EXPECT_EQ(e.status, 0) << describe(s) << e.err;
      } else {
        EXPECT_NE(e.status, 0) << describe(s);
      }
    }
  }
}

// On tmpfs the output takes no write block, and the pair runs read on in
// 128 KiB pieces appended in the input's buffer: a file that passes through
// many such reads and wraps the buffer, of large records and small ones, in
// either pairing of byte orders and with the output's size limited, ends
// alike.
TEST_F(CopyPairRunsDeathTest, OnTmpfsEndsAlike) {
  struct statfs fs {};
  if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "/dev/shm is no tmpfs here";
  }
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string kept = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  testing::ScopedTempDir in_memory;
  if (old_tmpdir) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  write_file("cards", "TAVREN     NEWN\n");
  std::vector<Pair> pairs = long_runs();
  for (Word i = 0; i < 20; ++i) {
    const Word nx = i % 4 == 3 ? 8193 : 128;
    const Word ny = i % 4 == 3 ? 1 : 64;
    pairs.push_back({file_label("GRID", i, "OLDN", 0, nx, ny, 0, 1),
                     counting(static_cast<std::size_t>(nx * ny), i)});
  }
  for (const Pair& p : long_runs()) pairs.push_back(p);
  const std::string file = packed_bytes(pairs, Order::little);
  for (const char* endian : {static_cast<const char*>(nullptr), "big:2"}) {
    for (const long limit : {0L, 300001L, 1100000L}) {
      const RunSetup s{0, 0, endian, limit, true};
      const Ending e = same_either_way(file, s, describe(s));
      if (limit == 0) {
        EXPECT_EQ(e.status, 0) << describe(s) << e.err;
        EXPECT_EQ(e.out.size(), file.size());
      } else {
        EXPECT_NE(e.status, 0) << describe(s);
      }
    }
  }
}

// Pairs the pair runs must leave to the reader, each after a run it
// takes: a data record longer or shorter than its label needs, a label
// record of 9 words, a data record in two subrecords, a pair too long for
// the buffer, a density the rule refuses, stray bytes at the end.
TEST_F(CopyPairRunsDeathTest, PairsForTheReaderEndAlike) {
  std::vector<Pair> run;
  for (Word i = 0; i < 40; ++i) {
    run.push_back(
        {file_label("GRID", i, "OLDN", i, 4, 2, 0, 1), counting(8, i)});
  }
  const Order order = Order::little;
  const std::string head = packed_bytes(run, order);
  const std::string tail = packed_bytes(run, order);
  auto pair_bytes = [&](const Pair& p) { return packed_bytes({p}, order); };
  const testing::Label grid = file_label("GRID", 7, "ODD ", 0, 4, 2, 0, 1);

  // A data record in two subrecords of 32 bytes: a negative leading
  // length says another follows, a negative trailing one that one went
  // before.
  std::string chain =
      testing::record_bytes(std::vector<Word>(grid.begin(), grid.end()), order);
  const std::vector<Word> data = counting(8, 50);
  const std::vector<Word> first(data.begin(), data.begin() + 4);
  const std::vector<Word> second(data.begin() + 4, data.end());
  std::string part1 = testing::record_bytes(first, order);
  part1 = testing::with_length(part1, 0, -32, order);
  std::string part2 = testing::record_bytes(second, order);
  part2 = testing::with_length(part2, 36, -32, order);
  chain += part1 + part2;

  std::vector<Word> nine(grid.begin(), grid.end());
  nine.push_back(99);
  const std::string nine_words = testing::record_bytes(nine, order) +
                                 testing::record_bytes(counting(8, 1), order);

  const struct {
    const char* what;
    std::string middle;
  } cases[] = {
      {"longer data record", pair_bytes({grid, counting(12, 1)})},
      {"shorter data record", pair_bytes({grid, counting(5, 1)})},
      {"data record in two subrecords", chain},
      {"label record of nine words", nine_words},
      {"pair too long for the buffer",
       pair_bytes({file_label("GRID", 7, "HUGE", 0, 300, 300, 0, 1),
                   counting(90000, 1)})},
      {"density 33", pair_bytes({file_label("GRID", 7, "BAD ", 0, 4, 2, 0, 33),
                                 counting(8, 1)})},
      {"stray bytes", "\x01\x02\x03"},
  };
  for (const auto& c : cases) {
    for (const std::size_t buffer : {std::size_t{0}, std::size_t{1000}}) {
      same_either_way(head + c.middle + tail, {buffer, 0, nullptr}, c.what);
    }
  }
}

// The fuzz targets' seeds, each as its target reads the first byte.
// fbuffin_fuzzer's: big-endian units (bit 0) and 64-byte buffers (bit 1).
// pair_runs_fuzzer's: the byte-order setting (bits 0-1), the unit buffer
// (bits 2-4) and a limit on the output's size (bits 5-6); that target
// limits the output alone, and a whole run limits the printed lines too,
// so its two smallest limits (which the printed lines pass) run unlimited.
RunSetup fbuffin_seed(unsigned first) {
  return {first & 2 ? std::size_t{64} : 0, 0, first & 1 ? "big" : nullptr};
}
RunSetup pair_runs_seed(unsigned first) {
  const char* const orders[] = {nullptr, "big", "big;little:2", "big:2"};
  const std::size_t buffers[] = {4096, 64, 100, 200, 1000, 4096, 8192, 65536};
  const long limits[] = {0, 0, 0, 20000};
  return {buffers[(first >> 2) & 7], 0, orders[first & 3],
          limits[(first >> 5) & 3]};
}

TEST_F(CopyPairRunsDeathTest, FuzzSeedsEndAlike) {
  const struct {
    const char* dir;
    RunSetup (*setup)(unsigned);
  } corpora[] = {{TAVREN_CORPUS_DIR "/fbuffin_fuzzer", fbuffin_seed},
                 {TAVREN_CORPUS_DIR "/pair_runs_fuzzer", pair_runs_seed}};
  for (const auto& corpus : corpora) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus.dir)) {
      const std::string bytes = read_file(entry.path().string());
      if (bytes.empty()) continue;
      const RunSetup s = corpus.setup(static_cast<unsigned char>(bytes[0]));
      same_either_way(bytes.substr(1), s, entry.path().filename().string());
      ++seeds;
    }
    EXPECT_GT(seeds, 0) << corpus.dir;
  }
}

}  // namespace
}  // namespace tavren

// The whole program run in a child process over the fault-injecting I/O
// table: the Nth read or write fails (EIO, ENOSPC) or comes back short, for
// every N of a small job that takes its card from the deck. Whatever fails,
// the run must end with a message and a failure status, the input must be
// untouched, the deck must not lose a line, and a summary must never claim
// more pairs than reached the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/fault_io.h"
#include "support/packed_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::FaultCounts;
using testing::FaultPlan;
using testing::file_label;
using testing::file_name;
using testing::file_text;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::write_file;

const char kDeck[] =
    "RELABEL    SWEP\nSECOND CARD\n*EOR\nNEXT PROGRAM\nLAST LINE\n";

std::vector<Pair> sample_pairs(std::string_view name) {
  std::vector<Pair> pairs = {
      {file_label("GRID", 1, "TEMP", -5, 4, 2, 700, 1),
       {1, -2, 3, -4, 5, -6, 7, 0x0102030405060708}},
      {file_label("LABL", 2, "NOTE", 0, 0, 0, 0, 1),
       file_text("AN EIGHTY CHARACTER LABEL RECORD, TEXT ONLY, "
                 "PADDED WITH BLANKS TO TEN WORDS")},
      {file_label("SPEC", 3, "WAVE", 0, 4, 1, 9, -2),
       {10, 11, 12, 13, 14, 15, 16}}};
  if (!name.empty()) {
    for (auto& p : pairs) p.label[2] = file_name(name);
  }
  return pairs;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string card(std::string line) {
  line.resize(80, ' ');
  return line;
}

// The counts of the child's system calls, written when it exits.
const testing::ScopedFaultIo* child_faults = nullptr;
void save_counts() {
  const FaultCounts c = child_faults->counts();
  std::ofstream("counts.txt") << c.reads << ' ' << c.writes;
}

// The child: standard error to a file the parent reads, the unit layer from
// its start state, then the program as main() starts it.
[[noreturn]] void run_job(const FaultPlan& plan, std::size_t buffer) {
  const int fd = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  UnitioTestPeer::reset();
  if (buffer > 0) UnitioTestPeer::set_buffer_bytes(buffer);
  static char a0[] = "tavren", a1[] = "in.pk", a2[] = "out.pk", a3[] = "_",
              a4[] = "list";
  static char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  static testing::ScopedFaultIo faults(plan);
  child_faults = &faults;
  std::atexit(save_counts);
  unit_init(5, argv);
  tavren();
}

struct Outcome {
  int status = -1;
  std::string out, list, err, deck, cards;
};

Outcome run(const FaultPlan& plan, std::size_t buffer) {
  write_file("in.pk", packed_bytes(sample_pairs(""), Order::little));
  write_file("Input_Cards", kDeck);
  Outcome o;
  EXPECT_EXIT(
      run_job(plan, buffer),
      [&o](int wait_status) {
        o.status = testing::shell_status(wait_status);
        return true;
      },
      "");
  o.out = read_file("out.pk");
  o.list = read_file("list");
  o.err = read_file("stderr.txt");
  o.deck = read_file("Input_Cards");
  o.cards = read_file("Ftn_Unit_5");
  EXPECT_EQ(read_file("in.pk"), packed_bytes(sample_pairs(""), Order::little))
      << "the input was changed";
  return o;
}

// Pairs the summary line of the printed output claims, or -1 without one.
int claimed_pairs(const std::string& list) {
  for (const auto& line : lines_of(list)) {
    if (line.find(" LABELS CHANGED TO NEW NAME  ") == 7) {
      return std::atoi(line.substr(1, 6).c_str());
    }
  }
  return -1;
}

void check_failed_run(const Outcome& o) {
  EXPECT_TRUE(o.status == 2 || o.status == 134) << o.status;
  // A message: the unit layer's diagnostic or the reader's or writer's
  // warning.
  const bool diagnostic = o.err.find("tavren: ") != std::string::npos;
  const bool warning = o.list.find("WARNING: ") != std::string::npos;
  EXPECT_TRUE(diagnostic || warning) << "err: " << o.err << "list: " << o.list;
  // Every deck line other than the separator is in the deck or in this
  // run's cards.
  std::set<std::string> kept;
  for (const auto& l : lines_of(o.deck)) kept.insert(card(l));
  for (const auto& l : lines_of(o.cards)) kept.insert(card(l));
  for (const auto& l : lines_of(kDeck)) {
    if (l != "*EOR") {
      EXPECT_TRUE(kept.count(card(l))) << "lost: " << l;
    }
  }
  // A summary counts only pairs that are in the output file.
  const int claimed = claimed_pairs(o.list);
  if (claimed > 0) {
    const auto pairs = sample_pairs("SWEP");
    const std::vector<Pair> first(pairs.begin(), pairs.begin() + claimed);
    const std::string want = packed_bytes(first, Order::little);
    EXPECT_EQ(o.out.substr(0, want.size()), want)
        << claimed << " pairs claimed";
  }
}

class TavrenFaultDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"F_UFMTENDIAN", "FORT_CONVERT1", "FORT_CONVERT2",
                          "FORT1", "FORT2", "FORT5", "FORT6"}) {
      ::unsetenv(v);
    }
  }
};

TEST_F(TavrenFaultDeathTest, EveryFailingCallEndsTheRunCleanly) {
  // Small buffers make many more calls, so faults land inside records.
  for (const std::size_t buffer : {0, 64, 16}) {
    SCOPED_TRACE("buffer bytes " + std::to_string(buffer));
    Outcome clean;
    long reads = 0, writes = 0;
    {
      testing::ScopedTempDir dir;
      clean = run({}, buffer);
      std::ifstream("counts.txt") >> reads >> writes;
    }
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(clean.out, packed_bytes(sample_pairs("SWEP"), Order::little));
    ASSERT_EQ(claimed_pairs(clean.list), 3);
    ASSERT_EQ(clean.err, "");
    ASSERT_EQ(clean.deck,
              card("NEXT PROGRAM") + "\n" + card("LAST LINE") + "\n");
    ASSERT_GT(reads, 2);
    ASSERT_GT(writes, 2);

    const struct {
      const char* what;
      long calls;
      FaultPlan (*plan)(long n);
    } sweeps[] = {
        {"write fails with ENOSPC", writes,
         [](long n) {
           FaultPlan p;
           p.error = ENOSPC;
           p.fail_write = n;
           return p;
         }},
        {"write fails with EIO", writes,
         [](long n) {
           FaultPlan p;
           p.fail_write = n;
           return p;
         }},
        {"read fails with EIO", reads,
         [](long n) {
           FaultPlan p;
           p.fail_read = n;
           return p;
         }},
        {"short write", writes,
         [](long n) {
           FaultPlan p;
           p.short_write = n;
           return p;
         }},
    };
    for (const auto& s : sweeps) {
      SCOPED_TRACE(s.what);
      const bool harmless = s.what == std::string("short write");
      for (long n = 1; n <= s.calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        testing::ScopedTempDir dir;
        const Outcome o = run(s.plan(n), buffer);
        if (harmless) {
          // A short write is finished by the next one: nothing changes.
          EXPECT_EQ(o.status, 0);
          EXPECT_EQ(o.out, clean.out);
          EXPECT_EQ(o.list, clean.list);
          EXPECT_EQ(o.deck, clean.deck);
          EXPECT_EQ(o.err, "");
        } else {
          check_failed_run(o);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavren

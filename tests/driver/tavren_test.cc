// A stop signal while the card capture runs: before the first of the
// renames that put its work files in place the run takes no card set and
// says so; from that rename on the capture finishes, and the run reads
// the card and ends naming the set it used up. The whole program runs in a
// child process, the stop set at a chosen call of the I/O seam.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/child_run.h"
#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/tavren_run.h"
#include "support/temp_dir.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {
namespace {

using testing::file_exists;
using testing::write_file;

std::string card_line(std::string_view text) {
  std::string s(text);
  s.resize(80, ' ');
  return s + "\n";
}

// Where the stop comes: the first fsync (a work file going to disk, before
// any rename), the first rename, or the rename of the deck into place.
enum class StopAt { first_sync, first_rename, deck_rename };
StopAt stop_at = StopAt::first_sync;

int stopping_fsync(int fd) {
  if (stop_at == StopAt::first_sync) stop_signal = SIGTERM;
  return kPosixSysIo.fsync(fd);
}
int stopping_rename(const char* from, const char* to) {
  const int r = kPosixSysIo.rename(from, to);
  if (stop_at == StopAt::first_rename ||
      (stop_at == StopAt::deck_rename && std::strcmp(to, "Input_Cards") == 0)) {
    stop_signal = SIGTERM;
  }
  return r;
}

SysIo stopping = [] {
  SysIo t = kPosixSysIo;
  t.fsync = stopping_fsync;
  t.rename = stopping_rename;
  return t;
}();

[[noreturn]] void run_child() {
  sysio = &stopping;
  static char a0[] = "tavren", a1[] = "in.pk", a2[] = "out.pk";
  static char* argv[] = {a0, a1, a2, nullptr};
  unit_init(3, argv);
  tavren();
}

TEST(TavrenDeathTest, StopDuringTheCaptureSaysWhatBecameOfTheCardSet) {
  const std::string deck = "TAVREN     STOP\n  SECOND\n*EOR\nTAVREN     NEXT\n";
  const std::string earlier = "EARLIER CARDS\n";
  const std::string echo = "0** tavren(in.pk,out.pk)\n";
  const std::string stopped = "WARNING: RUN INTERRUPTED BY SIGTERM\n";
  const std::string status = testing::expected_status_line("TAVREN", -5);
  const std::string cards =
      card_line("TAVREN     STOP") + card_line("  SECOND");
  const struct {
    const char* what;
    StopAt at;
    bool taken;
  } cases[] = {
      {"before any rename", StopAt::first_sync, false},
      {"at the first rename", StopAt::first_rename, true},
      {"at the deck's rename", StopAt::deck_rename, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("in.pk",
               testing::packed_bytes(
                   {{testing::file_label("GRID", 1, "TEMP", 5, 4, 2, 700, 1),
                     {1, 2, 3, 4, 5, 6, 7, 8}}},
                   testing::Order::little));
    write_file("Input_Cards", deck);
    write_file("Ftn_Unit_5", earlier);
    stop_at = c.at;
    testing::ChildEnding child = testing::run_in_child(
        run_child,
        {"out.pk", "stdout.txt", "stderr.txt", "Input_Cards", "Ftn_Unit_5"});
    auto& files = child.files;
    EXPECT_EQ(child.status, 128 + SIGTERM);
    EXPECT_EQ(files["out.pk"], "");
    if (c.taken) {
      EXPECT_EQ(files["stdout.txt"],
                echo + stopped + testing::summary_line(0, "STOP") + status);
      EXPECT_EQ(files["stderr.txt"],
                "tavren: stopped by signal 15 before anything was copied; "
                "this run's card set (name \"STOP\") was taken from the card "
                "deck Input_Cards and is used up: its cards are in "
                "Ftn_Unit_5\n");
      EXPECT_EQ(files["Input_Cards"], card_line("TAVREN     NEXT"));
      EXPECT_EQ(files["Ftn_Unit_5"], cards);
    } else {
      EXPECT_EQ(files["stdout.txt"],
                echo + stopped + testing::summary_line(0, "    ") + status);
      EXPECT_EQ(files["stderr.txt"],
                "tavren: stopped by signal 15 before the card was read; "
                "nothing was copied and no card set was taken from the card "
                "deck Input_Cards\n");
      EXPECT_EQ(files["Input_Cards"], deck);
      EXPECT_EQ(files["Ftn_Unit_5"], earlier);
    }
    // Nothing of the capture's own is left behind.
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
  }
}

}  // namespace
}  // namespace tavren

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "binding/binding_test_util.h"
#include "unitio/sysio.h"

namespace tavren {
namespace {

using testing::bind;
using testing::card;
using testing::FreshRun;
using testing::kTavrenUnits;
using testing::set_command_line;

// Reads the first line of unit 5 as the driver does; empty at end of file.
std::string first_card() {
  char line[100];
  std::size_t len = 0;
  if (unit_read_line(5, line, sizeof line, len) != Outcome::done) return "";
  return std::string(line, len);
}

using CaptureCardsTest = testing::BindingTest;

TEST_F(CaptureCardsTest, TakesTheNextCardSet) {
  const std::string c100 = std::string(80, 'x') + std::string(20, 'y');
  const struct {
    const char* what;
    std::optional<std::string> deck;  // "Input_Cards" before; none: missing
    std::string scratch;              // "Scratch" before, when not empty
    std::string cards;                // "Ftn_Unit_5" after
    std::string rest;                 // "Input_Cards" after
    bool scratch_left;
  } cases[] = {
      {"two sets", "A\nB\n*EOR\nC\n*EOR\nD\n", "", card("A") + card("B"),
       card("C") + card("*EOR") + card("D"), false},
      {"separator first", "*EOR\nX\n", "", "", card("X"), false},
      {"no separator", "A\nB\n", "", card("A") + card("B"), "", true},
      {"no deck", std::nullopt, "", "", "", true},
      {"empty deck", "", "", "", "", true},
      {"long lines are cut to 80", c100 + "\n*EOR\n" + c100 + "\n", "",
       card(c100), card(c100), false},
      {"only column 1 starts a separator", " *EOR\n*EORX\nZ\n", "",
       card(" *EOR"), card("Z"), false},
      {"the other separator", "A\n+w 00\n+W 0\n+W 00 trailing\nB\n", "",
       card("A") + card("+w 00") + card("+W 0"), card("B"), false},
      {"last line without newline", "A\n*EOR\nB", "", card("A"), card("B"),
       false},
      {"nothing after the separator", "A\n*EOR\n", "", card("A"), "", false},
      // A "Scratch" of an earlier run never becomes the deck.
      {"stale scratch", "A\n*EOR\n", "OLD\nCARDS\n", card("A"), "", false},
      {"stale scratch, no separator", "A\n", "OLD\n", card("A"), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    if (c.deck) testing::write_file("Input_Cards", *c.deck);
    if (!c.scratch.empty()) testing::write_file("Scratch", c.scratch);
    // This run's cards replace whatever the work file held.
    testing::write_file("Ftn_Unit_5", card("PREVIOUS") + card("RUN"));
    set_command_line({"in.dat", "out.dat"});
    bind(kTavrenUnits);

    EXPECT_EQ(unit_file(5), "Ftn_Unit_5");
    EXPECT_FALSE(unit_connected(97));
    EXPECT_FALSE(unit_connected(98));
    // Unit 5 stands at its first line.
    EXPECT_EQ(first_card(), c.cards.substr(0, c.cards.find('\n')));
    EXPECT_EQ(run.read("Ftn_Unit_5"), c.cards);
    EXPECT_EQ(testing::read_file("Input_Cards"), c.rest);
    EXPECT_TRUE(testing::file_exists("Input_Cards"));
    // After a separator "Scratch" became the deck; else it stays, empty.
    EXPECT_EQ(testing::file_exists("Scratch"), c.scratch_left);
    if (c.scratch_left) {
      EXPECT_EQ(testing::read_file("Scratch"), "");
    }
  }
}

// A card file on the command line is read as it stands; the deck is not
// touched.
TEST_F(CaptureCardsTest, NamedCardFileLeavesTheDeck) {
  FreshRun run;
  testing::write_file("Input_Cards", "A\n*EOR\nB\n");
  testing::write_file("deck.txt", "*EOR\nNAME\n");
  set_command_line({"in.dat", "out.dat", "deck.txt"});
  bind(kTavrenUnits);
  EXPECT_EQ(first_card(), "*EOR");
  EXPECT_EQ(run.read("deck.txt"), "*EOR\nNAME\n");
  EXPECT_EQ(testing::read_file("Input_Cards"), "A\n*EOR\nB\n");
  EXPECT_FALSE(testing::file_exists("Ftn_Unit_5"));
  EXPECT_FALSE(testing::file_exists("Scratch"));
}

// The rename that fails, by its target; the others go through.
const char* refused_target = "";
int refuse_one_rename(const char* from, const char* to) {
  if (std::string_view(to) == refused_target) {
    errno = EACCES;
    return -1;
  }
  return kPosixSysIo.rename(from, to);
}

std::vector<std::string> hidden_files() {
  std::vector<std::string> hidden;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

// A rename that fails before the deck is in place would hand this run's
// cards to the next program again: the run stops before doing any work,
// says so, and leaves the deck and no hidden work file behind. Every step
// that can fail comes before those renames, so only the empty Scratch of
// a deck without separator can come after, and its failure is a warning.
using CaptureCardsDeathTest = testing::BindingTest;

TEST_F(CaptureCardsDeathTest, FailedRenameAtEachStep) {
  const struct {
    const char* target;
    const char* deck;
    const char* message;  // empty: the run goes on
  } cases[] = {
      {"Ftn_Unit_5", "A\n*EOR\nB\n",
       "tavren: cannot put the work file Ftn_Unit_5 in place: Permission "
       "denied; the card deck is unchanged, so the next program would get "
       "the same cards"},
      {"Input_Cards", "A\n*EOR\nB\n",
       "tavren: cannot put the work file Input_Cards in place: Permission "
       "denied; the card deck is unchanged, so the next program would get "
       "the same cards"},
      {"Input_Cards", "A\nB\n",
       "tavren: cannot put the work file Input_Cards in place: Permission "
       "denied; the card deck is unchanged, so the next program would get "
       "the same cards"},
      {"Scratch", "A\nB\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " of " + c.deck);
    FreshRun run;
    testing::write_file("Input_Cards", c.deck);
    set_command_line({"in.dat", "out.dat"});
    refused_target = c.target;
    if (*c.message != '\0') {
      EXPECT_EXIT(
          {
            SysIo failing = kPosixSysIo;
            failing.rename = refuse_one_rename;
            sysio = &failing;
            bind(kTavrenUnits);
          },
          ::testing::ExitedWithCode(2), c.message);
      EXPECT_EQ(testing::read_file("Input_Cards"), c.deck);
    } else {
      ::testing::internal::CaptureStderr();
      {
        SysIo failing = kPosixSysIo;
        failing.rename = refuse_one_rename;
        sysio = &failing;
        bind(kTavrenUnits);
        sysio = &kPosixSysIo;
      }
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "tavren: Scratch could not be replaced (Permission denied); "
                "the card set was taken as usual\n");
      EXPECT_EQ(first_card() + "\n", card("A"));
      EXPECT_EQ(testing::read_file("Input_Cards"), "");
      EXPECT_FALSE(testing::file_exists("Scratch"));
    }
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
}

// The bits of the new files are those of the deck the capture read, from
// its descriptor: what the name showed before the open (a name swapped in
// between) does not count.
int lying_stat(const char* path, struct stat* st) {
  const int r = kPosixSysIo.stat(path, st);
  if (r == 0 && std::string_view(path) == "Input_Cards") {
    st->st_mode = (st->st_mode & ~07777u) | 0666;
  }
  return r;
}
int lying_lstat(const char* path, struct stat* st) {
  const int r = kPosixSysIo.lstat(path, st);
  if (r == 0 && std::string_view(path) == "Input_Cards") {
    st->st_mode = (st->st_mode & ~07777u) | 0666;
  }
  return r;
}

TEST_F(CaptureCardsTest, BitsComeFromTheDeckRead) {
  FreshRun run;
  testing::write_file("Input_Cards", "PRIVATE\n*EOR\nREST\n");
  ASSERT_EQ(::chmod("Input_Cards", 0600), 0);
  set_command_line({"in.dat", "out.dat"});
  {
    SysIo lying = kPosixSysIo;
    lying.stat = lying_stat;
    lying.lstat = lying_lstat;
    sysio = &lying;
    bind(kTavrenUnits);
    sysio = &kPosixSysIo;
  }
  for (const char* name : {"Input_Cards", "Ftn_Unit_5"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// Both work files and the directory go to disk before the capture is done,
// so a crash right after it never finds the new deck with empty cards.
std::vector<int> synced;
std::vector<bool> synced_directory;
int counting_fsync(int fd) {
  synced.push_back(fd);
  struct stat st;
  synced_directory.push_back(::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode));
  return kPosixSysIo.fsync(fd);
}

TEST_F(CaptureCardsTest, SyncsBothWorkFilesAndTheDirectory) {
  FreshRun run;
  testing::write_file("Input_Cards", "A\n*EOR\nB\n");
  set_command_line({"in.dat", "out.dat"});
  synced.clear();
  synced_directory.clear();
  {
    SysIo counting = kPosixSysIo;
    counting.fsync = counting_fsync;
    sysio = &counting;
    bind(kTavrenUnits);
    sysio = &kPosixSysIo;
  }
  ASSERT_EQ(synced.size(), 3u);
  struct stat st;
  // The cards' file is still open as unit 5; the directory last.
  ASSERT_EQ(::fstat(synced[0], &st), 0);
  struct stat cards;
  ASSERT_EQ(::stat("Ftn_Unit_5", &cards), 0);
  EXPECT_EQ(st.st_ino, cards.st_ino);
  EXPECT_NE(synced[1], synced[0]);
  EXPECT_EQ(synced_directory, (std::vector<bool>{false, false, true}));
}

// Only a file system without locks runs the capture unlocked, and says
// so once.
int no_locks(int, int) {
  errno = ENOLCK;
  return -1;
}

TEST_F(CaptureCardsTest, FileSystemWithoutLocksRunsUnlockedSayingSo) {
  FreshRun run;
  testing::write_file("Input_Cards", "A\n*EOR\nB\n");
  set_command_line({"in.dat", "out.dat"});
  ::testing::internal::CaptureStderr();
  {
    SysIo unlocked = kPosixSysIo;
    unlocked.flock = no_locks;
    sysio = &unlocked;
    bind(kTavrenUnits);
    sysio = &kPosixSysIo;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavren: the card deck Input_Cards cannot be locked on this file "
            "system (No locks available): runs started together in this "
            "directory may take the same card set\n");
  EXPECT_EQ(first_card() + "\n", card("A"));
  EXPECT_EQ(testing::read_file("Input_Cards"), card("B"));
}

// A stop signal that came before the capture: no card set is taken, and
// nothing in the directory changes.
TEST_F(CaptureCardsTest, StopBeforeTheCaptureTakesNothing) {
  FreshRun run;
  testing::write_file("Input_Cards", "A\n*EOR\nB\n");
  set_command_line({"in.dat", "out.dat"});
  stop_signal = SIGTERM;
  bind(kTavrenUnits);
  stop_signal = 0;
  EXPECT_TRUE(card_capture_stopped());
  EXPECT_EQ(testing::read_file("Input_Cards"), "A\n*EOR\nB\n");
  EXPECT_FALSE(testing::file_exists("Ftn_Unit_5"));
  EXPECT_FALSE(testing::file_exists("Scratch"));
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavren

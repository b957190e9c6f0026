// The card deck shared by several runs in one directory, and the work-file
// names of the card capture when someone else holds them: planted links,
// FIFOs, directories, a deck linked to a template elsewhere, and units the
// command line bound on a work file. Everything goes through the built
// tavren; every run is bounded by timeout(1), so a run that blocks on a
// FIFO or on the deck's lock is a failure, not a hung test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;

using testing::file_exists;
using testing::file_label;
using testing::Order;
using testing::packed_bytes;
using testing::Pair;
using testing::read_file;
using testing::relabelled;
using testing::RunResult;
using testing::write_file;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kDeck = "Input_Cards";
constexpr const char* kCards = "Ftn_Unit_5";
constexpr const char* kRest = "Scratch";

RunResult run_tavren(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-s", "KILL", "60", TAVREN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return testing::run_program("/usr/bin/timeout", all);
}

std::string status_text(std::string_view name, Word code) {
  return testing::expected_status_line(name, code);
}

std::string card_line(std::string_view text) {
  std::string s(text);
  s.resize(80, ' ');
  return s + "\n";
}

std::string summary(int n, std::string_view name) {
  std::string count = std::to_string(n);
  return " " + std::string(6 - count.size(), ' ') + count +
         " LABELS CHANGED TO NEW NAME  " + std::string(name) + "\n";
}

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::vector<Pair> sample_pairs() {
  return {{file_label("GRID", 1, "TEMP", -5, 4, 2, 700, 1),
           {1, -2, 3, -4, 5, -6, 7, 8}},
          {file_label("SPEC", 3, "WAVE", 9, 4, 1, 9, -2),
           {10, 11, 12, 13, 14, 15, 16}}};
}

const std::string kIn = packed_bytes(sample_pairs(), Order::little);

std::string relabelled_in(std::string_view name) {
  return packed_bytes(relabelled(sample_pairs(), name), Order::little);
}

// The name a run's summary line shows, or "" when it printed none.
std::string summary_name(const std::string& out) {
  const std::string key = " LABELS CHANGED TO NEW NAME  ";
  const auto at = out.find(key);
  if (at == std::string::npos || out.size() < at + key.size() + 4) return "";
  return out.substr(at + key.size(), 4);
}

unsigned mode_of(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool is_regular(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_as_anything(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

// Names starting with "." in the current directory: a work file of some run
// that was never put in place.
std::vector<std::string> hidden_files() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') out.push_back(name);
  }
  return out;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Enters a directory for the scope and goes back to the one before.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }

 private:
  fs::path previous_;
};

// Starts one run per argument list in the current directory, all released
// at the same moment, and returns their results in that order. Each run
// happens in a forked child that waits on a pipe until the parent closes
// it, then runs tavren under timeout(1) and leaves its result in
// results_dir, which must lie outside the runs' directory.
std::vector<RunResult> run_together(
    const std::vector<std::vector<std::string>>& runs,
    const std::string& results_dir) {
  std::vector<RunResult> results(runs.size());
  int gate[2];
  if (::pipe(gate) != 0) {
    ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
    return results;
  }
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed: " << std::strerror(errno);
      break;
    }
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      const RunResult r = run_tavren(runs[i]);
      const std::string base = results_dir + "/" + std::to_string(i);
      write_file(base + ".out", r.out);
      write_file(base + ".err", r.err);
      write_file(base + ".status", std::to_string(r.status));
      // No destructor of the test may run here: the parent owns the
      // directories.
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child waiting on the gate goes now
  for (std::size_t i = 0; i < children.size(); ++i) {
    int wstatus = 0;
    while (::waitpid(children[i], &wstatus, 0) < 0 && errno == EINTR) {
    }
    const std::string base = results_dir + "/" + std::to_string(i);
    const std::string status = read_file(base + ".status");
    results[i].status = status.empty() ? -1 : std::stoi(status);
    results[i].out = read_file(base + ".out");
    results[i].err = read_file(base + ".err");
  }
  return results;
}

// A deck of card sets of two cards each, the first with the name in
// columns 12-15; the two kinds of separator alternate, and the last set
// has none after it.
struct Deck {
  std::vector<std::string> names;

  std::vector<std::string> set(std::size_t i) const {
    return {"TAVREN     " + names[i], "  SET " + std::to_string(i)};
  }
  static std::string separator(std::size_t i) {
    return i % 2 == 0 ? "*EOR" : "+W 00";
  }
  // The deck from set first on, as the capture writes it back: every line
  // an 80-column card.
  std::string from(std::size_t first, bool padded) const {
    std::string out;
    for (std::size_t i = first; i < names.size(); ++i) {
      if (i > first) {
        out += padded ? card_line(separator(i - 1)) : separator(i - 1) + "\n";
      }
      for (const auto& line : set(i)) {
        out += padded ? card_line(line) : line + "\n";
      }
    }
    return out;
  }
  std::string cards_of(std::size_t i) const {
    std::string out;
    for (const auto& line : set(i)) out += card_line(line);
    return out;
  }
};

Deck numbered_deck(std::size_t count) {
  Deck d;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    d.names.push_back(
        "N" + std::string(3 - std::min<std::size_t>(3, number.size()), '0') +
        number);
  }
  return d;
}

TEST(SharedDeck, EachRunTakesItsOwnSet) {
  constexpr std::size_t kRuns = 4;
  constexpr int kRounds = 5;
  const struct {
    const char* what;
    std::size_t sets;
  } cases[] = {
      {"three sets more than runs: the rest stays in order", kRuns + 3},
      {"as many sets as runs: the last run takes the last set", kRuns},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      testing::ScopedTempDir dir;
      fs::create_directory("runs");
      fs::create_directory("results");
      ScopedCwd cwd("runs");
      const Deck deck = numbered_deck(c.sets);
      write_file(kDeck, deck.from(0, false));
      write_file("in.pk", kIn);
      std::vector<std::vector<std::string>> runs;
      for (std::size_t i = 0; i < kRuns; ++i) {
        runs.push_back({"in.pk", "out" + std::to_string(i) + ".pk"});
      }
      const auto results = run_together(runs, dir.path() + "/results");

      std::multiset<std::string> taken;
      for (std::size_t i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const auto& r = results[i];
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const std::string name = summary_name(r.out);
        taken.insert(name);
        EXPECT_EQ(read_file(runs[i][1]), relabelled_in(name)) << name;
      }
      const std::multiset<std::string> first(deck.names.begin(),
                                             deck.names.begin() + kRuns);
      EXPECT_EQ(taken, first);
      EXPECT_EQ(read_file(kDeck), deck.from(kRuns, true));
      // The last run to take its set left its cards in the work file.
      const std::string cards = read_file(kCards);
      bool one_of_the_sets = false;
      for (std::size_t i = 0; i < kRuns; ++i) {
        one_of_the_sets = one_of_the_sets || cards == deck.cards_of(i);
      }
      EXPECT_TRUE(one_of_the_sets) << cards;
      if (c.sets > kRuns) {
        EXPECT_FALSE(exists_as_anything(kRest));
      } else {
        EXPECT_TRUE(is_regular(kRest));
        EXPECT_EQ(read_file(kRest), "");
      }
      EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    }
  }
}

// The deck's bits carry over to the new deck and to this run's cards, under
// any umask: a private deck stays private.
TEST(SharedDeck, KeepsThePermissionBits) {
  ScopedUmask mask(027);
  const unsigned modes[] = {0600, 0644, 0666, 0444};
  for (const bool separator : {true, false}) {
    for (const unsigned mode : modes) {
      SCOPED_TRACE(
          (separator ? "with a separator, mode " : "whole deck, mode ") +
          octal(mode));
      testing::ScopedTempDir dir;
      write_file("in.pk", kIn);
      write_file(kDeck, separator ? "TAVREN     MODE\n*EOR\nNEXT\n"
                                  : "TAVREN     MODE\n");
      ASSERT_EQ(::chmod(kDeck, mode), 0);
      const auto r = run_tavren({"in.pk", "out.pk"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(summary_name(r.out), "MODE");
      EXPECT_EQ(read_file(kDeck), separator ? card_line("NEXT") : "");
      EXPECT_EQ(read_file(kCards), card_line("TAVREN     MODE"));
      EXPECT_EQ(mode_of(kDeck), mode);
      EXPECT_EQ(mode_of(kCards), mode);
      EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    }
  }
}

// A deck that is a link to a template kept elsewhere is only read: the
// template stays as it is, and a regular file with the rest replaces the
// link.
TEST(SharedDeck, LinkedDeckLeavesTheTemplateAlone) {
  const struct {
    const char* what;
    bool dangling;
    std::string tmpl;
    int status;
    std::string out_tail;
    std::string cards;
    std::string rest;
  } cases[] = {
      {"template with a separator", false,
       "TAVREN     TMPL\n*EOR\nTAVREN     NEXT\n", 0,
       summary(2, "TMPL") + status_text("TAVREN", 0),
       card_line("TAVREN     TMPL"), card_line("TAVREN     NEXT")},
      {"template taken whole: the deck is left empty", false,
       "TAVREN     WHOL\n  SECOND CARD\n", 0,
       summary(2, "WHOL") + status_text("TAVREN", 0),
       card_line("TAVREN     WHOL") + card_line("  SECOND CARD"), ""},
      {"dangling link: a missing deck, its target is never created", true, "",
       134, status_text("TAVREN", -2), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    fs::create_directory("templates");
    fs::create_directory("run");
    const std::string tmpl = dir.path() + "/templates/deck";
    if (!c.dangling) {
      write_file(tmpl, c.tmpl);
      ASSERT_EQ(::chmod(tmpl.c_str(), 0640), 0);
    }
    ScopedCwd cwd("run");
    write_file("in.pk", kIn);
    fs::create_symlink(tmpl, kDeck);
    const auto r = run_tavren({"in.pk", "out.pk"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    ASSERT_GE(r.out.size(), c.out_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail);
    if (c.dangling) {
      EXPECT_FALSE(exists_as_anything(tmpl));
    } else {
      EXPECT_EQ(read_file(tmpl), c.tmpl);
      EXPECT_EQ(mode_of(tmpl), 0640u);
      EXPECT_EQ(read_file("out.pk"), relabelled_in(summary_name(r.out)));
      // The copy of a template's cards is as private as the template.
      EXPECT_EQ(mode_of(kDeck), 0640u);
      EXPECT_EQ(mode_of(kCards), 0640u);
    }
    EXPECT_TRUE(is_regular(kDeck));
    EXPECT_EQ(read_file(kDeck), c.rest);
    EXPECT_EQ(read_file(kCards), c.cards);
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
}

// A world-writable sticky directory, as /tmp is: another user may plant
// anything under a work file's name. The victim is root's private file
// outside it.
class PlantedWorkFile : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "ROOT ONLY: NOT FOR OTHER USERS\n";
  static constexpr const char* kDeckText =
      "TAVREN     PLNT\n*EOR\nTAVREN     NEXT\n";
  static constexpr const char* kOldOutput = "OLD OUTPUT, NOT PACKED";

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "planting files as user " << kOtherUser
                   << " in a sticky directory needs root";
    }
    fs::create_directory("private");
    fs::create_directory("shared");
    ASSERT_EQ(::chmod("shared", 01777), 0);
    victim_ = dir_.path() + "/private/victim";
    write_file(victim_, kSecret);
    ASSERT_EQ(::chmod(victim_.c_str(), 0600), 0);
    fs::current_path("shared");
  }

  // A symbolic link owned by the other user, as if they had made it.
  static void plant_link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, name);
    ASSERT_EQ(::lchown(name.c_str(), kOtherUser, kOtherUser), 0);
  }

  testing::ScopedTempDir dir_;  // left, with its contents, by the destructor
  std::string victim_;
};

TEST_F(PlantedWorkFile, IsRefusedAndNothingIsWrittenThroughIt) {
  enum class Plant { link_to_victim, dangling_link, fifo, directory };
  const struct {
    Plant plant;
    const char* label;
    const char* what;  // as the refusal names it
  } plants[] = {
      {Plant::link_to_victim, "link to the victim", "is a symbolic link"},
      {Plant::dangling_link, "dangling link", "is a symbolic link"},
      {Plant::fifo, "FIFO", "is not a regular file"},
      {Plant::directory, "directory", "is a directory"},
  };
  const std::string absent = dir_.path() + "/private/absent";
  for (const std::string name : {kCards, kRest}) {
    for (const auto& p : plants) {
      SCOPED_TRACE(name + ": " + p.label);
      write_file("in.pk", kIn);
      write_file("out.pk", kOldOutput);
      write_file(kDeck, kDeckText);
      switch (p.plant) {
        case Plant::link_to_victim:
          plant_link(victim_, name);
          break;
        case Plant::dangling_link:
          plant_link(absent, name);
          break;
        case Plant::fifo:
          ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
          ASSERT_EQ(::lchown(name.c_str(), kOtherUser, kOtherUser), 0);
          break;
        case Plant::directory:
          ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
          ASSERT_EQ(::lchown(name.c_str(), kOtherUser, kOtherUser), 0);
          break;
      }
      const auto r = run_tavren({"in.pk", "out.pk"});
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_EQ(r.err, "tavren: " + name + " " + p.what +
                           ", not a work file of the card deck; nothing was "
                           "written through it. Remove it, or run in a "
                           "directory of your own\n");
      EXPECT_EQ(summary_name(r.out), "");
      EXPECT_EQ(read_file(victim_), kSecret);
      EXPECT_EQ(mode_of(victim_), 0600u);
      EXPECT_FALSE(exists_as_anything(absent));
      EXPECT_EQ(read_file(kDeck), kDeckText);
      EXPECT_EQ(read_file("out.pk"), kOldOutput);
      EXPECT_EQ(hidden_files(), std::vector<std::string>{});
      // The planted file is still what it was.
      struct stat st;
      ASSERT_EQ(::lstat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOtherUser);
      for (const auto& e : fs::directory_iterator(".")) {
        fs::remove_all(e.path());
      }
    }
  }
}

// A deck planted as a link to root's private file: the kernel may refuse
// to follow it (fs.protected_symlinks); where it is followed, nothing made
// from it is open to more than the victim is.
TEST_F(PlantedWorkFile, DeckLinkedToAPrivateFileStaysPrivate) {
  const std::string victim_text = "TAVREN     SECR\n*EOR\nTAVREN     MORE\n";
  write_file(victim_, victim_text);
  write_file("in.pk", kIn);
  plant_link(victim_, kDeck);
  const auto r = run_tavren({"in.pk", "out.pk"});
  EXPECT_EQ(read_file(victim_), victim_text);
  EXPECT_EQ(mode_of(victim_), 0600u);
  if (r.status == 2) {
    SCOPED_TRACE("the link was not followed");
    EXPECT_NE(r.err.find(kDeck), std::string::npos) << r.err;
    EXPECT_EQ(summary_name(r.out), "");
    EXPECT_FALSE(file_exists(kCards));
  } else {
    SCOPED_TRACE("the link was followed");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(summary_name(r.out), "SECR");
    EXPECT_TRUE(is_regular(kDeck));
    EXPECT_EQ(read_file(kDeck), card_line("TAVREN     MORE"));
    EXPECT_EQ(read_file(kCards), card_line("TAVREN     SECR"));
  }
  for (const std::string name : {kDeck, kCards, kRest}) {
    SCOPED_TRACE(name);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & 07777 & ~0600u, 0u);
    EXPECT_NE(st.st_uid, kOtherUser);
  }
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

// A unit the command line connected to a work file would take the echo or
// the output into the deck's files: refused before anything is written.
TEST(WorkFileUnits, AreRefusedBeforeAnythingIsWritten) {
  const std::string deck = "TAVREN     UNIT\n*EOR\nTAVREN     NEXT\n";
  const std::string cards = "OLD CARDS\n";
  const std::string rest = "OLD REST\n";
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"in.pk", "out.pk", "_", "output=Input_Cards"}},
      {{"in.pk", "out.pk", "_", "output=Scratch"}},
      {{"in.pk", "out.pk", "_", "output=Ftn_Unit_5"}},
      {{"in.pk", "Ftn_Unit_5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing::ScopedTempDir dir;
    write_file("in.pk", kIn);
    write_file(kDeck, deck);
    write_file(kCards, cards);
    write_file(kRest, rest);
    const auto r = run_tavren(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("already connected to another unit"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(kDeck), deck);
    EXPECT_EQ(read_file(kCards), cards);
    EXPECT_EQ(read_file(kRest), rest);
    EXPECT_EQ(read_file("in.pk"), kIn);
    EXPECT_FALSE(file_exists("out.pk") && read_file("out.pk") != "");
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
}

// The job of three programs in sequence: each step its own set, then no
// card for a fourth.
TEST(CardDeckJob, EachStepTakesTheNextSet) {
  testing::ScopedTempDir dir;
  write_file("in.pk", kIn);
  write_file(kDeck,
             "TAVREN     STEP\n*EOR\nTAVREN     PRES\n*EOR\nTAVREN     LAST\n");
  const struct {
    const char* in;
    const char* out;
    const char* name;
  } steps[] = {{"in.pk", "a.pk", "STEP"},
               {"a.pk", "b.pk", "PRES"},
               {"b.pk", "c.pk", "LAST"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.out);
    const auto r = run_tavren({s.in, s.out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(summary_name(r.out), s.name);
    EXPECT_EQ(read_file(s.out), relabelled_in(s.name));
    EXPECT_EQ(read_file(kCards),
              card_line(std::string("TAVREN     ") + s.name));
  }
  EXPECT_EQ(read_file(kDeck), "");
  const auto fourth = run_tavren({"c.pk", "d.pk"});
  EXPECT_EQ(fourth.status, 134) << fourth.out << fourth.err;
  EXPECT_NE(fourth.out.find(status_text("TAVREN", -2)), std::string::npos)
      << fourth.out;
  EXPECT_EQ(read_file("c.pk"), relabelled_in("LAST"));
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavren

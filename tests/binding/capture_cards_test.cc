#include <gtest/gtest.h>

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

int refuse_deck_rename(const char* from, const char* to) {
  if (std::string_view(to) == "Input_Cards") {
    errno = EACCES;
    return -1;
  }
  return kPosixSysIo.rename(from, to);
}

// A deck that cannot be advanced would hand this run's cards to the next
// program again: the run stops before doing any work, says so, and leaves
// the deck and no hidden work file behind.
using CaptureCardsDeathTest = testing::BindingTest;

TEST_F(CaptureCardsDeathTest, DeckThatCannotBeAdvancedEndsTheRun) {
  FreshRun run;
  testing::write_file("Input_Cards", "A\n*EOR\nB\n");
  set_command_line({"in.dat", "out.dat"});
  EXPECT_EXIT(
      {
        SysIo failing = kPosixSysIo;
        failing.rename = refuse_deck_rename;
        sysio = &failing;
        bind(kTavrenUnits);
      },
      ::testing::ExitedWithCode(2),
      "tavren: cannot put the work file Input_Cards in place: Permission "
      "denied; the card deck is unchanged, so the next program would get "
      "the same cards");
  EXPECT_EQ(testing::read_file("Input_Cards"), "A\n*EOR\nB\n");
  std::vector<std::string> hidden;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') hidden.push_back(name);
  }
  EXPECT_TRUE(hidden.empty()) << hidden[0];
}

}  // namespace
}  // namespace tavren

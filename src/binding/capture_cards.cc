#include <cstring>
#include <string>

#include "binding/binding.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr int kCardWidth = 80;
constexpr Word kCardUnit = 5;
constexpr Word kDeckUnit = 97;
constexpr Word kRestUnit = 98;
constexpr std::string_view kCardFile = "Ftn_Unit_5";
constexpr std::string_view kDeckFile = "Input_Cards";
constexpr std::string_view kRestFile = "Scratch";

using Card = char[kCardWidth];

void open_work_file(Word unit, std::string_view name) {
  unit_must(unit_open(unit, name, Form::formatted), "open", unit);
  unit_must(unit_rewind(unit), "rewind", unit);
}

// The next deck line as a card: its first 80 columns, blank-padded. False
// at the end of the deck.
bool read_card(Card& card) {
  std::size_t len = 0;
  const Outcome got = unit_read_line(kDeckUnit, card, kCardWidth, len);
  if (got == Outcome::end_of_file) return false;
  if (got == Outcome::error) {
    unit_fatal("read", kDeckUnit, unit_last_error(kDeckUnit));
  }
  std::memset(card + len, ' ', kCardWidth - len);
  return true;
}

void write_card(Word unit, const Card& card) {
  unit_must(unit_write_line(unit, std::string_view(card, kCardWidth)), "write",
            unit);
}

bool is_separator(const Card& card) {
  return std::memcmp(card, "*EOR", 4) == 0 ||
         std::memcmp(card, "+W 00", 5) == 0;
}

// Positions the card unit at its first line with only this run's cards.
void finish_card_file() {
  unit_must(unit_endfile(kCardUnit), "endfile", kCardUnit);
  unit_must(unit_rewind(kCardUnit), "rewind", kCardUnit);
}

}  // namespace

void capture_cards() {
  open_work_file(kCardUnit, kCardFile);
  open_work_file(kDeckUnit, kDeckFile);
  open_work_file(kRestUnit, kRestFile);
  // A "Scratch" left by an earlier run must never become the deck.
  unit_must(unit_endfile(kRestUnit), "endfile", kRestUnit);

  Card card;
  bool separator = false;
  while (read_card(card)) {
    if (is_separator(card)) {
      separator = true;
      break;
    }
    write_card(kCardUnit, card);
  }
  finish_card_file();

  if (!separator) {
    // This run took the whole deck.
    unit_must(unit_rewind(kDeckUnit), "rewind", kDeckUnit);
    unit_must(unit_endfile(kDeckUnit), "endfile", kDeckUnit);
    unit_must(unit_close(kDeckUnit), "close", kDeckUnit);
    unit_must(unit_close(kRestUnit), "close", kRestUnit);
    return;
  }

  while (read_card(card)) write_card(kRestUnit, card);
  unit_must(unit_close(kDeckUnit), "close", kDeckUnit);
  unit_must(unit_close(kRestUnit), "close", kRestUnit);
  // The run has its cards either way; a deck that could not be advanced
  // would hand them to the next program again, so say so.
  if (const int err = unit_rename(kRestFile, kDeckFile); err != 0) {
    unit_error_line("JCLPNT: cannot move " + std::string(kRestFile) + " over " +
                    std::string(kDeckFile) + ": " +
                    std::string(unit_error_text(err)));
  }
}

}  // namespace tavren

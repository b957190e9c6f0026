#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr int kCardWidth = 80;
constexpr Word kCardUnit = 5;
constexpr Word kDeckUnit = 97;
constexpr Word kRestUnit = 98;

using Card = char[kCardWidth];

// Why this run's card set is empty, when it is.
std::string_view empty_reason;

// The program's own new files of this capture not yet in place, removed
// if it fails: a failed capture leaves no hidden file behind.
struct Temporaries {
  std::string names[2];
  int count = 0;

  void add(const std::string& name) { names[count++] = name; }
  void forget(std::string_view name) {
    for (int i = 0; i < count; ++i) {
      if (names[i] == name) names[i] = names[--count];
    }
  }
} temporaries;

[[noreturn]] void fail(const std::string& what) {
  for (int i = 0; i < temporaries.count; ++i) {
    unit_remove(temporaries.names[i]);
  }
  temporaries.count = 0;
  unit_error_line(std::string(unit_program_name()) + ": " + what);
  end_run(kExitUnitFailure);
}

std::string reason(int err) { return std::string(unit_error_text(err)); }

// Connects unit to a new file of this run's own beside final, created
// exclusively (never through a link), and returns its name. Its name is
// hidden and unique, so no other run in the directory can write into it.
std::string open_fresh(Word unit, std::string_view final_name) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0;; ++attempt) {
    std::string name = "." + std::string(final_name) + "." +
                       std::to_string(::getpid()) + "-" +
                       std::to_string((now.tv_nsec + attempt) % 1000000000);
    const int err = unit_open(unit, name, Form::formatted, OpenStatus::fresh);
    if (err == 0) {
      temporaries.add(name);
      return name;
    }
    // Someone took the name: another one will do.
    if (err != EEXIST || attempt == 100) {
      fail("cannot create a work file beside " + std::string(final_name) +
           ": " + reason(err));
    }
  }
}

// A name the capture replaces must hold a plain file of its own, or
// nothing: a link planted there could lead its writes into someone else's
// file, and a FIFO or device is no work file.
void refuse_planted(std::string_view name) {
  const FileKind kind = unit_file_kind(name);
  if (kind == FileKind::missing || kind == FileKind::regular) return;
  const char* what = kind == FileKind::link        ? "a symbolic link"
                     : kind == FileKind::directory ? "a directory"
                                                   : "not a regular file";
  fail(std::string(name) + " is " + what +
       ", not a work file of the card deck; nothing was written through it. "
       "Remove it, or run in a directory of your own");
}

// The next deck line as a card: its first 80 columns, blank-padded. False
// at the end of the deck.
bool read_card(bool have_deck, Card& card) {
  if (!have_deck) return false;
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

// Puts a finished work file of unit in place under its name, with the
// deck's permission bits when there was a deck.
void publish(Word unit, std::string_view name, const unsigned* mode) {
  if (mode) unit_must(unit_chmod(unit, *mode), "chmod", unit);
  const std::string temporary(unit_file(unit));
  if (const int err = unit_rename_file(unit, name)) {
    fail("cannot put the work file " + std::string(name) +
         " in place: " + reason(err) +
         "; the card deck is unchanged, so the next program would get the "
         "same cards");
  }
  temporaries.forget(temporary);
}

}  // namespace

std::string_view empty_card_set_reason() { return empty_reason; }

void capture_cards() {
  temporaries.count = 0;
  empty_reason = {};
  // Runs in one directory share the deck: one at a time takes its card set
  // and writes the rest back. A file system without locks (some network
  // ones) runs unlocked, as a single run always could.
  int lock = -1;
  if (const int err = unit_lock_directory(".", lock)) {
    if (err == EWOULDBLOCK || err == EINTR) {
      fail("the card deck " + std::string(kDeckFile) +
           " is held by another process; " +
           (err == EINTR ? "stopped while waiting for it"
                         : "gave up after waiting 60 seconds"));
    }
  }
  refuse_planted(kCardFile);
  refuse_planted(kRestFile);

  // The deck is only read: a link to a deck kept elsewhere leaves that
  // file as it is, and the rest of the deck replaces the link.
  unsigned deck_mode = 0;
  const FileKind deck_kind = unit_file_kind(kDeckFile, &deck_mode);
  bool have_deck = false;
  if (deck_kind != FileKind::missing) {
    const int err = unit_open(kDeckUnit, kDeckFile, Form::formatted,
                              OpenStatus::read);
    // A link that leads nowhere is a missing deck.
    if (err != ENOENT) unit_must(err, "open", kDeckUnit);
    have_deck = err == 0;
  }
  const bool keep_mode = have_deck && deck_kind != FileKind::other;
  const unsigned* mode = keep_mode ? &deck_mode : nullptr;

  open_fresh(kCardUnit, kCardFile);
  Card card;
  bool separator = false;
  bool any = false;
  while (read_card(have_deck, card)) {
    if (is_separator(card)) {
      separator = true;
      break;
    }
    write_card(kCardUnit, card);
    any = true;
  }
  if (!any) {
    empty_reason =
        !have_deck ? "the card deck Input_Cards did not exist (it was created "
                     "empty now); write the job's card sets into it"
        : separator ? "the card deck Input_Cards begins with a separator "
                      "line, so this run's card set is empty"
                    : "the card deck Input_Cards is empty: the earlier runs "
                      "took every card set";
  }
  open_fresh(kRestUnit, kDeckFile);
  while (separator && read_card(have_deck, card)) write_card(kRestUnit, card);

  // This run's cards, at their first line.
  unit_must(unit_endfile(kCardUnit), "endfile", kCardUnit);
  unit_must(unit_rewind(kCardUnit), "rewind", kCardUnit);
  // The new deck is on disk before it replaces the old one, so a crash
  // leaves one deck or the other, never an empty one.
  if (const int err = unit_sync(kRestUnit)) {
    fail("cannot write the rest of the card deck: " + reason(err) +
         "; the card deck is unchanged, so the next program would get the "
         "same cards");
  }
  if (have_deck) unit_must(unit_close(kDeckUnit), "close", kDeckUnit);

  publish(kCardUnit, kCardFile, mode);
  publish(kRestUnit, kDeckFile, mode);
  unit_must(unit_close(kRestUnit), "close", kRestUnit);

  if (separator) {
    // The rest of the deck used to reach it through "Scratch", so none is
    // left after a separator: a stale one from an earlier run goes.
    unit_remove(kRestFile);
  } else {
    // The whole deck was taken; an empty "Scratch" is left, as always.
    open_fresh(kRestUnit, kRestFile);
    publish(kRestUnit, kRestFile, mode);
    unit_must(unit_close(kRestUnit), "close", kRestUnit);
  }
  unit_unlock(lock);
}

}  // namespace tavren

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr int kCardWidth = 80;
constexpr Word kCardUnit = 5;
constexpr Word kDeckUnit = 97;
constexpr Word kRestUnit = 98;

// Where "." cannot be opened for reading, runs lock this file instead.
constexpr std::string_view kLockFile = ".Input_Cards.lock";

constexpr std::string_view kUnchanged =
    "; the card deck is unchanged, so the next program would get the same "
    "cards";

using Card = char[kCardWidth];

// Why this run's card set is empty, when it is.
std::string_view empty_reason;

// A stop signal ended the capture before it took a card set.
bool capture_stopped = false;

// The program's own named work files of this capture not yet in place,
// removed if it fails: a failed capture leaves no hidden file behind.
struct Temporaries {
  std::string names[3];
  int count = 0;

  void add(const std::string& name) { names[count++] = name; }
  void forget(std::string_view name) {
    for (int i = 0; i < count; ++i) {
      if (names[i] == name) names[i] = names[--count];
    }
  }
} temporaries;

// Undoes a capture that cannot finish: its units are dropped without a
// word (the one line that ends the run says what happened, naming the
// deck, not work files the user never typed) and its named work files go.
// Files without a name vanish with their descriptors.
void abandon() {
  for (const Word unit : {kCardUnit, kRestUnit, kDeckUnit}) unit_close(unit);
  for (int i = 0; i < temporaries.count; ++i) {
    unit_remove(temporaries.names[i]);
  }
  temporaries.count = 0;
}

[[noreturn]] void fail(const std::string& what) {
  unit_set_exit_hook(nullptr);
  abandon();
  unit_error_line(std::string(unit_program_name()) + ": " + what);
  end_run(kExitUnitFailure);
}

std::string reason(int err) { return std::string(unit_error_text(err)); }

[[noreturn]] void fail_to_write(int err) {
  fail("cannot take a card set from the card deck " + std::string(kDeckFile) +
       ": writing its work files failed (" + reason(err) + ")" +
       std::string(kUnchanged));
}

// The permission bits the work files end with, and the group that may
// keep its bits (-1: any).
struct Bits {
  unsigned mode = 0;
  long long group = -1;
};

// Without a deck to take them from, the bits a new file gets.
Bits default_bits() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return {0666u & ~static_cast<unsigned>(mask), -1};
}

// The name a work file of this run has while it is not in place:
// ".<final>.<pid>@<host>-<n>", so that a later capture on this host can
// tell the leftovers of a killed run from a live run's files.
std::string hidden_name(std::string_view final_name, long n) {
  return "." + std::string(final_name) + "." + std::to_string(::getpid()) +
         "@" + std::string(work_file_host()) + "-" + std::to_string(n);
}

// Connects unit to a new private (0600) file of this run's own for
// final_name: one without a name where the kernel offers it, so no failure
// can leave it behind; else one under a hidden name, created exclusively
// (never through a link), so no other run can write into it.
void open_work_file(Word unit, std::string_view final_name) {
  if (unit_open(unit, final_name, Form::formatted, OpenStatus::anonymous) ==
      0) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0;; ++attempt) {
    const std::string name =
        hidden_name(final_name, (now.tv_nsec + attempt) % 1000000000);
    const int err = unit_open(unit, name, Form::formatted, OpenStatus::fresh);
    if (err == 0) {
      temporaries.add(name);
      return;
    }
    // Someone took the name: another one will do.
    if (err != EEXIST || attempt == 100) {
      fail("cannot create a work file beside " + std::string(final_name) +
           ": " + reason(err) + std::string(kUnchanged));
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
// at the end of the deck, and when a stop signal interrupted the read.
bool read_card(bool have_deck, Card& card) {
  if (!have_deck || capture_stopped) return false;
  std::size_t len = 0;
  const Outcome got = unit_read_line(kDeckUnit, card, kCardWidth, len);
  if (got == Outcome::end_of_file) return false;
  if (got == Outcome::error) {
    if (unit_interrupted(kDeckUnit)) {
      capture_stopped = true;
      return false;
    }
    fail("cannot read the card deck " + std::string(kDeckFile) + ": " +
         reason(unit_last_error(kDeckUnit)) + std::string(kUnchanged));
  }
  std::memset(card + len, ' ', kCardWidth - len);
  return true;
}

void write_card(Word unit, const Card& card) {
  if (const int err =
          unit_write_line(unit, std::string_view(card, kCardWidth))) {
    fail_to_write(err);
  }
}

bool is_separator(const Card& card) {
  return std::memcmp(card, "*EOR", 4) == 0 ||
         std::memcmp(card, "+W 00", 5) == 0;
}

// A filled work file on disk with its final bits, under a name: ready to
// be renamed into place. Until this point nobody else could open it.
void finish_work_file(Word unit, std::string_view final_name,
                      const Bits& bits) {
  if (const int err = unit_sync(unit)) fail_to_write(err);
  if (const int err = unit_chmod(unit, bits.mode, bits.group)) {
    fail("cannot set the permissions of the work file for " +
         std::string(final_name) + ": " + reason(err) +
         std::string(kUnchanged));
  }
  // A file without a name gets its hidden one now, for the rename; a
  // named work file has it already.
  const std::string before(unit_file(unit));
  for (long n = 0;; ++n) {
    const int err = unit_link_file(unit, hidden_name(final_name, n));
    if (err == 0) break;
    if (err != EEXIST || n == 100) {
      fail("cannot write the work file for " + std::string(final_name) + ": " +
           reason(err) + std::string(kUnchanged));
    }
  }
  if (unit_file(unit) != before) temporaries.add(std::string(unit_file(unit)));
}

// Puts a finished work file of unit in place under its name.
void publish(Word unit, std::string_view name) {
  const std::string temporary(unit_file(unit));
  if (const int err = unit_rename_file(unit, name)) {
    fail("cannot put the work file " + std::string(name) +
         " in place: " + reason(err) + std::string(kUnchanged));
  }
  temporaries.forget(temporary);
}

// Takes the lock of the directory; false when a stop signal came while it
// waited. A file system without locks runs unlocked, saying so.
bool lock_deck(DirectoryLock& lock) {
  const int err = unit_lock_directory(kLockFile, lock);
  if (err == 0) return true;
  if (err == EINTR) return false;
  const std::string deck = "the card deck " + std::string(kDeckFile);
  if (err == EWOULDBLOCK) {
    fail(deck + " is held by another process; gave up after waiting " +
         std::to_string(lock_wait_ms / 1000) +
         " seconds. Nothing was taken from it");
  }
  if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) {
    unit_error_line(std::string(unit_program_name()) + ": " + deck +
                    " cannot be locked on this file system (" + reason(err) +
                    "): runs started together in this directory may take "
                    "the same card set");
    return true;
  }
  fail("cannot lock " + deck + " (neither . nor " + std::string(kLockFile) +
       " can be opened: " + reason(err) + "). Nothing was taken from it");
}

// The deck, opened for reading when there is one, and the bits of the file
// actually read.
bool open_deck(Bits& bits) {
  bits = default_bits();
  if (unit_file_kind(kDeckFile) == FileKind::missing) return false;
  const int err =
      unit_open(kDeckUnit, kDeckFile, Form::formatted, OpenStatus::read);
  // A link that leads nowhere is a missing deck.
  if (err == ENOENT) return false;
  unit_must(err, "open", kDeckUnit);
  // The deck is only read: a link to a deck kept elsewhere leaves that
  // file as it is, and the rest of the deck replaces the link.
  unsigned mode = 0;
  long long group = -1;
  if (unit_file_mode(kDeckUnit, mode, group)) bits = {mode, group};
  return true;
}

void note_empty_set(bool have_deck, bool separator) {
  empty_reason =
      !have_deck  ? "the card deck Input_Cards did not exist (it was created "
                    "empty now); write the job's card sets into it"
      : separator ? "the card deck Input_Cards begins with a separator "
                    "line, so this run's card set is empty"
                  : "the card deck Input_Cards is empty: the earlier runs "
                    "took every card set";
}

}  // namespace

std::string_view empty_card_set_reason() { return empty_reason; }

bool card_capture_stopped() { return capture_stopped; }

void capture_cards() {
  temporaries.count = 0;
  empty_reason = {};
  capture_stopped = false;
  // A stop asked before the capture takes no card set.
  DirectoryLock lock;
  if (stop_signal != 0 || !lock_deck(lock)) {
    capture_stopped = true;
    return;
  }
  // A fatal ending in the unit layer (or out of memory) undoes the work
  // in progress too.
  unit_set_exit_hook(abandon);
  remove_stale_work_files();
  refuse_planted(kCardFile);
  refuse_planted(kRestFile);

  Bits bits;
  const bool have_deck = open_deck(bits);
  open_work_file(kCardUnit, kCardFile);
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
  // The rest of the deck, and for a deck without separator the empty
  // "Scratch" left as always: every step that can fail comes before the
  // first rename, so a failure leaves the deck as it was.
  std::string scratch;
  if (!separator && !capture_stopped) {
    open_work_file(kRestUnit, kRestFile);
    finish_work_file(kRestUnit, kRestFile, bits);
    scratch = std::string(unit_file(kRestUnit));
    unit_must(unit_close(kRestUnit), "close", kRestUnit);
  }
  open_work_file(kRestUnit, kDeckFile);
  while (separator && read_card(have_deck, card)) write_card(kRestUnit, card);
  if (capture_stopped) {
    unit_set_exit_hook(nullptr);
    abandon();
    unit_unlock(lock);
    return;
  }
  if (!any) note_empty_set(have_deck, separator);

  // This run's cards, at their first line.
  for (const int err : {unit_endfile(kCardUnit), unit_rewind(kCardUnit)}) {
    if (err != 0) fail_to_write(err);
  }
  // Both files are on disk before they replace the old ones, so a crash
  // leaves one deck or the other, never an empty one.
  finish_work_file(kCardUnit, kCardFile, bits);
  finish_work_file(kRestUnit, kDeckFile, bits);
  if (have_deck) unit_close(kDeckUnit);

  publish(kCardUnit, kCardFile);
  publish(kRestUnit, kDeckFile);
  unit_set_exit_hook(nullptr);
  unit_must(unit_close(kRestUnit), "close", kRestUnit);
  if (separator) {
    // The rest of the deck used to reach it through "Scratch", so none is
    // left after a separator: a stale one from an earlier run goes.
    unit_remove(kRestFile);
  } else if (const int err = unit_rename(scratch, kRestFile)) {
    // The card set is taken and the deck in place; only the empty
    // by-product is missing (another user's "Scratch" in a shared
    // directory cannot be replaced).
    unit_remove(scratch);
    unit_error_line(std::string(unit_program_name()) + ": " +
                    std::string(kRestFile) + " could not be replaced (" +
                    reason(err) + "); the card set was taken as usual");
  }
  temporaries.count = 0;
  if (const int err = unit_sync_directory(lock)) {
    unit_error_line(std::string(unit_program_name()) +
                    ": the renames of the card deck may not be on disk yet (" +
                    reason(err) + ")");
  }
  unit_unlock(lock);
}

}  // namespace tavren

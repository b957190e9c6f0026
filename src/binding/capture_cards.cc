#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "binding/binding.h"
#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr int kCardWidth = 80;
constexpr Word kCardUnit = 5;
constexpr Word kDeckUnit = 97;
constexpr Word kRestUnit = 98;

constexpr std::string_view kUnchanged =
    "; the card deck is unchanged, so the next program would get the same "
    "cards";

using Card = char[kCardWidth];

// Why this run's card set is empty, when it is.
std::string_view empty_reason;

// A stop signal ended the capture before it took a card set.
bool capture_stopped = false;

// The capture took its card set: the deck holds only what follows it.
bool set_taken = false;

// The deck did not exist and this capture created it, empty, to lock it:
// a capture that does not finish removes it again.
bool deck_created = false;

// The cards of an earlier run, moved aside while this run's take their
// place, and whether they did: should the deck not go into place, they
// come back.
std::string cards_aside;
bool cards_published = false;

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
  if (cards_published) {
    // The earlier cards come back (or the name is free again), so that
    // nothing in the directory changed.
    if (cards_aside.empty()) {
      unit_remove(kCardFile);
    } else {
      unit_rename(cards_aside, kCardFile);
    }
    cards_published = false;
    cards_aside.clear();
  }
  // Before the deck's unit goes: until then this run holds its lock.
  if (deck_created) unit_remove(kDeckFile);
  deck_created = false;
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

// 64 bits that nobody can foresee, so that names another user planted
// beforehand cannot be the ones a run picks.
std::uint64_t unforeseen_bits() {
  static std::uint64_t count = 0;
  ++count;
  try {
    static std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32 | device()) ^ count;
  } catch (...) {
    // No source of randomness: the clock still differs from run to run.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
           static_cast<std::uint64_t>(now.tv_sec) ^ count;
  }
}

// A name a work file of this run has while it is not in place:
// ".<final>.<pid>@<host>-<16 hex digits>", so that a later capture on this
// host can tell the leftovers of a killed run from a live run's files.
std::string hidden_name(std::string_view final_name) {
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx",
                static_cast<unsigned long long>(unforeseen_bits()));
  return "." + std::string(final_name) + "." + std::to_string(::getpid()) +
         "@" + std::string(work_file_host()) + "-" + suffix;
}

// How many names a run tries before it gives up: only names someone
// else holds are tried again, and those cannot be foreseen.
constexpr int kNameAttempts = 100;

// Connects unit to a new private (0600) file of this run's own for
// final_name: one without a name where the kernel offers it, so no failure
// can leave it behind; else one under a hidden name, created exclusively
// (never through a link), so no other run can write into it.
void open_work_file(Word unit, std::string_view final_name) {
  if (unit_open(unit, final_name, Form::formatted, OpenStatus::anonymous) ==
      0) {
    return;
  }
  for (int attempt = 1;; ++attempt) {
    const std::string name = hidden_name(final_name);
    const int err = unit_open(unit, name, Form::formatted, OpenStatus::fresh);
    if (err == 0) {
      temporaries.add(name);
      return;
    }
    // Someone took the name: another one will do.
    if (err != EEXIST || attempt == kNameAttempts) {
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
bool read_card(Card& card) {
  if (capture_stopped) return false;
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
  for (int attempt = 1;; ++attempt) {
    const int err = unit_link_file(unit, hidden_name(final_name));
    if (err == 0) break;
    if (err != EEXIST || attempt == kNameAttempts) {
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

// Moves the cards of an earlier run aside, under a hidden name of this
// run's, so that they can come back should the deck not go into place.
void move_earlier_cards_aside() {
  if (unit_file_kind(kCardFile) == FileKind::missing) return;
  for (int attempt = 1;; ++attempt) {
    std::string aside = hidden_name(kCardFile);
    if (unit_file_kind(aside) != FileKind::missing) continue;
    const int err = unit_rename(kCardFile, aside);
    if (err == 0) {
      cards_aside = std::move(aside);
      return;
    }
    if (err == ENOENT) return;
    if (attempt == kNameAttempts || (err != EEXIST && err != ENOTEMPTY)) {
      fail("cannot put the work file " + std::string(kCardFile) +
           " in place: " + reason(err) + std::string(kUnchanged));
    }
  }
}

void warn(const std::string& what) {
  unit_error_line(std::string(unit_program_name()) + ": " + what);
}

// Opens the deck's name for reading. A FIFO waits for its writer, as for
// any reader (a stop signal ends the wait); nothing else blocks. A missing
// deck, or a link that leads nowhere, is created empty (never through a
// link), so that there is a file to lock. Returns 0 with fd, or errno:
// ENOENT or EEXIST when the name changed meanwhile.
int open_deck_name(int& fd) {
  deck_created = false;
  struct stat st;
  if (sysio->stat(kDeckFile.data(), &st) == 0) {
    const int flags = O_RDONLY | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK);
    fd = sysio->open(kDeckFile.data(), flags, 0);
    return fd < 0 ? errno : 0;
  }
  if (errno != ENOENT) return errno;
  if (unit_file_kind(kDeckFile) == FileKind::link) {
    if (const int err = unit_remove(kDeckFile)) return err;
  }
  fd = sysio->open(kDeckFile.data(),
                   O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  deck_created = true;
  return 0;
}

// Whether fd is the file that the deck's name holds now.
bool still_the_deck(int fd) {
  struct stat held;
  struct stat named;
  return sysio->fstat(fd, &held) == 0 &&
         sysio->stat(kDeckFile.data(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Opens the deck as unit 97 and takes the lock of the card deck: an flock
// of the deck file itself. Every run that may capture must read the deck,
// whatever the directory lets it list, so every such run can take this
// lock, in every directory mode, and nobody can put a file of their own in
// its place. The capture replaces the deck by a rename, so a lock that
// turns out to hold a file no longer under the name is let go and taken
// on the one that is. False when a stop signal came first. A file system
// without locks runs unlocked, saying so.
bool open_locked_deck() {
  const long wait_ms = unit_lock_wait_ms();
  const std::string deck = "the card deck " + std::string(kDeckFile);
  for (;;) {
    if (stop_signal != 0) return false;
    int fd = -1;
    const int open_err = open_deck_name(fd);
    if (open_err == ENOENT || open_err == EEXIST) continue;
    if (open_err == EINTR && stop_signal != 0) return false;
    if (open_err != 0) {
      fail("open failed on unit " + std::to_string(kDeckUnit) + " (" +
           std::string(kDeckFile) + "): " + reason(open_err));
    }
    // A device reads as it always did, waiting for its input.
    struct stat st;
    if (sysio->fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    const int err = unit_lock(fd, wait_ms);
    bool locked = err == 0;
    if (err == EINTR || err == EWOULDBLOCK ||
        (err != 0 && err != ENOLCK && err != EOPNOTSUPP && err != EINVAL &&
         err != ENOSYS && err != EBADF)) {
      if (deck_created) unit_remove(kDeckFile);
      deck_created = false;
      sysio->close(fd);
      if (err == EINTR) return false;
      if (err == EWOULDBLOCK) {
        fail(deck + " is held by another process; gave up after waiting " +
             std::to_string(wait_ms / 1000) +
             " seconds. Nothing was taken from it");
      }
      fail("cannot lock " + deck + " (" + reason(err) +
           "). Nothing was taken from it");
    }
    if (!locked) {
      warn(deck + " cannot be locked on this file system (" + reason(err) +
           "): runs started together in this directory may take the same "
           "card set");
    } else if (!still_the_deck(fd)) {
      // Another run put a new deck in place while this one waited.
      sysio->close(fd);
      continue;
    }
    unit_must(unit_open_descriptor(kDeckUnit, fd, kDeckFile), "open",
              kDeckUnit);
    return true;
  }
}

// The bits of the deck that is read, or of a new file where there was none.
Bits deck_bits() {
  unsigned mode = 0;
  long long group = -1;
  if (!deck_created && unit_file_mode(kDeckUnit, mode, group)) {
    return {mode, group};
  }
  return default_bits();
}

void note_empty_set(bool separator) {
  empty_reason =
      deck_created ? "the card deck Input_Cards did not exist (it was created "
                     "empty now); write the job's card sets into it"
      : separator  ? "the card deck Input_Cards begins with a separator "
                     "line, so this run's card set is empty"
                   : "the card deck Input_Cards is empty: the earlier runs "
                     "took every card set";
}

// Puts the finished work files in place: the cards first, so that a crash
// leaves the set in the deck rather than lose it; the deck last, so that
// the next run, which waits for the new deck, finds every other file of
// this capture in place. Should the deck not go into place, the cards of
// the earlier run come back (abandon) and nothing has changed.
void publish_work_files(bool separator, const std::string& scratch) {
  move_earlier_cards_aside();
  cards_published = true;
  publish(kCardUnit, kCardFile);
  if (separator) {
    // The rest of the deck used to reach it through "Scratch", so none is
    // left after a separator: a stale one from an earlier run goes.
    unit_remove(kRestFile);
  } else if (const int err = unit_rename(scratch, kRestFile)) {
    // Only the empty by-product is missing (another user's "Scratch" in a
    // shared directory cannot be replaced).
    unit_remove(scratch);
    warn(std::string(kRestFile) + " could not be replaced (" + reason(err) +
         "); the card set was taken as usual");
  } else {
    temporaries.forget(scratch);
  }
  publish(kRestUnit, kDeckFile);
  cards_published = false;
  deck_created = false;
  set_taken = true;
  if (!cards_aside.empty()) unit_remove(cards_aside);
  cards_aside.clear();
}

}  // namespace

std::string_view empty_card_set_reason() { return empty_reason; }

bool card_capture_stopped() { return capture_stopped; }

bool card_set_taken() { return set_taken; }

void capture_cards() {
  temporaries.count = 0;
  empty_reason = {};
  capture_stopped = false;
  set_taken = false;
  cards_published = false;
  cards_aside.clear();
  // A stop asked before the capture takes no card set.
  if (stop_signal != 0 || !open_locked_deck()) {
    capture_stopped = true;
    return;
  }
  // A fatal ending in the unit layer (or out of memory) undoes the work
  // in progress too.
  unit_set_exit_hook(abandon);
  remove_stale_work_files();
  refuse_planted(kCardFile);
  refuse_planted(kRestFile);

  const Bits bits = deck_bits();
  open_work_file(kCardUnit, kCardFile);
  Card card;
  bool separator = false;
  bool any = false;
  while (read_card(card)) {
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
  while (separator && read_card(card)) write_card(kRestUnit, card);
  if (!any) note_empty_set(separator);

  // This run's cards, at their first line.
  if (!capture_stopped) {
    for (const int err : {unit_endfile(kCardUnit), unit_rewind(kCardUnit)}) {
      if (err != 0) fail_to_write(err);
    }
    // Both files are on disk before they replace the old ones, so a crash
    // leaves one deck or the other, never an empty one.
    finish_work_file(kCardUnit, kCardFile, bits);
    finish_work_file(kRestUnit, kDeckFile, bits);
  }
  // The last moment a stop can still take nothing: reads of a regular deck
  // are never interrupted, so this is where a stop during them is seen.
  if (capture_stopped || stop_signal != 0) {
    capture_stopped = true;
    empty_reason = {};
    unit_set_exit_hook(nullptr);
    abandon();
    return;
  }
  publish_work_files(separator, scratch);
  unit_set_exit_hook(nullptr);
  unit_must(unit_close(kRestUnit), "close", kRestUnit);
  temporaries.count = 0;
  if (const int err = unit_sync_directory()) {
    warn("the renames of the card deck may not be on disk yet (" + reason(err) +
         ")");
  }
  // The lock goes with the deck's descriptor.
  unit_close(kDeckUnit);
}

}  // namespace tavren

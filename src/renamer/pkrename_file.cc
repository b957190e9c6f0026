// pkrename_file: the check of the whole file, then the writes of the
// names (pair_walk.h, name_writes.h), then the sync, each ending the file's
// turn with the line that says what became of it.
#include <cstring>
#include <string>
#include <string_view>

#include "machine/byteswap.h"
#include "records/pair_format.h"
#include "renamer/name_writes.h"
#include "renamer/packed_file.h"
#include "renamer/pair_walk.h"
#include "renamer/renamer.h"
#include "termination/termination.h"
#include "unitio/stop_signal.h"

namespace tavren {

using namespace pkrename_detail;

namespace {

std::string pairs_text(Word n) {
  return std::to_string(n) + (n == 1 ? " pair" : " pairs");
}

// The end of the writing: the sync, and the last look at the file's name.
// False, with report set, when the names did not all reach the file now
// at that name.
bool finished(PackedFile& f, const std::string& file, Writing& out,
              std::string& report) {
  std::string failure = out.failure;
  if (failure.empty()) failure = f.sync();
  // Renamed over while the names went out, or while they were synced.
  if (failure.empty() && !out.replaced) out.replaced = f.replaced(file);
  if (!failure.empty()) {
    // Every name word is written whole: the file is valid, some pairs
    // renamed and the rest not, and a second run completes it.
    report = file + ": writing failed: " + failure +
             "; some pairs may have the new name, run pkrename again";
    return false;
  }
  if (out.replaced) {
    report = file +
             " was replaced during the run (another file renamed over "
             "it?): the file now at that name was not relabelled";
    return false;
  }
  if (out.changed) {
    report = file + " changed during the run; it was not relabelled" +
             (out.done > 0 ? " past pair " + std::to_string(out.done) : "");
    return false;
  }
  return true;
}

}  // namespace

int pkrename_file(std::string_view path, Word NAME, bool dry_run,
                  std::string& report, bool* already_named) {
  const std::string file(path);
  if (already_named != nullptr) *already_named = false;
  auto refuse = [&](const std::string& why) {
    report = file + ": " + why;
    return kPkrenameLeftAlone;
  };
  // A second signal ends the run at once: what it leaves is said then.
  const std::string untouched =
      "pkrename: " + file + ": stopped during its check; it was not changed\n";
  const std::string mixed =
      "pkrename: " + file +
      ": stopped while its names were written: some pairs have the new name "
      "and the rest the old one; run pkrename again to complete it\n";
  set_second_signal_note(untouched);
  struct ClearNote {
    ~ClearNote() { set_second_signal_note(""); }
  } clear_note;

  PackedFile f;
  if (const std::string why = f.open(file, !dry_run); !why.empty()) {
    // A stop ends the wait for another run's lock.
    if (stop_signal != 0) {
      report = file + ": left alone: the run was stopped before its check";
      return kPkrenameStopped;
    }
    return refuse(why);
  }
  // No label at all: a copy would be empty, the file is not.
  if (f.size() < 4) {
    return refuse("the file ends before the label record" + at_pair(1));
  }
  Framing fr;
  if (const std::string why = file_byte_order(f, file, fr.swap); !why.empty()) {
    return refuse(why);
  }
  // Pairs of 16 KiB and more: labels and lengths are read where they lie.
  const unsigned char* head = f.size() >= 76 ? f.get(0, 76) : nullptr;
  const std::int32_t first =
      head != nullptr ? length_at(head + 72, fr.swap) : 0;
  f.choose_reads(first >= 16384);
  // In 64 bits: a damaged length field may hold up to 2^31 - 1.
  f.choose_writes(first >= 0 && std::int64_t{first} + 80 <= 2048);

  unsigned char bytes[8];
  store64(bytes, pair_format::name_on_disk(NAME, fr.swap));
  NameRuns runs;
  Walk check;
  check.stoppable = true;
  check.name = bytes;
  check.runs = &runs;
  walk_pairs(f, fr, check);
  if (check.stopped) {
    report = file + ": left alone: the run was stopped during its check";
    return kPkrenameStopped;
  }
  if (!check.problem.empty()) return refuse(check.problem);

  const Word pairs = check.end.pairs;
  char name[4];
  std::memcpy(name, &NAME, 4);
  const std::string n(name, 4);
  if (check.differ == 0) {
    if (already_named != nullptr) *already_named = true;
    report = file + ": all " + pairs_text(pairs) + " already named " + n;
    return kPkrenameRelabelled;
  }
  if (dry_run) {
    report =
        file + ": " + pairs_text(check.differ) + " would be renamed to " + n;
    return kPkrenameRelabelled;
  }

  Writing out;
  out.bytes = bytes;
  out.path = &file;
  set_second_signal_note(mixed);
  relabel_file(f, fr, check, runs, out);
  // Pairs added meanwhile were never checked, nor relabelled.
  if (out.ok() && !f.same_size()) out.changed = true;
  const bool whole = finished(f, file, out, report);
  set_second_signal_note("");
  if (!whole) return kPkrenameLeftAlone;
  report = file + ": " + pairs_text(check.differ) + " renamed to " + n;
  return kPkrenameRelabelled;
}

}  // namespace tavren

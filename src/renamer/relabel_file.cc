// The writes of the names: exactly the 8 bytes of each name word that
// differs, nothing else. What is guarded against: a file changed after
// the check by a writer that ignores the lock (each old name is compared
// with what the check saw just before its new one is written, and the
// writing stops at the first that differs: the other writer's bytes stay
// as it left them, since no other byte is written); a file cut meanwhile
// (checked before each batch; within one, a name re-read short, or a
// store into a page of the mapping the file no longer holds, which the
// fault handler of packed_file.cc patches and notes, ends the batch with
// the names before it written whole); a file renamed over by another (the
// name's file compared with the open one before each batch and at the
// end); a write the file system refuses (pwrite, or a page it cannot
// give a store) and a write-back that fails (fsync reports it): the run
// fails.
//
// Where the names lie: the check walked the whole file and kept where
// each name word lies, as runs of evenly spaced words while they fit a
// table (most files repeat a few pair sizes), otherwise as marks, from
// which a second walk finds them again a stretch at a time and writes only
// when that walk ends on the same digest of the labels.
//
// How they are written depends on how close they lie (PackedFile::
// choose_writes). Names of small pairs (up to 2 KiB), several a page: a
// shared mapping of the file, a window of kMapBytes at a time with its
// pages taken in one call, each name then a compare and a store. Names of
// larger pairs: a pread of the old name and a pwrite of the new one. On a
// disk file system a store through a mapping makes the whole page-cache
// folio around it dirty (ext4 keeps files in folios of up to 2 MiB), so
// 16,364 names 64 KiB apart had fsync write back the whole 1 GiB file;
// a pwrite makes only the name's block dirty, and on tmpfs the two calls
// cost less than taking the name's page into a mapping. Considered and
// discarded: writing back whole windows as they were read (fast, but it
// undid another writer's changes to the data between the names); a pwrite
// for every name (about a microsecond each: slower than a copy for small
// pairs); pwritev (it cannot skip the bytes between names). io_uring was
// not tried: the calls are a tenth of a run of large pairs on disk, and a
// batch of them would move each compare a batch away from its write. A
// pwrite cannot refuse to extend a file: one cut by another program in
// the instant between a name's re-read and its write grows back to that
// name's end, and the run ends as a changed file (the size differs). The
// times are set by hand at the end (tmpfs leaves them alone for stores
// through a mapping).
#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include "renamer/name_writes.h"
#include "renamer/packed_file.h"
#include "renamer/pair_walk.h"

namespace tavren::pkrename_detail {

namespace {

// How far ahead of its store a name's bytes are asked for: the stores of
// small pairs wait on memory, a cache miss each, and more so at each new
// page, which the processor's own prefetch does not cross.
constexpr std::size_t kNamesAhead = 64;

// Writes the new name over the old names of one batch, which a walk has
// found as the check saw them: first that the file is still the one at
// its name and no shorter, then each name compared with what the walk saw
// and written when it differs from the new one, in order, up to the first
// that cannot be.
void write_names(PackedFile& f, const std::vector<OldName>& names,
                 Writing& out) {
  if (names.empty()) return;
  if (f.replaced(*out.path)) {
    out.replaced = true;
    return;
  }
  if (f.shrunk()) {
    out.changed = true;
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const OldName& n = names[i];
    if (i + kNamesAhead < names.size()) f.will_put(names[i + kNamesAhead].off);
    switch (f.put_name(n.off, n.bytes, out.bytes)) {
      case Put::stored:
        ++out.done;
        continue;
      case Put::changed:
        out.changed = true;
        return;
      case Put::fault:
        // A page the file no longer holds, or one the file system could
        // not give (out of space): the names before it stand, each whole.
        f.unmap();
        if (f.shrunk()) {
          out.changed = true;
        } else {
          out.failure = "a page of the file could not be written (" +
                        std::string(std::strerror(ENOSPC)) + "?)";
        }
        return;
      case Put::failed:
        out.failure = std::strerror(errno);
        return;
    }
  }
}

// Relabels the pairs from mark `from` to mark `to`, both left by an
// earlier walk that the check vouches for: walks them again, and writes
// only when this walk ends as that one did, on the same digest. A stretch
// of more pairs than name_limit goes by the marks of this walk, a part at a
// time.
void relabel_stretch(PackedFile& f, Framing& fr, const Mark& from,
                     const Mark& to, Writing& out) {
  std::vector<OldName> names;
  Walk w;
  w.from = from;
  w.until = to.pairs;
  w.names = &names;
  // Marks are needed only when the old names will not all be kept.
  w.keep_marks = to.pairs - from.pairs > static_cast<Word>(name_limit);
  names.reserve(w.keep_marks ? name_limit
                             : static_cast<std::size_t>(to.pairs - from.pairs));
  walk_pairs(f, fr, w);
  if (!w.problem.empty() || w.end.pairs != to.pairs || w.end.off != to.off ||
      !(w.end.digest == to.digest)) {
    out.changed = true;
    return;
  }
  if (static_cast<Word>(names.size()) == to.pairs - from.pairs) {
    write_names(f, names, out);
    return;
  }
  names = {};
  const std::vector<Mark> parts = w.marks.kept;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    relabel_stretch(f, fr, parts[i], parts[i + 1], out);
    if (!out.ok()) return;
  }
  if (parts.back().pairs != to.pairs) {
    relabel_stretch(f, fr, parts.back(), to, out);
  }
}

// The check's view of the whole file, stretch by stretch.
void relabel_all(PackedFile& f, Framing& fr, const Walk& check, Writing& out) {
  const std::vector<Mark>& marks = check.marks.kept;
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    relabel_stretch(f, fr, marks[i], marks[i + 1], out);
    if (!out.ok()) return;
  }
  if (marks.back().pairs != check.end.pairs) {
    relabel_stretch(f, fr, marks.back(), check.end, out);
  }
}

// The check's runs of name words, written without a second walk: `batch`
// names at a time (the pairs between two of the check's marks, at most
// name_limit), each compared before it is written with the old name the
// check saw there. A file cut shorter meanwhile is written no further.
void relabel_runs(PackedFile& f, const NameRuns& runs, std::size_t batch,
                  Writing& out) {
  if (batch > name_limit) batch = name_limit;
  std::vector<OldName> names;
  names.reserve(batch);
  auto flush = [&] {
    write_names(f, names, out);
    names.clear();
    return out.ok();
  };
  for (const NameRun& r : runs.kept) {
    for (std::size_t i = 0; i < r.count; ++i) {
      OldName n;
      n.off = r.start + i * r.stride;
      std::memcpy(n.bytes, r.bytes, 8);
      names.push_back(n);
      if (names.size() == batch && !flush()) return;
    }
  }
  if (!names.empty()) flush();
}

}  // namespace

void relabel_file(PackedFile& f, Framing& fr, const Walk& check,
                  const NameRuns& runs, Writing& out) {
  // The check's window of the file let go of before the names' is made.
  f.unmap();
  if (runs.overflow) {
    relabel_all(f, fr, check, out);
  } else {
    relabel_runs(f, runs, static_cast<std::size_t>(check.marks.every), out);
  }
  f.unmap();
}

}  // namespace tavren::pkrename_detail

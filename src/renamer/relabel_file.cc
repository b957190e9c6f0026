// The names go out as they were found. The check walked the whole file
// and kept where each name word lies: as runs of evenly spaced words while
// they fit a table (most files repeat a few pair sizes), otherwise as
// marks, from which a second walk finds them again a stretch at a time,
// and writes only when that walk ends on the same digest of the labels.
// Before each write the old name words are read back and compared with
// what the check saw, so that a file changed since is written no further;
// names close together go out in one write of the bytes between them as
// they were just read. The lock keeps other runs of pkrename and tavren
// out; a writer that ignores it is what the comparisons are for.
#include <cstring>
#include <string>
#include <vector>

#include "renamer/name_writes.h"
#include "renamer/packed_file.h"
#include "renamer/pair_walk.h"

namespace tavren::pkrename_detail {

namespace {

// Writes the new name over the old names of one stretch, which a walk has
// just read and found as the check saw them. Names close together go out
// in one write, with the bytes between them as they were read; each old
// name is compared with what the walk saw, in the bytes read for the
// write.
void write_names(PackedFile& f, const std::vector<OldName>& names,
                 Writing& out) {
  std::size_t i = 0;
  while (i < names.size()) {
    // The names of one write: as many as a window holds, none far from
    // the last (large pairs are written a name at a time).
    std::size_t j = i + 1;
    while (j < names.size() && names[j].off + 8 - names[i].off <= kWindow &&
           names[j].off - names[j - 1].off <= 4096) {
      ++j;
    }
    const std::size_t from = names[i].off;
    const std::size_t span = names[j - 1].off + 8 - from;
    unsigned char* p = f.get(from, span, span);
    if (p == nullptr) {
      out.changed = true;
      return;
    }
    std::size_t end = i;
    bool any = false;
    for (; end < j; ++end) {
      unsigned char* at = p + (names[end].off - from);
      if (std::memcmp(at, names[end].bytes, 8) != 0) {
        out.changed = true;
        break;
      }
      if (std::memcmp(at, out.bytes, 8) != 0) {
        any = true;
        std::memcpy(at, out.bytes, 8);
      }
    }
    // The names before a changed one go out still: they were as seen.
    if (any && !f.write(from, p, names[end - 1].off + 8 - from)) {
      out.failure = std::strerror(errno);
      return;
    }
    out.done += static_cast<Word>(end - i);
    if (out.changed) return;
    i = j;
  }
}

// Relabels the pairs from mark `from` to mark `to`, both left by an
// earlier walk that the check vouches for: walks them again, and writes
// only when this walk ends as that one did, on the same digest. A stretch
// of more pairs than name_limit goes by the marks of this walk, a part at a
// time.
void relabel_stretch(PackedFile& f, Framing& fr, const Mark& from,
                     const Mark& to, Writing& out) {
  // What the check read is long gone: the old names compared before the
  // writes are read now.
  f.read_afresh(from.off, to.off);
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
    if (out.changed || !out.failure.empty()) return;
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
    if (out.changed || !out.failure.empty()) return;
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
    if (f.shrunk()) {
      out.changed = true;
    } else {
      write_names(f, names, out);
    }
    names.clear();
    return !out.changed && out.failure.empty();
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
  if (runs.overflow) {
    relabel_all(f, fr, check, out);
  } else {
    relabel_runs(f, runs, static_cast<std::size_t>(check.marks.every), out);
  }
}

}  // namespace tavren::pkrename_detail

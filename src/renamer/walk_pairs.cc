#include <errno.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records/pair_format.h"
#include "records/records.h"
#include "renamer/pair_walk.h"
#include "renamer/pkrename_test_helper.h"
#include "unitio/stop_signal.h"
#include "unitio/unitio.h"

namespace tavren {

namespace pkrename_detail {

std::size_t checkpoint_limit = 1024;
std::size_t name_limit = 8192;
std::size_t run_limit = 4096;

namespace pf = pair_format;

void Marks::add(const Mark& m) {
  const Word since = m.pairs - base;
  if (kept.size() == checkpoint_limit) {
    std::size_t n = 0;
    for (const Mark& k : kept) {
      if ((k.pairs - base) % (2 * every) == 0) kept[n++] = k;
    }
    kept.resize(n);
    every *= 2;
  }
  if (since % every == 0) kept.push_back(m);
  next = base + (since / every + 1) * every;
}

void NameRuns::add(std::size_t off, const unsigned char* bytes) {
  if (overflow) return;
  if (!kept.empty()) {
    NameRun& r = kept.back();
    if (std::memcmp(r.bytes, bytes, 8) == 0 &&
        (r.count == 1 || off == r.start + r.count * r.stride)) {
      if (r.count == 1) r.stride = off - r.start;
      ++r.count;
      return;
    }
  }
  if (kept.size() == run_limit) {
    overflow = true;
    kept = {};
    return;
  }
  NameRun r;
  r.start = off;
  r.count = 1;
  std::memcpy(r.bytes, bytes, 8);
  kept.push_back(r);
}

std::string read_problem(const PackedFile& f) {
  if (f.ended_early()) {
    return "the file ended early: it had " + std::to_string(f.size()) +
           " bytes when the check began (was it cut while it was read?)";
  }
  return std::string("a read failed: ") + std::strerror(errno);
}

std::string half_text(std::string_view fix) {
  std::string text = "; " + std::string(kHalfRecordText);
  if (!fix.empty()) text += "; " + std::string(fix);
  return text;
}

std::string in_parts(const char* what, Word pair) {
  // A reader joins the parts; the copy writes the record whole.
  return std::string("the ") + what + at_pair(pair) +
         " is in several parts (subrecords), which a copy joins: use tavren";
}

bool starts_chain(PackedFile& f, std::size_t off, std::int32_t lead,
                  bool swap) {
  if (lead >= 0 || lead == INT32_MIN) return false;
  const auto n = static_cast<std::size_t>(-lead);
  if (f.size() - off < n + 8) return false;
  const unsigned char* trail = f.get(off + 4 + n, 4);
  return trail != nullptr && length_at(trail, swap) == -lead;
}

namespace {

// One record of pair `pair` at off that must be a single record of
// exactly bytes data bytes, as the copy writes it. False, with problem
// set, when it is not; half_fix is the likeliest cause of a record of
// half the size, as the reader names it.
bool expect_record(PackedFile& f, std::size_t off, std::int64_t bytes,
                   bool swap, const char* what, Word pair, std::string& problem,
                   std::string_view half_fix = {}) {
  const std::size_t left = f.size() - off;
  const unsigned char* p = left >= 4 ? f.get(off, 4) : nullptr;
  if (left >= 4 && p == nullptr) {
    problem = read_problem(f);
    return false;
  }
  std::int32_t lead = p != nullptr ? length_at(p, swap) : 0;
  const auto data = static_cast<std::size_t>(lead);
  const unsigned char* t = nullptr;
  if (lead >= 0 && data + 8 <= left) {
    t = f.get(off + 4 + data, 4);
    if (t == nullptr) {
      problem = read_problem(f);
      return false;
    }
  }
  // The common case, settled by two fields: all as a copy writes it.
  if (lead == bytes && t != nullptr && length_at(t, swap) == lead) return true;
  const std::string w(what);
  if (left < 4) {
    problem = "the file ends before the " + w;
  } else if (lead < 0) {
    problem = in_parts(what, pair);
    return false;
  } else if (data + 8 > left) {
    problem = "the file ends inside the " + w;
  } else if (t == nullptr || length_at(t, swap) != lead) {
    // The likeliest mistake, in the words of the copy's read failure.
    problem = "the " + w + "'s length fields disagree" + at_pair(pair) +
              framing_mistake(f.descriptor(), f.size(), swap, off,
                              t == nullptr ? 0 : length_at(t, swap));
    return false;
  } else {
    problem = "the " + w + " holds " + std::to_string(lead) +
              " bytes where a copy writes " + std::to_string(bytes) +
              at_pair(pair);
    if (2 * std::int64_t{lead} == bytes) problem += half_text(half_fix);
    return false;
  }
  problem += at_pair(pair);
  return false;
}

// Whether a copy writes the label at p unchanged; LEN is then the pair's
// length and NPACK its packing density's magnitude. False, with problem set,
// when not. No buffer bounds the length: the file is read where the labels lie,
// and a copy with a buffer large enough for the file writes every data record
// whole.
bool label_fits(const unsigned char* p, Framing& fr, Word pair, Word& LEN,
                Word& NPACK, std::string& problem) {
  Word IBUF[8];
  pf::label_from_disk(p, fr.swap, IBUF);
  // Checked here, since the length rule would end the run on it; first,
  // as the copy refuses it whatever word 4 holds.
  if (!pf::density_allowed(IBUF[7])) {
    problem = "packing density " + std::to_string(IBUF[7]) + " is outside " +
              std::to_string(pf::kDensityMin) + " to " +
              std::to_string(pf::kDensityMax) + at_pair(pair);
    if (const std::string hint = label_hint(IBUF); !hint.empty()) {
      problem += ": " + hint;
    }
    return false;
  }
  // The reader turns such a word 4 into a negative value, which the copy
  // then writes.
  if (pf::word4_wrapped(IBUF[3])) {
    problem = "label word 4 is above " + std::to_string(pf::kWord4Max) +
              at_pair(pair);
    return false;
  }
  Word NWDS = 0;
  fr.rule.rule(LEN, NWDS, NPACK, IBUF);
  return true;
}

// The name word at off (its old bytes at old_name) where the walk keeps
// names, and counted when it differs from the new one.
void note_name(Walk& w, std::size_t off, const unsigned char* old_name) {
  if (w.names != nullptr && w.names->size() < name_limit) {
    OldName n;
    n.off = off;
    std::memcpy(n.bytes, old_name, 8);
    w.names->push_back(n);
  }
  if (w.runs != nullptr) w.runs->add(off, old_name);
  if (w.name != nullptr && std::memcmp(old_name, w.name, 8) != 0) {
    ++w.differ;
  }
}

}  // namespace

void walk_pairs(PackedFile& f, Framing& fr, Walk& w) {
  const bool swap = fr.swap;
  Mark at = w.from;
  w.marks.base = at.pairs;
  w.marks.next = at.pairs;
  w.marks.at(at);
  while (at.off < f.size() && (w.until == 0 || at.pairs < w.until)) {
    const Word pair = at.pairs + 1;
    // Abandoned between pairs, now and then.
    if (w.stoppable && stop_signal != 0 && (at.pairs & 1023) == 0) {
      w.stopped = true;
      break;
    }
    // 1 to 3 stray bytes end the reader's file but are no part of a copy.
    if (f.size() - at.off < 4) {
      w.problem = "stray bytes after the last pair" + at_pair(pair);
      break;
    }
    // The pair's first 76 bytes in one read when they straddle the
    // buffer's end, rather than a read for each field.
    if (f.size() - at.off >= 76) f.get(at.off, 76);
    if (!expect_record(f, at.off, std::int64_t{pf::kLabelBytes}, swap,
                       "label record", pair, w.problem, pf::kLabelWordsFix)) {
      break;
    }
    const unsigned char* label = f.get(at.off + 4, pf::kLabelBytes);
    if (label == nullptr) {
      w.problem = read_problem(f);
      break;
    }
    note_name(w, at.off + 4 + pf::kNameAt, label + pf::kNameAt);
    at.digest.add(label);
    Word LEN = 0, NPACK = 0;
    if (!label_fits(label, fr, pair, LEN, NPACK, w.problem)) break;
    // A copy writes the data words the label says, and an empty data
    // record for a label whose rule gives none.
    const auto data = static_cast<std::int64_t>(pf::data_bytes(LEN));
    const std::size_t data_at = at.off + 8 + pf::kLabelBytes;
    if (!expect_record(f, data_at, data, swap, "data record", pair, w.problem,
                       NPACK == 1 ? pf::kFloat32DataFix : "")) {
      // Why the record is not what the label's rule gives, as tavren
      // says it.
      Word IBUF[8];
      pf::label_from_disk(label, swap, IBUF);
      if (const std::string hint = label_hint(IBUF); !hint.empty()) {
        w.problem += "; " + hint;
      }
      break;
    }
    at.off = data_at + 8 + static_cast<std::size_t>(data);
    ++at.pairs;
    if (w.keep_marks) w.marks.at(at);
  }
  w.end = at;
  // Whatever the walk made of them, bytes read after a cut were not the
  // file's: a page of the mapping it no longer held reads as zeros, and
  // so does the rest of a page cut in the middle.
  if (!w.stopped && f.ended_early()) w.problem = read_problem(f);
}

}  // namespace pkrename_detail

void PkrenameTestPeer::set_limits(std::size_t checkpoints, std::size_t names,
                                  std::size_t runs) {
  pkrename_detail::checkpoint_limit = checkpoints < 2 ? 2 : checkpoints;
  pkrename_detail::name_limit = names < 1 ? 1 : names;
  pkrename_detail::run_limit = runs;
}

void PkrenameTestPeer::reset() { set_limits(1024, 8192, 4096); }

}  // namespace tavren

// pkrename's walk over a file's pairs: the check of the whole file before
// anything is written, and the second look at a stretch before its names
// are written. A walk applies the rules of records/pair_format.h to the
// file's bytes as the reader would, and stops at the first pair a copy
// would not write unchanged but for its name word.
#ifndef TAVREN_RENAMER_PAIR_WALK_H_
#define TAVREN_RENAMER_PAIR_WALK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/byteswap.h"
#include "machine/machine.h"
#include "records/pair_format.h"
#include "renamer/packed_file.h"

namespace tavren::pkrename_detail {

// How many marks (places where the check keeps its view of the file) a
// walk keeps, and how many old names a second walk keeps of one stretch
// between two marks: both bound the memory whatever the file's size. Only
// a test changes them (pkrename_test_helper.h). Fewer marks mean longer
// stretches, and so fewer and larger writes.
extern std::size_t checkpoint_limit;
extern std::size_t name_limit;
// How many runs of evenly spaced name words the check keeps (32 bytes
// each); past it the names are found by a second walk.
extern std::size_t run_limit;

// What a walk has seen of the labels so far: eight lanes, one a label
// word, so that the mixing of one word does not wait for the last.
struct Digest {
  std::uint64_t lane[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  void add(const unsigned char* label) {
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint64_t x = lane[i] ^ load64(label + 8 * i);
      lane[i] = ((x << 29) | (x >> 35)) * 0x9e3779b97f4a7c15u;
    }
  }
  bool operator==(const Digest& o) const {
    return std::memcmp(lane, o.lane, sizeof lane) == 0;
  }
};

// A place between two pairs: how many come before it, its byte offset,
// and the digest of every label before it.
struct Mark {
  Word pairs = 0;
  std::size_t off = 0;
  Digest digest;
};

// The marks a walk leaves every `every` pairs: when checkpoint_limit of them
// are kept, every other one goes and the distance doubles. Counted from the
// walk's first pair, which always has a mark.
struct Marks {
  std::vector<Mark> kept;
  Word base = 0;
  Word every = 1;
  Word next = 0;  // the pair count of the next mark due

  // Called at every place between two pairs, in order.
  void at(const Mark& m) {
    if (m.pairs == next) add(m);
  }
  void add(const Mark& m);
};

// A name word as the walk saw it: where it lies and its eight bytes.
struct OldName {
  std::size_t off;
  unsigned char bytes[8];
};

// Name words at start, start + stride, ... (count of them), all holding
// the same old name: how the check remembers where to write when pairs
// repeat a few sizes, which most files do.
struct NameRun {
  std::size_t start = 0;
  std::size_t stride = 0;
  std::size_t count = 0;
  unsigned char bytes[8] = {};
};

// The runs of a whole file, or none once they would pass run_limit.
struct NameRuns {
  std::vector<NameRun> kept;
  bool overflow = false;

  void add(std::size_t off, const unsigned char* bytes);
};

// A walk over the pairs from `from` on.
struct Walk {
  // In: where to start, and the pair count to end at (0: the end of the
  // file); whether a stop signal abandons it (only while nothing is
  // written); the new name word on disk, to count the names that differ;
  // where the old names go (nullptr: nowhere).
  Mark from;
  Word until = 0;
  bool stoppable = false;
  bool keep_marks = true;
  const unsigned char* name = nullptr;
  std::vector<OldName>* names = nullptr;
  NameRuns* runs = nullptr;

  // Out: where it ended, its marks, the names that differ from the new
  // one, and the problem that ended it early (empty when none).
  Mark end;
  Marks marks;
  Word differ = 0;
  std::string problem;
  bool stopped = false;
};

// What a walk needs to know of the file besides its bytes.
struct Framing {
  bool swap = false;  // the file's words in the other order from the host's
  pair_format::LengthRuleCache rule;  // kept across walks
};

// Walks the pairs of w.from on; see Walk.
void walk_pairs(PackedFile& f, Framing& fr, Walk& w);

// The file's byte order: the first label's length is 64 in one order only.
// The byte-order settings of the input unit, when given, must agree; so
// must the output unit's, since a copy is written in its order. Empty, or
// why the file cannot be relabelled.
std::string file_byte_order(PackedFile& f, const std::string& file, bool& swap);

// The 4-byte length field at p, in the file's order.
inline std::int32_t length_at(const unsigned char* p, bool swap) {
  std::uint32_t raw = load32(p);
  if (swap) raw = bswap32(raw);
  return static_cast<std::int32_t>(raw);
}

inline std::string at_pair(Word pair) {
  return " at pair " + std::to_string(pair);
}

// Why a read of the file gave nothing: cut while it was read, or the
// read's error (errno).
std::string read_problem(const PackedFile& f);

// What the reader adds for a record of exactly half the bytes it asks
// for: "; exactly half: ..." and "; " fix, its likeliest cause, if any.
std::string half_text(std::string_view fix);

// The reason a record of pair `pair` is in subrecords cannot be relabelled.
std::string in_parts(const char* what, Word pair);

// Whether the record at off whose leading length field holds lead is the
// first subrecord of a chain in the order of swap: lead is negative, and
// the record's own trailing field holds its count, unnegated.
bool starts_chain(PackedFile& f, std::size_t off, std::int32_t lead, bool swap);

}  // namespace tavren::pkrename_detail

#endif  // TAVREN_RENAMER_PAIR_WALK_H_

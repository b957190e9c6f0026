#include <algorithm>
#include <cstdint>
#include <cstring>

#include "machine/byteswap.h"
#include "machine/machine.h"
#include "records/pair_format.h"
#include "records/records.h"
#include "records/records_test_peer.h"
#include "unitio/stop_signal.h"
#include "unitio/unitio.h"

namespace tavren {

namespace records_detail {
bool pair_runs = true;
}  // namespace records_detail

namespace {

namespace pf = pair_format;
constexpr std::uint64_t kLabelBytes = pf::kLabelBytes;
// Label record and the data record's length fields, framing included.
constexpr std::uint64_t kPairFrame = pf::kFrameBytes;
// Pairs a call copies at most: bounds the marks it keeps on the stack. A
// read window of small pairs (W2's take 160 bytes) then goes out in a few
// calls, each large enough for a write straight from the window.
constexpr std::size_t kMostPairs = 4096;

std::uint64_t host(std::uint64_t raw, bool swap) {
  return swap ? bswap64(raw) : raw;
}
std::uint32_t file32(std::uint32_t v, bool swap) {
  return swap ? bswap32(v) : v;
}

// The length rule of the labels the pair runs have met.
pf::LengthRuleCache shapes;

// The data bytes that fbuffin gives the pair of the label at p (file
// form, words swapped when swap) and that fbufout writes, when it would
// deliver the pair whole, with no word printed, and a data record follows
// whose every byte is kept; 0 when the pair needs the general path.
std::uint64_t data_bytes_of(const char* p, bool swap, Word IMAX) {
  Word IBUF[8];
  pf::label_from_disk(p, swap, IBUF);
  // lblchk refuses the density, and fbuffin's path says so.
  if (!pf::density_allowed(IBUF[7])) return 0;
  Word LEN = 0, NWDS = 0, NPACK = 0;
  shapes.rule(LEN, NWDS, NPACK, IBUF);
  // Cut to the buffer (a warning), or no data word kept: fbuffin's path.
  if (LEN > IMAX || LEN <= 8) return 0;
  return pf::data_bytes(LEN);
}

// What the last label shape comes to in this loop, keyed by the words the
// length rule reads as they lie in the file: a run of labels alike costs
// four compares a pair, with no word converted.
struct Rule {
  bool valid = false;
  bool swap = false;
  Word IMAX = 0;
  std::uint64_t largest = 0;
  std::uint64_t kind = 0, nx = 0, ny = 0, pack = 0;
  std::uint64_t data_bytes = 0;
};
Rule rule;

// What one call copies between: the two windows and what every pair of
// the run shares.
struct Run {
  char* in;
  std::uint64_t in_size;
  std::uint64_t out_size;  // the output's room before its next write
  std::uint64_t largest;   // data bytes the output's buffer takes
  std::uint64_t name;      // label word 3 as it goes on disk
  Word IMAX;
};

// How far a call got: the bytes taken from the input and put in the
// output, the pairs, and where each pair ends in the output's window.
struct Done {
  std::uint64_t bytes = 0;
  std::size_t pairs = 0;
  std::uint64_t last_bytes = 0;
  // The input's window ended inside the next pair, which takes this many
  // bytes from its end of the run (0: it ended otherwise).
  std::uint64_t need = 0;
  std::uint64_t ends[kMostPairs];
};

// Label words 3 and 4 of the label at out (in the output's byte order):
// the new name, and word 4 as fbuffin leaves it, which takes 2^32 off a
// value above 2^31 - 1 (a writer with 4-byte words leaves a negative word 4
// so). word4: word 4 as the input holds it.
template <bool kInSwap, bool kOutSwap>
void put_name_words(char* out, std::uint64_t word4_in, std::uint64_t name) {
  store64(out + pf::kNameAt, name);
  const auto word4 = static_cast<Word>(host(word4_in, kInSwap));
  if (pf::word4_wrapped(word4)) [[unlikely]] {
    store64(
        out + pf::kWord4At,
        host(static_cast<std::uint64_t>(pf::word4_as_read(word4)), kOutSwap));
  }
}

// The copy for one pairing of byte orders, so that the loop holds no
// test of them. The pairs are put in the output's form in the input's
// window itself, which then goes to the output with no copy of its own:
// the name words patched, and in the other byte order every word and
// length field swapped in place, while the bytes just read are still in
// the cache.
template <bool kInSwap, bool kOutSwap>
void copy_run(const Run& r, Done& d) {
  constexpr bool kCross = kInSwap != kOutSwap;
  const std::uint32_t label_in = file32(kLabelBytes, kInSwap);
  [[maybe_unused]] const std::uint32_t label_out =
      file32(kLabelBytes, kOutSwap);
  const std::uint64_t room = r.in_size;
  char* const in = r.in;
  Rule last = rule;
  std::uint64_t at = 0;
  std::size_t pairs = 0;
  std::uint64_t copied = 0;  // data bytes of the last pair copied
  // The run ends with the first pair that reaches the output's next write
  // boundary: the bytes up to there go straight from the input's window,
  // and only that pair's rest waits in the output's buffer. A stop then
  // finds at most a write block on its way, as through the output's
  // buffer.
  std::uint64_t need = 0;
  while (pairs < kMostPairs && stop_signal == 0 && at < r.out_size) {
    if (room - at < kPairFrame + 8) {
      need = kPairFrame + 8;
      break;
    }
    char* p = in + at;
    if (load32(p) != label_in || load32(p + 4 + kLabelBytes) != label_in) {
      break;
    }
    char* label = p + 4;
    const std::uint64_t kind = load64(label + pf::kKindAt);
    const std::uint64_t nx = load64(label + pf::kNxAt);
    const std::uint64_t ny = load64(label + pf::kNyAt);
    const std::uint64_t pack = load64(label + pf::kDensityAt);
    if (kind != last.kind || nx != last.nx || ny != last.ny ||
        pack != last.pack || !last.valid) [[unlikely]] {
      std::uint64_t bytes = data_bytes_of(label, kInSwap, r.IMAX);
      // Larger records go to the unit layer's direct writes.
      if (bytes > r.largest) bytes = 0;
      last = {true, kInSwap, r.IMAX, r.largest, kind, nx, ny, pack, bytes};
    }
    const std::uint64_t bytes = last.data_bytes;
    const std::uint64_t step = kPairFrame + bytes;
    if (bytes == 0) break;
    if (step > room - at) {
      need = step;
      break;
    }
    // One subrecord of exactly the bytes the rule gives: a longer record
    // (its rest noted), a shorter one or a chain is fbuffin's.
    const auto length = static_cast<std::uint32_t>(bytes);
    char* data = label + kLabelBytes + 8;
    if (load32(data - 4) != file32(length, kInSwap) ||
        load32(data + bytes) != file32(length, kInSwap)) {
      break;
    }

    const std::uint64_t word4 = load64(label + pf::kWord4At);
    if constexpr (kCross) {
      store32(p, label_out);
      copy_swapped(label, label, 8);
      store32(label + kLabelBytes, label_out);
      store32(data - 4, file32(length, kOutSwap));
      copy_swapped(data, data, bytes / 8);
      store32(data + bytes, file32(length, kOutSwap));
    }
    put_name_words<kInSwap, kOutSwap>(label, word4, r.name);
    at += step;
    copied = bytes;
    d.ends[pairs++] = at;
  }
  rule = last;
  d.bytes = at;
  d.pairs = pairs;
  d.last_bytes = copied;
  d.need = need;
}

}  // namespace

Word copy_pair_runs(Word IU, Word NF, Word NAME, Word IMAX) {
  // Words of 8 bytes and floats of one word: the data pass as the file
  // holds them, as fbuffin's file-form path has them.
  if (!records_detail::pair_runs || machtyp.MACHINE != 1 ||
      machtyp.INTSIZE != 1) {
    return 0;
  }
  const UnitWindow out = unit_write_window(NF);
  if (out.size < kPairFrame + 8 || out.largest < kLabelBytes) return 0;
  // The name word as fbufout puts it on disk.
  const std::uint64_t name = pf::name_on_disk(NAME, out.swap);

  // A window that ends inside a pair reads on once, in place, so that the
  // run goes on with no pair through the reader and the writer.
  UnitWindow in = unit_read_window(IU);
  Done d;
  for (bool refilled = false;; refilled = true) {
    if (in.size < kPairFrame + 8) {
      d.need = kPairFrame + 8;
    } else {
      if (rule.swap != in.swap || rule.IMAX != IMAX ||
          rule.largest != out.largest) {
        rule.valid = false;
      }
      const Run r = {in.bytes, in.size, out.size, out.largest, name, IMAX};
      if (in.swap) {
        out.swap ? copy_run<true, true>(r, d) : copy_run<true, false>(r, d);
      } else {
        out.swap ? copy_run<false, true>(r, d) : copy_run<false, false>(r, d);
      }
    }
    if (d.pairs > 0 || d.need == 0 || refilled ||
        !unit_refill_window(IU, d.need, NF)) {
      break;
    }
    in = unit_read_window(IU);
  }
  if (d.pairs == 0) return 0;
  const auto records = static_cast<Word>(2 * d.pairs);
  unit_take_window(IU, d.bytes, records, d.last_bytes);
  if (unit_write_groups(NF, in.bytes, d.bytes, 2, d.ends, d.pairs) != 0) {
    return -1;
  }
  return static_cast<Word>(d.pairs);
}

}  // namespace tavren

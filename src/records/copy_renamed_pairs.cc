#include <cstdint>
#include <cstring>

#include "machine/byteswap.h"
#include "machine/machine.h"
#include "records/records.h"
#include "records/records_test_peer.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace records_detail {
bool pair_runs = true;
}  // namespace records_detail

namespace {

constexpr std::uint64_t kLabelBytes = 64;
// Label record and the data record's length fields, framing included.
constexpr std::uint64_t kPairFrame = 4 + kLabelBytes + 4 + 8;
// Pairs a call copies at most: bounds the marks it keeps on the stack.
constexpr std::size_t kMostPairs = 512;

std::uint64_t host(std::uint64_t raw, bool swap) {
  return swap ? bswap64(raw) : raw;
}
std::uint32_t file32(std::uint32_t v, bool swap) {
  return swap ? bswap32(v) : v;
}

// The data bytes that fbuffin gives the pair of the label at p (file
// form, words swapped when swap) and that fbufout writes, when it would
// deliver the pair whole, with no word printed, and a data record follows
// whose every byte is kept; 0 when the pair needs the general path.
std::uint64_t data_bytes_of(const char* p, bool swap, Word IMAX) {
  Word IBUF[8];
  for (int i = 0; i < 8; ++i) {
    IBUF[i] = static_cast<Word>(host(load64(p + 8 * i), swap));
  }
  // The kind word as fbuffin leaves it: name words come reversed on a
  // little-endian host.
  if (lendian() != kFalse) {
    IBUF[0] = static_cast<Word>(bswap64(static_cast<std::uint64_t>(IBUF[0])));
  }
  // lblchk refuses the density, and fbuffin's path says so.
  if (IBUF[7] < -32 || IBUF[7] > 32) return 0;
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, IBUF);
  // Cut to the buffer (a warning), or no data word kept: fbuffin's path.
  if (LEN > IMAX || LEN <= 8) return 0;
  return 8 * static_cast<std::uint64_t>(LEN - 8);
}

// The last label's rule, keyed by the words it reads as they lie in the
// file: in a run of labels alike in kind, dimensions and density it is
// worked out once.
struct Rule {
  bool valid = false;
  bool swap = false;
  Word IMAX = 0;
  std::uint64_t kind = 0, nx = 0, ny = 0, pack = 0;
  std::uint64_t data_bytes = 0;
};
Rule rule;

// What one call copies between: the two windows and what every pair of
// the run shares.
struct Run {
  const char* in;
  std::uint64_t in_size;
  char* out;
  std::uint64_t out_size;
  std::uint64_t out_position;
  std::uint64_t largest;  // data bytes the output's buffer takes
  std::uint64_t name;     // label word 3 as it goes on disk
  Word IMAX;
};

// How far a call got: input bytes taken, output bytes put, pairs, and the
// end of each pair in the output.
struct Done {
  std::uint64_t taken = 0;
  std::uint64_t put = 0;
  std::size_t pairs = 0;
  std::uint64_t last_bytes = 0;
  std::uint64_t ends[kMostPairs];
};

// The copy for one pairing of byte orders, so that the loop holds no
// test of them.
template <bool kInSwap, bool kOutSwap>
void copy_run(const Run& r, Done& d) {
  constexpr bool kCross = kInSwap != kOutSwap;
  const std::uint32_t label_in = file32(kLabelBytes, kInSwap);
  const std::uint32_t label_out = file32(kLabelBytes, kOutSwap);
  Rule last = rule;
  std::uint64_t taken = 0;
  std::uint64_t put = 0;
  std::size_t pairs = 0;
  std::uint64_t copied = 0;  // data bytes of the last pair copied
  while (pairs < kMostPairs && stop_signal == 0) {
    const char* p = r.in + taken;
    const std::uint64_t avail = r.in_size - taken;
    if (avail < kPairFrame + 8 || load32(p) != label_in ||
        load32(p + 4 + kLabelBytes) != label_in) {
      break;
    }
    const char* label = p + 4;
    const std::uint64_t kind = load64(label);
    const std::uint64_t nx = load64(label + 32);
    const std::uint64_t ny = load64(label + 40);
    const std::uint64_t pack = load64(label + 56);
    if (kind != last.kind || nx != last.nx || ny != last.ny ||
        pack != last.pack || !last.valid) {
      last = {true, kInSwap, r.IMAX, kind,
              nx,   ny,      pack,   data_bytes_of(label, kInSwap, r.IMAX)};
    }
    const std::uint64_t bytes = last.data_bytes;
    const std::uint64_t step = kPairFrame + bytes;
    if (bytes == 0 || bytes > r.largest || step > avail ||
        step > r.out_size - put) {
      break;
    }
    // One subrecord of exactly the bytes the rule gives: a longer record
    // (its rest noted), a shorter one or a chain is fbuffin's.
    const auto length = static_cast<std::uint32_t>(bytes);
    const char* data = label + kLabelBytes + 8;
    if (load32(data - 4) != file32(length, kInSwap) ||
        load32(data + bytes) != file32(length, kInSwap)) {
      break;
    }

    char* q = r.out + put;
    store32(q, label_out);
    if constexpr (kCross) {
      copy_swapped(q + 4, label, 8);
    } else {
      std::memcpy(q + 4, label, kLabelBytes);
    }
    store64(q + 4 + 16, r.name);
    // fbuffin takes 2^32 off a word 4 above 2^31 - 1, as a writer with
    // 4-byte words leaves a negative one.
    const auto word4 = static_cast<Word>(host(load64(label + 24), kInSwap));
    if (word4 > 2147483647) [[unlikely]] {
      store64(
          q + 4 + 24,
          host(static_cast<std::uint64_t>(word4 - (Word{1} << 32)), kOutSwap));
    }
    store32(q + 4 + kLabelBytes, label_out);
    store32(q + 8 + kLabelBytes, file32(length, kOutSwap));
    if constexpr (kCross) {
      copy_swapped(q + kPairFrame - 4, data, bytes / 8);
    } else {
      std::memcpy(q + kPairFrame - 4, data, bytes);
    }
    store32(q + kPairFrame - 4 + bytes, file32(length, kOutSwap));
    taken += step;
    put += step;
    copied = bytes;
    d.ends[pairs++] = r.out_position + put;
  }
  rule = last;
  d.taken = taken;
  d.put = put;
  d.pairs = pairs;
  d.last_bytes = copied;
}

}  // namespace

Word copy_renamed_pairs(Word IU, Word NF, Word NAME, Word IMAX) {
  // Words of 8 bytes and floats of one word: the data pass as the file
  // holds them, as fbuffin's file-form path has them.
  if (!records_detail::pair_runs || machtyp.MACHINE != 1 ||
      machtyp.INTSIZE != 1) {
    return 0;
  }
  const UnitWindow in = unit_read_window(IU);
  if (in.size < kPairFrame + 8) return 0;
  const UnitWindow out = unit_write_window(NF);
  if (out.size < kPairFrame + 8 || out.largest < kLabelBytes) return 0;

  // The name word as fbufout puts it on disk: reversed on a little-endian
  // host, then in the output's order.
  std::uint64_t name = static_cast<std::uint64_t>(NAME);
  if (lendian() != kFalse) name = bswap64(name);
  name = host(name, out.swap);
  if (rule.swap != in.swap || rule.IMAX != IMAX) rule.valid = false;

  const Run r = {in.bytes,     in.size,     out.bytes, out.size,
                 out.position, out.largest, name,      IMAX};
  Done d;
  if (in.swap) {
    out.swap ? copy_run<true, true>(r, d) : copy_run<true, false>(r, d);
  } else {
    out.swap ? copy_run<false, true>(r, d) : copy_run<false, false>(r, d);
  }
  if (d.pairs == 0) return 0;
  const auto records = static_cast<Word>(2 * d.pairs);
  unit_take_window(IU, d.taken, records, d.last_bytes);
  unit_fill_window(NF, d.put, records, d.ends, d.pairs);
  return static_cast<Word>(d.pairs);
}

}  // namespace tavren

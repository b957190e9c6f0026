// The record pair as it lies on disk, and the rules every program that
// reads one applies to it: the reader, the pair runs, the length rule,
// pkrename and the fuzz targets all take them from here, so that what one
// accepts the others accept too.
//
// A pair is two unformatted records, each framed by a 4-byte byte count
// before and after it: a label record of 8 words (64 bytes), then a data
// record of the length the label's rule gives. Words are 8 bytes; the
// framing and the words are in the file's byte order.
#ifndef TAVREN_RECORDS_PAIR_FORMAT_H_
#define TAVREN_RECORDS_PAIR_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/byteswap.h"
#include "machine/machine.h"
#include "records/records.h"

namespace tavren::pair_format {

// The label record's data, and the bytes a pair takes besides its data
// bytes: the two records' length fields and the label.
inline constexpr std::size_t kLabelBytes = 64;
inline constexpr std::size_t kFrameBytes = 4 + kLabelBytes + 4 + 4 + 4;

// Byte offsets inside the label record's data (after its length field):
// the kind (word 1), the name word (word 3), word 4, the two dimensions
// (words 5 and 6) and the packing density (word 8).
inline constexpr std::size_t kKindAt = 0;
inline constexpr std::size_t kNameAt = 16;
inline constexpr std::size_t kWord4At = 24;
inline constexpr std::size_t kNxAt = 32;
inline constexpr std::size_t kNyAt = 40;
inline constexpr std::size_t kDensityAt = 56;

// The packing densities the length rule knows; a label with another ends
// the run through lblchk.
inline constexpr Word kDensityMin = -32;
inline constexpr Word kDensityMax = 32;
inline constexpr bool density_allowed(Word density) {
  return density >= kDensityMin && density <= kDensityMax;
}

// For a density density_allowed refuses that byte-reversed is one it
// takes: "byte-reversed it reads 1, so the label's words are in the other
// byte order from the file's length fields, ...". Otherwise empty.
std::string density_order_hint(Word density);

// The fix for label words written narrower than 8-byte integers (4-byte
// integers: a label record of half the size) or as 8-byte reals.
inline constexpr std::string_view kLabelWordsFix =
    "label words are 8-byte integers: write them so (astype('<i8') in "
    "numpy, integer(8) in Fortran)";

// The fix for a data record of density 1 holding half the bytes its rule
// gives: float32 values.
inline constexpr std::string_view kFloat32DataFix =
    "a packing density of 1 takes 8-byte values, and float32 data are half "
    "that: write them as 8-byte reals (astype('<f8') in numpy, real(8) in "
    "Fortran)";

// Why density_allowed refuses a density, when the label shows it:
// density_order_hint, else for a density whose bits are an 8-byte real of
// an allowed value "as an 8-byte real it reads 1, so the label's words
// look written as reals; label words are 8-byte integers: ...". Otherwise
// empty.
std::string density_hint(Word density);

// A writer with 4-byte words leaves a negative word 4 as its value plus
// 2^32: the reader takes 2^32 off any word 4 above 2^31 - 1, and the copy
// then writes the negative value.
inline constexpr Word kWord4Max = 2147483647;
inline constexpr bool word4_wrapped(Word word4) { return word4 > kWord4Max; }
inline constexpr Word word4_as_read(Word word4) {
  return word4_wrapped(word4) ? word4 - (Word{1} << 32) : word4;
}

// A name word (memory form, as nc4to8 builds it) as a copy puts it on
// disk in a file of 8-byte words: reversed on a little-endian host, then
// swapped when the file's byte order is not the host's. Stored with
// store64.
inline std::uint64_t name_on_disk(Word NAME, bool swap) {
  auto w = static_cast<std::uint64_t>(NAME);
  if (lendian() != kFalse) w = bswap64(w);
  return swap ? bswap64(w) : w;
}

// The 8 words of the label at p (the label record's data, file form,
// words swapped when swap) in memory form, as the reader makes them on a
// host of 8-byte words: name words reversed on a little-endian host, word
// 4 as it is on disk (word4_as_read gives the reader's value).
inline void label_from_disk(const void* p, bool swap, Word* IBUF) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t w = load64(b + 8 * i);
    if (swap) w = bswap64(w);
    IBUF[i] = static_cast<Word>(w);
  }
  if (lendian() != kFalse) {
    IBUF[0] = static_cast<Word>(bswap64(static_cast<std::uint64_t>(IBUF[0])));
    IBUF[2] = static_cast<Word>(bswap64(static_cast<std::uint64_t>(IBUF[2])));
  }
}

// The length rule of the last label shape (kind, the two dimensions, the
// density: the words lblchk reads), kept so that a run of labels alike
// costs a few compares a pair. machtyp, the rule's other input, is fixed
// once stored in a run, but not in every test. The density must be one
// density_allowed takes, or lblchk ends the run.
struct LengthRuleCache {
  bool valid = false;
  Word kind = 0, nx = 0, ny = 0, pack = 0, machine = 0, intsize = 0;
  Word LEN = 0, NWDS = 0, NPACK = 0;

  void rule(Word& len, Word& nwds, Word& npack, const Word* IBUF) {
    if (!valid || IBUF[0] != kind || IBUF[4] != nx || IBUF[5] != ny ||
        IBUF[7] != pack || machtyp.MACHINE != machine ||
        machtyp.INTSIZE != intsize) {
      lblchk(LEN, NWDS, NPACK, IBUF);
      valid = true;
      kind = IBUF[0];
      nx = IBUF[4];
      ny = IBUF[5];
      pack = IBUF[7];
      machine = machtyp.MACHINE;
      intsize = machtyp.INTSIZE;
    }
    len = LEN;
    nwds = NWDS;
    npack = NPACK;
  }
};

// The data bytes a copy writes for a pair of LEN words (label included):
// none for a label whose rule gives no data word; held at the top of the
// word range for a length no record can have.
inline std::uint64_t data_bytes(Word LEN) {
  if (LEN <= 8) return 0;
  const auto words = static_cast<std::uint64_t>(LEN - 8);
  constexpr auto kMost = static_cast<std::uint64_t>(INT64_MAX);
  return words > kMost / 8 ? kMost : 8 * words;
}

// For a pair of the label in IBUF (memory form) too long for the buffer,
// what would make room for it: "TAVREN_BUFFER_WORDS=N or more makes room
// for it", or why no setting would.
std::string too_long_remedy(const Word* IBUF);

}  // namespace tavren::pair_format

#endif  // TAVREN_RECORDS_PAIR_FORMAT_H_

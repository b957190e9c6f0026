// The record format that the reader and the writer of pairs share: the kind
// words that change how a pair is stored, the conversion a pair's data
// takes between file and memory form, and the saturating arithmetic of
// counts that come from a file. Each rule lives here once, so that the
// reader and the writer cannot drift apart.
#ifndef TAVREN_RECORDS_RECORD_FORMAT_H_
#define TAVREN_RECORDS_RECORD_FORMAT_H_

#include <limits>

#include "machine/machine.h"
#include "records/records.h"

namespace tavren {

// The name words of the kinds the format knows, and four blanks.
struct KindWords {
  Word LABL;  // text: ten words of characters
  Word CHAR;  // character data
  Word SPEC;  // spectral data: two values a point, a third header word
  Word FOUR;  // Fourier data: two values a point
  Word BLANK;
};

// Built at the first call, which is the first call of nc4to8 when nothing
// has called it yet: machtyp is then stored before anyone reads it.
inline const KindWords& kind_words() {
  static const KindWords k = {nc4to8("LABL"), nc4to8("CHAR"), nc4to8("SPEC"),
                              nc4to8("FOUR"), nc4to8("    ")};
  return k;
}

// What a pair's data takes on its way between the file and memory on a
// little-endian host (nothing on a big-endian one). Every step is its own
// inverse, so the writer undoes with it what it did.
struct DataForm {
  // Character data ("LABL", "CHAR") are reversed word by word, so that a
  // big-endian unit's swap leaves the characters in order.
  bool characters = false;
  // The unit layer reverses them while it copies them (8-byte words):
  // nothing is left to do in the buffer.
  bool unit_reverses = false;
  // With floats of two integer words, the two words of each float change
  // places: every pair of words of unpacked data, the float header only of
  // packed data. -1: all of them.
  Word exchanged_pairs = 0;
};

inline DataForm data_form(Word kind, Word packing_word, bool lend) {
  DataForm f;
  if (!lend) return f;
  const KindWords& k = kind_words();
  // Only compared with 1, so the most negative word needs no magnitude.
  const bool packed = packing_word > 1 || packing_word < -1;
  f.characters = kind == k.LABL || kind == k.CHAR;
  f.unit_reverses = f.characters && machtyp.MACHINE != 2;
  if (!f.characters && machtyp.INTSIZE == 2) {
    f.exchanged_pairs = !packed ? -1 : kind == k.SPEC ? 3 : 2;
  }
  return f;
}

// Applies the part of the form that works in the buffer, to the n data
// words.
inline void convert_in_buffer(const DataForm& f, Word* data, Word n) {
  const Word NBYTES = machtyp.MACHINE == 2 ? 4 : 8;
  if (f.characters) {
    if (!f.unit_reverses) reverse_words(data, n, NBYTES);
  } else if (f.exchanged_pairs != 0) {
    exchange_pairs(data, n, f.exchanged_pairs < 0 ? n / 2 : f.exchanged_pairs);
  }
}

// Counts from a file may be anything: a result beyond the word range is
// held at the nearest end of it, so a length that cannot be formed stays
// beyond any buffer (or at 8 and below), as the exact value would.
inline Word sat_add(Word a, Word b) {
  Word r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<Word>::min()
                 : std::numeric_limits<Word>::max();
  }
  return r;
}

inline Word sat_mul(Word a, Word b) {
  Word r;
  if (__builtin_mul_overflow(a, b, &r)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<Word>::min()
                              : std::numeric_limits<Word>::max();
  }
  return r;
}

}  // namespace tavren

#endif  // TAVREN_RECORDS_RECORD_FORMAT_H_

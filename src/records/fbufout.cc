#include "machine/machine.h"
#include "records/records.h"

namespace tavren {

namespace {

// Rebuilt for every label; on a host with 4-byte words it holds each label
// word as a pair of words.
Word JBUF[16];

}  // namespace

void fbufout(const Word& NF, Word* IBUF, const Word& IMAX, Word& K) {
  // Built once. The first of these is the first call of nc4to8 should
  // nothing have called it yet: it stores machtyp before MACHINE is read
  // below.
  static const Word JBLANK = nc4to8("    ");
  static const Word kLABL = nc4to8("LABL");
  static const Word kCHAR = nc4to8("CHAR");
  static const Word kSPEC = nc4to8("SPEC");
  const Word MACHINE = machtyp.MACHINE;
  const Word INTSIZE = machtyp.INTSIZE;
  const Word NBYTES = MACHINE == 2 ? 4 : 8;
  const Word LHEAD = 8 * MACHINE;
  const Word data_words = IMAX > 8 ? IMAX - 8 : 0;

  // Name words and character data are reversed so that a big-endian unit's
  // byte swap puts their characters on disk in order. Numbers go through as
  // they are.
  const Word kind = IBUF[0];
  const bool characters = kind == kLABL || kind == kCHAR;
  const bool lend = lendian() != kFalse;
  // Character data in 8-byte words are reversed by the unit layer on their
  // way to the file, so IBUF is never touched for them.
  const bool reversed_out = lend && characters && NBYTES == 8;
  // Only compared with 1, so the most negative word needs no absolute value.
  const bool packed = IBUF[7] > 1 || IBUF[7] < -1;
  const Word header_pairs = kind == kSPEC ? 3 : 2;
  // The conversions that still work in place (4-byte words, floats of two
  // words); each is its own inverse, so a second call undoes the first.
  auto convert_data = [&] {
    if (characters) {
      if (!reversed_out) reverse_words(IBUF + 8, data_words, NBYTES);
    } else if (INTSIZE == 2 && !packed) {
      exchange_pairs(IBUF + 8, data_words, data_words / 2);
    } else if (packed && INTSIZE == 2) {
      // Only the float header words; the packed words are integers.
      exchange_pairs(IBUF + 8, data_words, header_pairs);
    }
  };

  if (lend) convert_data();

  // With 4-byte words a name goes first in its pair, followed by blanks;
  // an integer second, after a 0. With 8-byte words all three stores hit
  // the same word and the label word wins.
  if (MACHINE == 1) {
    for (int i = 0; i < 8; ++i) JBUF[i] = IBUF[i];
  } else {
    for (Word i = 1; i <= 8; ++i) {
      JBUF[(i - 1) * MACHINE] = 0;
      JBUF[i * MACHINE - 1] = JBLANK;
      JBUF[JBUFPT[i - 1][MACHINE - 1]] = IBUF[i - 1];
    }
  }
  // The two name words are reversed in the copy, which comes to the same
  // bytes as reversing them in IBUF first and leaves the caller's label
  // alone.
  if (lend) {
    reverse(JBUF[JBUFPT[0][MACHINE - 1]], NBYTES);
    reverse(JBUF[JBUFPT[2][MACHINE - 1]], NBYTES);
  }
  Word OK = kFalse;
  wrtbuf(NF, JBUF, LHEAD, OK);
  if (!OK) {
    // No data record follows a label that did not reach the file; the
    // caller gets its buffer back as it was.
    if (lend) convert_data();
    K = 2;
    return;
  }
  if (IMAX <= 0) {
    K = -2;
    return;
  }

  wrtbuf(NF, IBUF + 8, IMAX - 8, OK, reversed_out);
  if (lend) convert_data();
  K = OK ? -2 : 2;
}

}  // namespace tavren

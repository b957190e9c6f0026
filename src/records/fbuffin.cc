#include <cstring>
#include <limits>
#include <string_view>

#include "machine/machine.h"
#include "records/records.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr Word kMaxWord = std::numeric_limits<Word>::max();
constexpr Word kMinWord = std::numeric_limits<Word>::min();
constexpr Word TWOTO32 = Word{1} << 32;

// The label record lands here, never in the caller's buffer: on a host with
// 4-byte words it is twice as many words as the label it carries.
Word JBUF[16];

void warn(std::string_view text) {
  unit_must(unit_write_line(6, text), "write", 6);
}

// A read failure's warning, unless a stop signal cut the read short: the
// file is not at fault, and the driver says why the run ends.
void warn_read(Word unit, std::string_view text) {
  if (!unit_interrupted(unit)) warn(text);
}

void warn_too_small(Word JMAX, Word LEN) {
  warn("WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL");
  constexpr std::string_view kSpecified = "         SIZE SPECIFIED:";
  constexpr std::string_view kRequired = ", SIZE REQUIRED:";
  char line[kSpecified.size() + 10 + kRequired.size() + 10];
  char* p = line;
  std::memcpy(p, kSpecified.data(), kSpecified.size());
  p += kSpecified.size();
  put_int(p, 10, JMAX);
  p += 10;
  std::memcpy(p, kRequired.data(), kRequired.size());
  p += kRequired.size();
  put_int(p, 10, LEN);
  warn(std::string_view(line, sizeof line));
}

// The absolute value, held at the top of the range for the most negative
// word, which has none.
Word magnitude(Word v) {
  if (v >= 0) return v;
  return v == kMinWord ? kMaxWord : -v;
}

Word sat_add(Word a, Word b) {
  Word r;
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? kMinWord : kMaxWord;
  return r;
}

}  // namespace

void fbuffin(const Word& IU, Word* IBUF, const Word& IMAX, Word& K, Word& LEN) {
  if (IU == 0) xit("FBUFFIN", -1);

  // The first of these also stores machtyp if nothing has yet, so the
  // reader does not depend on the start-up order for MACHINE.
  static const Word kLABL = nc4to8("LABL");
  static const Word kCHAR = nc4to8("CHAR");
  static const Word kSPEC = nc4to8("SPEC");
  const Word MACHINE = machtyp.MACHINE;
  const Word INTSIZE = machtyp.INTSIZE;
  const Word NBYTES = MACHINE == 2 ? 4 : 8;
  const bool lend = lendian() != kFalse;

  // The most negative unit number stays negative, so the unit layer
  // refuses it as a read error instead of reading some other unit.
  const Word JU = IU < 0 && IU != kMinWord ? -IU : IU;
  Word JMAX = magnitude(IMAX);
  const Word LHEAD = 8 * MACHINE;
  Word OK = kFalse;

  // Every mode but data only reads the label. Data only (IU < 0, IMAX > 0)
  // takes the label the caller left in IBUF exactly as it stands.
  if (!(IU < 0 && IMAX > 0)) {
    Word got = LHEAD;
    rdbuf(JU, JBUF, got, OK);
    if (!OK) {
      if (got > 0) warn_read(JU, "WARNING: ERROR OCCURRED DURING READ");
      K = got > 0 ? 2 : 0;
      LEN = 0;
      return;
    }
    for (int i = 0; i < 8; ++i) IBUF[i] = JBUF[JBUFPT[i][MACHINE - 1]];
    if (lend) {
      reverse(IBUF[0], NBYTES);
      reverse(IBUF[2], NBYTES);
    }
    // A writer with 4-byte words leaves a negative word 4 as its value plus
    // 2^32.
    if (IBUF[3] > 2147483647) IBUF[3] -= TWOTO32;

    if (IMAX < 0) {
      if (IU > 0) {
        Word probe = 1;
        rdskip(JU, probe, OK);
        if (!OK) {
          if (probe > 0) {
            warn_read(JU, "WARNING: ERROR OCCURRED DURING READ");
            LEN = 0;
          } else {
            warn("WARNING: UNEXPECTED END OF FILE");
          }
          K = 2;
          return;
        }
      }
      K = -2;
      return;
    }
  }

  Word NWDS = 0;
  Word NPACK = 0;
  lblchk(LEN, NWDS, NPACK, IBUF);

  JMAX = sat_add(JMAX, LHEAD - 8);
  if (LEN < JMAX) {
    K = -1;
  } else if (LEN == JMAX) {
    K = -2;
  } else {
    warn_too_small(JMAX, LEN);
    K = 1;
    LEN = JMAX;
  }

  const Word LENGTH = sat_add(LEN, -LHEAD);
  LEN = LENGTH + 8;
  // Character data with 8-byte words: the unit layer reverses each word as
  // it copies it in, instead of a second pass over the buffer below.
  const Word kind = IBUF[0];
  const bool characters = kind == kLABL || kind == kCHAR;
  const bool reversed_in = lend && characters && NBYTES == 8;
  bool end_of_file = false;
  if (LENGTH > 0) {
    Word got = LENGTH;
    rdbuf(JU, IBUF + 8, got, OK, reversed_in);
    end_of_file = got == 0;
  } else {
    // No word to store, but the data record is still passed. rdbuf marks an
    // end of file by setting its count to 0, which a count of 0 or less
    // cannot show, so the record goes through rdskip with a positive probe.
    Word probe = 1;
    rdskip(JU, probe, OK);
    end_of_file = probe == 0;
  }
  if (!OK) {
    warn_read(JU, end_of_file ? "WARNING: UNEXPECTED END OF FILE"
                              : "WARNING: ERROR OCCURRED DURING READ");
    K = 2;
    return;
  }

  // Back to memory form, the writer's conversions undone.
  if (lend) {
    if (characters) {
      if (!reversed_in) reverse_words(IBUF + 8, LENGTH, NBYTES);
    } else if (INTSIZE == 2 && NPACK <= 1) {
      exchange_pairs(IBUF + 8, LENGTH, LENGTH / 2);
    } else if (NPACK >= 2 && INTSIZE == 2) {
      // Only the float header words; the packed words are integers.
      exchange_pairs(IBUF + 8, LENGTH, kind == kSPEC ? 3 : 2);
    }
  }
}

}  // namespace tavren

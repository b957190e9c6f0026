#include <cstdint>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "records/record_format.h"
#include "records/records.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// The mathematical ceiling of n / d for d > 0: division truncates towards
// zero, which already is the ceiling for a negative quotient.
Word ceil_div(Word n, Word d) {
  const Word q = n / d;
  return n % d > 0 ? q + 1 : q;
}

[[noreturn]] void refuse(const Word* IBUF) {
  // The kind, word 2 in 10 columns, two blanks, the name, then label words
  // 4 to 8 in 6 columns each.
  char line[51];
  LineBuilder b(line);
  b.text(" ").word_chars(4, IBUF[0]).number(10, IBUF[1]).text("  ");
  b.word_chars(4, IBUF[2]);
  for (int i = 3; i < 8; ++i) b.number(6, IBUF[i]);
  print_line(b.line());
  unit_error_line(std::string(unit_program_name()) +
                  ": a label has packing density " + std::to_string(IBUF[7]) +
                  " (label word 8; -32 to 32 are allowed): the file is "
                  "damaged, or not a packed-record file");
  xit("LBLCHK", -1);
}

}  // namespace

void lblchk(Word& LEN, Word& NWDS, Word& NPACK, const Word* IBUF) {
  // Also stores machtyp, should nothing have yet.
  const KindWords& k = kind_words();
  const Word kFOUR = k.FOUR;
  const Word kSPEC = k.SPEC;
  const Word kLABL = k.LABL;
  const Word kCHAR = k.CHAR;
  const Word MACHINE = machtyp.MACHINE;
  const Word INTSIZE = machtyp.INTSIZE;

  // Tested before taking the absolute value, which the most negative word
  // does not have.
  if (IBUF[7] < -32 || IBUF[7] > 32) refuse(IBUF);
  NPACK = IBUF[7] < 0 ? -IBUF[7] : IBUF[7];

  const Word kind = IBUF[0];
  NWDS = sat_mul(IBUF[4], IBUF[5]);
  if (kind == kSPEC || kind == kFOUR) NWDS = sat_mul(NWDS, 2);
  if (kind == kLABL) NWDS = 10;

  if (NPACK == 0) {
    if (kind == kCHAR) {
      LEN = sat_mul(sat_add(NWDS, 8), MACHINE);
    } else {
      LEN = sat_add(sat_mul(INTSIZE, NWDS), 8 * MACHINE);
    }
  } else if (NPACK == 1) {
    LEN = sat_mul(sat_add(NWDS, 8), MACHINE);
  } else {
    const Word NBITS = 64 / NPACK;
    const Word NPACK32 = 32 / NBITS;
    const Word NPACK64 = NPACK32 > 0 ? 2 * NPACK32 : 1;
    // The label's 8 words, the float header (a third header word for
    // "SPEC", which packs one value fewer), then the packed words.
    const Word packed = kind == kSPEC
                            ? sat_add(11, ceil_div(sat_add(NWDS, -1), NPACK64))
                            : sat_add(10, ceil_div(NWDS, NPACK64));
    LEN = sat_mul(packed, MACHINE);
  }
}

}  // namespace tavren

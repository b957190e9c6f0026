#include <cstdint>
#include <string>
#include <string_view>

#include "machine/byteswap.h"
#include "machine/machine.h"
#include "records/pair_format.h"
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
  if (void (*before)() = lblchk_before_refusal) {
    lblchk_before_refusal = nullptr;
    before();
  }
  // The kind, word 2 in 10 columns, two blanks, the name, then label words
  // 4 to 8 in 6 columns each.
  char line[51];
  LineBuilder b(line);
  b.text(" ").word_chars(4, IBUF[0]).number(10, IBUF[1]).text("  ");
  b.word_chars(4, IBUF[2]);
  for (int i = 3; i < 8; ++i) b.number(6, IBUF[i]);
  print_line(b.line());
  std::string where = "a label";
  if (lblchk_unit > 0 && unit_connected(lblchk_unit)) {
    // The label is the last record the unit read.
    const Word pair = (unit_records_passed(lblchk_unit) + 1) / 2;
    const std::string_view file = unit_file(lblchk_unit);
    where = "the label of pair " + std::to_string(pair) + " of " +
            (file.empty() ? "fort." + std::to_string(lblchk_unit)
                          : std::string(file));
  }
  std::string why =
      std::string(unit_program_name()) + ": " + where +
      " has packing density " + std::to_string(IBUF[7]) + " (label word 8; " +
      std::to_string(pair_format::kDensityMin) + " to " +
      std::to_string(pair_format::kDensityMax) + " are allowed): ";
  const std::string hint = pair_format::density_hint(IBUF[7]);
  why +=
      !hint.empty() ? hint : "the file is damaged, or not a packed-record file";
  unit_error_line(why);
  xit("LBLCHK", -1);
}

}  // namespace

Word lblchk_unit = 0;
void (*lblchk_before_refusal)() = nullptr;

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
  if (!pair_format::density_allowed(IBUF[7])) refuse(IBUF);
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

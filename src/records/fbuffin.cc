#include <cstring>
#include <limits>
#include <string_view>

#include "machine/machine.h"
#include "records/pair_format.h"
#include "records/record_format.h"
#include "records/records.h"
#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr Word kMaxWord = std::numeric_limits<Word>::max();
constexpr Word kMinWord = std::numeric_limits<Word>::min();
// Data records of at least this many words may be moved inside the kernel
// (blocks shared on a copy-on-write file system, copied once on tmpfs): the
// unit layer moves none smaller.
constexpr Word kKernelMoveWords = static_cast<Word>(kKernelMoveBytes / 8);

// The label record lands here, never in the caller's buffer: on a host with
// 4-byte words it is twice as many words as the label it carries.
Word JBUF[16];

void warn(std::string_view text) { print_line(text); }

// A read failure's warning, unless a stop signal cut the read short: the
// file is not at fault, and the driver says why the run ends.
void warn_read(Word unit, std::string_view text) {
  if (!unit_interrupted(unit)) warn(text);
}

void warn_too_small(Word JMAX, Word LEN) {
  warn("WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL");
  char line[60];
  warn(LineBuilder(line)
           .text("         SIZE SPECIFIED:")
           .number(10, JMAX)
           .text(", SIZE REQUIRED:")
           .number(10, LEN)
           .line());
}

// The absolute value, held at the top of the range for the most negative
// word, which has none.
Word magnitude(Word v) {
  if (v >= 0) return v;
  return v == kMinWord ? kMaxWord : -v;
}

// The label record into IBUF[0..7] in memory form. False, with K and LEN
// set for the caller, at the end of the file or after a failed read.
bool read_label(Word JU, Word* IBUF, Word& K, Word& LEN) {
  const Word MACHINE = machtyp.MACHINE;
  Word got = 8 * MACHINE;
  Word OK = kFalse;
  // The likeliest cause of a label record of half the size.
  rdbuf_half_hint = pair_format::kLabelWordsFix;
  rdbuf(JU, JBUF, got, OK);
  rdbuf_half_hint = {};
  if (!OK) {
    if (got > 0) warn_read(JU, "WARNING: ERROR OCCURRED DURING READ");
    K = got > 0 ? 2 : 0;
    LEN = 0;
    return false;
  }
  for (int i = 0; i < 8; ++i) IBUF[i] = JBUF[JBUFPT[i][MACHINE - 1]];
  if (lendian() != kFalse) {
    const Word NBYTES = MACHINE == 2 ? 4 : 8;
    reverse(IBUF[0], NBYTES);
    reverse(IBUF[2], NBYTES);
  }
  IBUF[3] = pair_format::word4_as_read(IBUF[3]);
  return true;
}

// Label only (IMAX < 0): a unit read forward (IU > 0) passes the data
// record too, so the next call starts at the next pair.
void pass_data_record(const Word& IU, Word JU, Word& K, Word& LEN) {
  if (IU > 0) {
    Word probe = 1;
    Word OK = kFalse;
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
}

// The data record of LENGTH words into IBUF + 8 (or passed, when there is
// no word to store). False, with K set, when it could not be read.
bool read_data(Word JU, Word* IBUF, Word LENGTH, Word NPACK,
               const DataForm& form, Word& K) {
  bool end_of_file = false;
  Word OK = kFalse;
  if (LENGTH > 0) {
    Word got = LENGTH;
    if (NPACK == 1) rdbuf_half_hint = pair_format::kFloat32DataFix;
    rdbuf(JU, IBUF + 8, got, OK, form.unit_reverses);
    rdbuf_half_hint = {};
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
    return false;
  }
  return true;
}

// Labels alike in the words the length rule reads share its result.
pair_format::LengthRuleCache rule;

}  // namespace

void fbuffin(const Word& IU, Word* IBUF, const Word& IMAX, Word& K, Word& LEN,
             FileFormData* RAW) {
  if (RAW) RAW->held = RAW->unread = false;
  if (IU == 0) xit("FBUFFIN", -1);
  // Also stores machtyp if nothing has yet, so the reader does not depend
  // on the start-up order for MACHINE.
  kind_words();
  const Word LHEAD = 8 * machtyp.MACHINE;

  // The most negative unit number stays negative, so the unit layer
  // refuses it as a read error instead of reading some other unit.
  const Word JU = IU < 0 && IU != kMinWord ? -IU : IU;

  // Every mode but data only reads the label. Data only (IU < 0, IMAX > 0)
  // takes the label the caller left in IBUF exactly as it stands.
  const bool data_only = IU < 0 && IMAX > 0;
  if (!data_only) {
    if (!read_label(JU, IBUF, K, LEN)) return;
    if (IMAX < 0) {
      pass_data_record(IU, JU, K, LEN);
      return;
    }
  }

  Word NWDS = 0;
  Word NPACK = 0;
  lblchk_unit = JU;
  rule.rule(LEN, NWDS, NPACK, IBUF);

  // The status says whether the pair fits the caller's buffer; a pair too
  // long is cut to it, with a warning.
  const Word JMAX = sat_add(magnitude(IMAX), LHEAD - 8);
  bool hinted = false;
  if (LEN < JMAX) {
    K = -1;
  } else if (LEN == JMAX) {
    K = -2;
  } else {
    warn_too_small(JMAX, LEN);
    K = 1;
    LEN = JMAX;
    // A label in the other byte order from its length fields asks for
    // a huge record, and the read of the real one then fails: its error
    // line says why.
    rdbuf_hint = mixed_order_text(IBUF);
    hinted = true;
  }

  const Word LENGTH = sat_add(LEN, -LHEAD);
  LEN = LENGTH + 8;
  // On a host with 8-byte words every conversion of the data is a reversal
  // of whole words, so data that only pass through may stay as the file
  // holds them: read without any, written with what the two files' orders
  // need.
  if (RAW && machtyp.MACHINE == 1 && machtyp.INTSIZE == 1) {
    const bool swapped = unit_swaps(JU);
    // The data of a large record stay where they are, for the output's
    // write to move inside the kernel, when nothing is to be converted.
    // So do those of a caller that never looks at them.
    if (LENGTH >= kKernelMoveWords &&
        (RAW->pass_data ||
         (RAW->share_with > 0 && unit_moves_in_kernel(JU, RAW->share_with))) &&
        unit_pass_record_unread(JU, LENGTH, RAW->span)) {
      if (hinted) rdbuf_hint.clear();
      RAW->held = RAW->unread = true;
      RAW->file_swapped = swapped;
      RAW->from = JU;
      return;
    }
    DataForm raw;
    raw.unit_reverses = swapped;
    if (!read_data(JU, IBUF, LENGTH, NPACK, raw, K)) return;
    RAW->held = true;
    RAW->file_swapped = swapped;
    return;
  }
  const DataForm form = data_form(IBUF[0], IBUF[7], lendian() != kFalse);
  const bool read = read_data(JU, IBUF, LENGTH, NPACK, form, K);
  if (hinted) rdbuf_hint.clear();
  if (!read) return;
  // Back to memory form, the writer's conversions undone.
  convert_in_buffer(form, IBUF + 8, LENGTH);
}

}  // namespace tavren

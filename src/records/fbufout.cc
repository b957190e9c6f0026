#include "machine/machine.h"
#include "records/record_format.h"
#include "records/records.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// Rebuilt for every label; on a host with 4-byte words it holds each label
// word as a pair of words.
Word JBUF[16];

// The label in file form, in JBUF: with 4-byte words a name goes first in
// its pair, followed by blanks, an integer second, after a 0; with 8-byte
// words label word i is word i. The two name words are reversed in the
// copy, which comes to the same bytes as reversing them in IBUF first and
// leaves the caller's label alone.
void label_to_file_form(const Word* IBUF, bool lend) {
  const Word MACHINE = machtyp.MACHINE;
  if (MACHINE == 1) {
    for (int i = 0; i < 8; ++i) JBUF[i] = IBUF[i];
  } else {
    for (Word i = 1; i <= 8; ++i) {
      JBUF[(i - 1) * MACHINE] = 0;
      JBUF[i * MACHINE - 1] = kind_words().BLANK;
      JBUF[JBUFPT[i - 1][MACHINE - 1]] = IBUF[i - 1];
    }
  }
  if (lend) {
    const Word NBYTES = MACHINE == 2 ? 4 : 8;
    reverse(JBUF[JBUFPT[0][MACHINE - 1]], NBYTES);
    reverse(JBUF[JBUFPT[2][MACHINE - 1]], NBYTES);
  }
}

}  // namespace

void fbufout(const Word& NF, Word* IBUF, const Word& IMAX, Word& K,
             const FileFormData* RAW) {
  // Also stores machtyp, should nothing have called nc4to8 yet, before
  // MACHINE is read below.
  kind_words();
  const Word LHEAD = 8 * machtyp.MACHINE;
  const Word data_words = IMAX > 8 ? IMAX - 8 : 0;
  const bool lend = lendian() != kFalse;

  if (RAW && RAW->held) {
    // The data words as the input file holds them: reversed on the way
    // out exactly when the two files' byte orders differ.
    label_to_file_form(IBUF, lend);
    Word OK = kFalse;
    wrtbuf(NF, JBUF, LHEAD, OK);
    if (OK && IMAX > 0) {
      if (RAW->unread) {
        OK = unit_write_record_from(NF, RAW->from, RAW->span, IMAX - 8) == 0
                 ? kTrue
                 : kFalse;
      } else {
        wrtbuf(NF, IBUF + 8, IMAX - 8, OK, RAW->file_swapped);
      }
    }
    K = OK ? -2 : 2;
    return;
  }

  // Name words and character data are reversed so that a big-endian unit's
  // byte swap puts their characters on disk in order; numbers go through
  // as they are. What the unit layer does not do while it copies is done in
  // IBUF and undone afterwards, so the caller gets its buffer back.
  const DataForm form = data_form(IBUF[0], IBUF[7], lend);
  convert_in_buffer(form, IBUF + 8, data_words);

  label_to_file_form(IBUF, lend);
  Word OK = kFalse;
  wrtbuf(NF, JBUF, LHEAD, OK);
  if (!OK) {
    // No data record follows a label that did not reach the file.
    convert_in_buffer(form, IBUF + 8, data_words);
    K = 2;
    return;
  }
  if (IMAX <= 0) {
    K = -2;
    return;
  }

  wrtbuf(NF, IBUF + 8, IMAX - 8, OK, form.unit_reverses);
  convert_in_buffer(form, IBUF + 8, data_words);
  K = OK ? -2 : 2;
}

}  // namespace tavren

// Packed-record files: pairs of a 64-byte label record and a data record
// whose length follows from the label. Buffers are word arrays indexed from
// 0 here: IBUF[0] is label word 1, IBUF[8] the first data word.
#ifndef TAVREN_RECORDS_RECORDS_H_
#define TAVREN_RECORDS_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "unitio/unitio.h"

namespace tavren {

// The family's record buffer by default: 65351 words, the label's 8 and the
// largest data record a program copies or lists (65343 words).
inline constexpr Word kIbufWords = 65351;

// The environment variable that enlarges the buffer of tavren, pklabels and
// pkrename alike, so that all three take the same pairs.
inline constexpr std::string_view kBufferWordsVariable = "TAVREN_BUFFER_WORDS";

// A value of TAVREN_BUFFER_WORDS: decimal digits, from kIbufWords to
// MAX_WORDS. Empty when it is one (WORDS set), otherwise why not, in words
// that can follow the variable's name and value on an error line.
std::string parse_buffer_words(std::string_view text, Word MAX_WORDS,
                               Word& WORDS);

// The record buffer's size in words, label included: kIbufWords, or what
// TAVREN_BUFFER_WORDS says (unset or empty: the default). Read from the
// environment at the first call, which every program makes before it opens
// anything: a bad value ends the run there with one line on standard error
// and exit status 1.
Word ibuf_words();

// The largest buffer TAVREN_BUFFER_WORDS may ask for: the words the
// machine's memory holds. A larger one would only be refused later, by the
// kernel, in the middle of a copy.
Word ibuf_words_max();

// For the pair in IBUF (its label in memory form) that the reader cut to
// fit: "a data record too long for the buffer (more than N words; ...)",
// with the TAVREN_BUFFER_WORDS setting that would hold it.
std::string too_long_text(const Word* IBUF);

// For a label (memory form) whose dimensions read as huge numbers that are
// small ones byte-reversed: "byte-reversed its dimensions read 300 x 300,
// so the label's words are in the other byte order from the file's length
// fields, which no byte-order setting reads". Otherwise empty.
std::string mixed_order_text(const Word* IBUF);

// The program's record buffer of ibuf_words() words, allocated once at
// start-up and never freed; its pages are taken only as records fill them.
// A buffer the machine cannot give ends the run as a bad value does.
Word* ibuf_allocate();

// The length rule. From the label in IBUF (memory form: name words as
// nc4to8 builds them) computes LEN, the pair's length in integer words
// (label included), NWDS, the number of values, and NPACK, the packing
// density. A density outside 0..32 prints the label line on unit 6 and ends
// the run through xit("LBLCHK", -1). IBUF is not changed. Counts beyond the
// word range (huge dimensions) are held at the nearest end of it, so a length
// that cannot be formed stays above any buffer, or at 8 and below.
void lblchk(Word& LEN, Word& NWDS, Word& NPACK, const Word* IBUF);

// The unit whose label lblchk checks, for the file its refusal names: set
// by fbuffin before each check; 0 (no file named) for other callers.
extern Word lblchk_unit;

// Called once, when set, by lblchk before its refusal ends the run: the
// caller's words about the pairs it has handled so far (a line its own
// ending would print, pairs still buffered for its output), which the
// refusal would otherwise lose.
extern void (*lblchk_before_refusal)();

// A copy's data record may stay in the form its file holds it in, from the
// reader to the writer: no reversal that the writer would undo. held: the
// reader left the data words as in the file, whose words were in the other
// byte order than the host's when file_swapped.
//
// share_with, set by the caller: the unit the pair is written to. When
// both files are in one byte order on one file system that moves data
// inside the kernel (unit_moves_in_kernel: XFS or btrfs share the blocks,
// tmpfs copies them once), a large data record is not read at all
// (unread, from, span: where its data lie), and the writer has the kernel
// move it.
//
// pass_data, set by a caller that uses no data word (a lister): a large
// data record is passed unread whatever the unit it would go to, so that
// its size costs no memory.
struct FileFormData {
  Word share_with = 0;
  bool pass_data = false;
  bool held = false;
  bool file_swapped = false;
  bool unread = false;
  Word from = 0;
  RecordSpan span;
};

// Reads the next pair from unit |IU| into IBUF (|IMAX| words, label
// included). The signs of IU and IMAX choose the mode (label and data; label
// with the data record skipped; label only; data only for the label already
// in IBUF). K: -1 or -2 delivered, 0 clean end of file, 1 data record cut to
// fit (warning printed), 2 read failure (warning printed). LEN: the words
// filled, label included. IU = 0 ends the run through xit("FBUFFIN", -1).
// IBUF must hold the 8 label words whatever IMAX says. RAW, for a caller
// that only passes the data on to fbufout: the data words may be left in
// file form (RAW->held says whether they were); the label is always in
// memory form.
void fbuffin(const Word& IU, Word* IBUF, const Word& IMAX, Word& K, Word& LEN,
             FileFormData* RAW = nullptr);

// A copy's pair runs: copies from unit IU to unit NF the pairs that lie
// whole in IU's read-ahead (and, when the two byte orders differ, fit the
// room of NF's buffer), with NAME (memory form) as label word 3, for as
// long as each is a pair that fbuffin (with a buffer of IMAX words and
// FileFormData) would deliver whole without a word printed and fbufout
// would put in the buffer: the same bytes in both files, the same counts
// and marks (one group a pair). In one byte order the name words are put
// in IU's read-ahead and NF writes the pairs from there. Returns the pairs
// copied, at most a few thousand; 0 when the next pair is for fbuffin and
// fbufout; -1 when a write to NF failed (kept by NF, as a failed fbufout
// leaves it). Stops after the pair in hand once a stop signal has come.
Word copy_pair_runs(Word IU, Word NF, Word NAME, Word IMAX);

// One record of unit NF into IBUF[0..LENGTH-1] (passed unstored for LENGTH
// of 0 or less). OK true on success; at end of file LENGTH becomes 0, after
// an error it keeps its value and the error, with the file, the record
// number and the byte offset, is named on standard error (unit_report_read).
// REVERSED: every stored word is byte-reversed as it is copied in (the
// unit layer's reversed transfer).
void rdbuf(const Word& NF, Word* IBUF, Word& LENGTH, Word& OK,
           bool REVERSED = false);

// What rdbuf adds to the error line of a failed read, when its caller knows
// more than the unit layer: empty but for the one read fbuffin makes of a
// data record its label made suspect.
extern std::string rdbuf_hint;

// What rdbuf adds when the record holds exactly half the words asked for:
// the likeliest cause in the caller's terms (4-byte label words, float32
// data). Set by fbuffin around its reads; a literal, or empty.
extern std::string_view rdbuf_half_hint;

// Passes one record of unit NF. OK and the error line as for rdbuf; at end
// of file LENGTH becomes 0, otherwise it is left alone.
void rdskip(const Word& NF, Word& LENGTH, Word& OK);

// Writes the pair in IBUF[0..IMAX-1] to unit NF: the label record, then the
// data record of IMAX - 8 words (none at all when IMAX is 0 or less). K: -2
// written, 2 a write failed. IBUF holds what it held on entry when the call
// returns, whether the writes failed or not. RAW: what fbuffin said of the
// data words it left in file form; they go out in NF's form without
// touching IBUF.
void fbufout(const Word& NF, Word* IBUF, const Word& IMAX, Word& K,
             const FileFormData* RAW = nullptr);

// Writes IBUF[0..LENGTH-1] as one record of unit NF (empty for LENGTH of 0
// or less). OK true when the write succeeded; a failure prints nothing.
// REVERSED: every word goes out byte-reversed; IBUF is not changed.
void wrtbuf(const Word& NF, const Word* IBUF, const Word& LENGTH, Word& OK,
            bool REVERSED = false);

// Data records longer than their labels' length rule needs: the reader keeps
// the words the rule gives and passes the rest, which is no error but loses
// data without a word. A program notes each pair it reads and says once, at
// the end, what was left behind.
struct LongerData {
  Word pairs = 0;                  // pairs like this
  Word first_pair = 0;             // the first of them, counted from 1
  std::uint64_t first_bytes = 0;   // its data bytes on disk
  std::uint64_t first_needed = 0;  // the bytes its label's rule gives
  Word first_kind = 0;             // its label word 1, memory form

  // bytes: the data record's size on disk; words: the data words taken.
  void note(Word pair, std::uint64_t bytes, Word words, Word kind) {
    const std::uint64_t needed =
        words > 0 ? 8 * static_cast<std::uint64_t>(words) : 0;
    if (bytes <= needed) return;
    if (pairs++ == 0) {
      first_pair = pair;
      first_bytes = bytes;
      first_needed = needed;
      first_kind = kind;
    }
  }
};

// "pair 1 of in.big holds 528 bytes of data where its label needs 264; the
// copy keeps the first 264 (1 pair like this)", with the kind hint when
// there is one. what: "the copy" or "the listing shows".
std::string longer_data_text(const LongerData& longer, std::string_view file,
                             std::string_view what);

// When the kind word (memory form) is one of the kinds the length rule
// knows, written some other way (padded with NUL bytes, in lower case,
// byte-reversed): "the kind word reads "SPEC" padded with NUL bytes: kinds
// are blank-padded upper case". Otherwise empty.
std::string kind_word_hint(Word kind);

// What the programs say of a label (memory form) that explains why its
// pair is not what its length rule gives, in the words tavren uses: the
// density's byte order or its reading as a real (density_hint), the
// dimensions' byte order (mixed_order_text), else the kind word's spelling
// (kind_word_hint).
// Empty when none applies.
std::string label_hint(const Word* IBUF);

// Shared by the reader and the writer, whose conversions mirror each other.
//
// Where label word i + 1 sits in the 16-word label buffer JBUF:
// JBUFPT[i][MACHINE - 1], counted from 0.
extern const Word JBUFPT[8][2];
// reverse(words[i], nbytes) for i below n; nothing for n of 0 or less.
void reverse_words(Word* words, Word n, Word nbytes);
// Exchanges the two words of each of the first `pairs` pairs of
// words[0..n-1], never going beyond word n - 1 (for hosts where a float
// fills two integer words).
void exchange_pairs(Word* words, Word n, Word pairs);

}  // namespace tavren

#endif  // TAVREN_RECORDS_RECORDS_H_

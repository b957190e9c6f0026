// Machine words: the word type, truth values, the probes of the host's word
// layout, the shared record machtyp, name words and byte reversal.
#ifndef TAVREN_MACHINE_MACHINE_H_
#define TAVREN_MACHINE_MACHINE_H_

#include <cstdint>
#include <string_view>

namespace tavren {

// Every count, unit number, label word and data word is one 8-byte word.
using Word = std::int64_t;

// Truth values are words: -1 is true, 0 is false. Test them for non-zero,
// never against 1.
inline constexpr Word kTrue = -1;
inline constexpr Word kFalse = 0;
inline constexpr Word truth(bool b) { return b ? kTrue : kFalse; }

// Written by jclpnt at start-up and again, with the same values, by the first
// call of nc4to8; only read everywhere else. Both fields are 0 until then.
struct Machtyp {
  Word MACHINE;  // 1: integer word as wide as a float word (8 bytes); 2: 4
  Word INTSIZE;  // integer words taken by one float word: 1 or 2
};
extern Machtyp machtyp;

// True (-1) on a little-endian host, false (0) otherwise.
Word lendian();

// 1 when the integer word is as wide as an 8-byte float, 2 when narrower.
// IDUMMY is not used.
Word me32o64(const Word& IDUMMY);

// 1 when a float fills one integer word, 2 when it fills two.
// IDUMMY is not used.
Word inteflt(const Word& IDUMMY);

// The name word of the first four characters of CHO4: those characters
// followed by four blanks in memory order. The first call also stores
// machtyp. A shorter CHO4 is taken as padded with blanks.
Word nc4to8(std::string_view CHO4);

// The plain stop of a routine called outside its contract, for the
// routines of this layer, which lies below every other: the message alone
// on standard error, every unit closed, exit status 1. The termination
// layer installs that door (set_machine_stop); until it does, the message
// is written and the process ends at once.
[[noreturn]] void machine_stop(std::string_view message);
void set_machine_stop(void (*stop)(std::string_view message));

// Reverses the bytes of IX: all eight for NBYTES 8; for NBYTES 4 the low
// four, leaving the high half 0. Any other NBYTES ends the run through the
// plain stop.
void reverse(Word& IX, const Word& NBYTES);

}  // namespace tavren

#endif  // TAVREN_MACHINE_MACHINE_H_

// The relabel program: copies unit 1 to unit 2 with the card's name in label
// word 3 of every pair.
#ifndef TAVREN_DRIVER_DRIVER_H_
#define TAVREN_DRIVER_DRIVER_H_

#include "machine/machine.h"
#include "records/records.h"

namespace tavren {

// The record buffer, owned and written by the driver: words 0-7 the label,
// the data record from word 8; ibuf_words() words, allocated at start-up.
struct Icom {
  Word* IBUF = nullptr;
};
extern Icom icom;

// The main routine. Never returns: every path ends in xit.
[[noreturn]] void tavren();

}  // namespace tavren

#endif  // TAVREN_DRIVER_DRIVER_H_

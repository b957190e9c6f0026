// The label lister: one printed line per record pair of a packed-record
// file, read through the same unit layer and record reader as tavren, so the
// same byte-order settings apply and a damaged file is reported the same way.
#ifndef TAVREN_LISTER_LISTER_H_
#define TAVREN_LISTER_LISTER_H_

namespace tavren {

// The listing program. Arguments: FILE, then optionally the unit number to
// read it through (1 to 99, not 5 or 6; 1 when absent). Prints a heading, a
// line per pair and a count line on unit 6, then ends through
// xit("PKLABELS", 0), or with code -3 when the reader met a damaged pair. A
// missing or unreadable FILE ends the run inside the unit layer; a wrong
// command line ends it through the plain stop. Never returns.
[[noreturn]] void pklabels();

}  // namespace tavren

#endif  // TAVREN_LISTER_LISTER_H_

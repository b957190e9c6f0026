/*
 * Reads one record through the unit layer and reports a failure with the hints callers set
 * beforehand.
 */
#include <string>

#include "records/records.h"
#include "unitio/unitio.h"

namespace tavren {

std::string rdbuf_hint;
std::string_view rdbuf_half_hint;

void rdbuf(const Word& NF, Word* IBUF, Word& LENGTH, Word& OK, bool REVERSED) {
  OK = kFalse;
  const Outcome got = unit_read_record(NF, IBUF, LENGTH, REVERSED);
  if (got == Outcome::done) {
    OK = kTrue;
  } else if (got == Outcome::end_of_file) {
    // OK is false for errors too, so callers request a positive count and test for this 0.
    LENGTH = 0;
  } else {
    unit_report_read(NF, rdbuf_hint, rdbuf_half_hint);
  }
}

}  // namespace tavren

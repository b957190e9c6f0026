#include "records/records.h"
#include "unitio/unitio.h"

namespace tavren {

void rdskip(const Word& NF, Word& LENGTH, Word& OK) {
  OK = kFalse;
  // A count of 0 stores nothing; the word only gives the call a valid
  // address.
  Word unused = 0;
  const Outcome got = unit_read_record(NF, &unused, 0);
  if (got == Outcome::done) {
    OK = kTrue;
  } else if (got == Outcome::end_of_file) {
    LENGTH = 0;
  } else {
    unit_report_read(NF);
  }
}

}  // namespace tavren

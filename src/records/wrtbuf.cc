/*
 * Reduces the unit layer's write status to OK, true only for status 0.
 */
#include "records/records.h"
#include "unitio/unitio.h"

namespace tavren {

void wrtbuf(const Word& NF, const Word* IBUF, const Word& LENGTH, Word& OK,
            bool REVERSED) {
  OK = kFalse;
  if (unit_write_record(NF, IBUF, LENGTH, REVERSED) == 0) OK = kTrue;
}

}  // namespace tavren

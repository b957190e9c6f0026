/*
 * Explains a label by its density, else by mixed byte order, else by its kind word.
 */
#include <string>

#include "records/pair_format.h"
#include "records/records.h"

namespace tavren {

std::string label_hint(const Word* IBUF) {
  // A refused density ends the search, even when its hint is empty.
  if (!pair_format::density_allowed(IBUF[7])) {
    return pair_format::density_hint(IBUF[7]);
  }
  if (std::string mixed = mixed_order_text(IBUF); !mixed.empty()) {
    return mixed;
  }
  return kind_word_hint(IBUF[0]);
}

}  // namespace tavren

/*
 * Keeps one process-wide list of unit numbers: unit_discard_created adds a number unless
 * discard_wanted already finds it, and nothing here takes one off again.
 */
#include <algorithm>
#include <vector>

#include "unitio/unit_table.h"

namespace tavren {

namespace {

std::vector<Word>& wanted() {
  static std::vector<Word> units;
  return units;
}

}  // namespace

void unit_discard_created(Word unit) {
  if (!unitio_detail::discard_wanted(unit)) wanted().push_back(unit);
}

namespace unitio_detail {

bool discard_wanted(Word unit) {
  const auto& units = wanted();
  return std::find(units.begin(), units.end(), unit) != units.end();
}

}  // namespace unitio_detail
}  // namespace tavren

/*
 * Compares two byte strings and, when they differ, reports sizes and an offset instead of the
 * contents.
 */
#include "support/same_bytes.h"

#include <algorithm>

namespace tavren::testing {

::testing::AssertionResult same_bytes(const std::string& got,
                                      const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The four-iterator form stops at the shorter end: "abc" against "abcd" gives 3.
  const auto at =
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
      got.begin();
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size()
         << "; first difference at byte " << at;
}

}  // namespace tavren::testing

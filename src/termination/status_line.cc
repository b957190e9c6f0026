/*
 * Formats xit's fixed-width status line and maps its code to an exit status.
 */
#include <cstddef>
#include <cstring>

#include "machine/exit_status.h"
#include "termination/termination.h"
#include "unitio/fields.h"

namespace tavren {

StatusLine status_line(std::string_view NAME, Word N) {
  const char* fill = N >= 0 ? "--------" : "********";
  StatusLine line;
  char* p = line.data();
  p[0] = '0';
  for (std::ptrdiff_t group = 0; group < 10; ++group) {
    // Group 0 is columns 2-9; groups 1-9 are columns 25-96.
    char* at = group == 0 ? p + 1 : p + 24 + 8 * (group - 1);
    // Group 9 fills offsets 88 to 95, so the number at 96 follows directly.
    std::memcpy(at, fill, 8);
  }
  std::memcpy(p + 9, "  END  ", 7);
  put_text(p + 16, 8, NAME);
  put_int(p + 96, 8, N);
  return line;
}

int xit_status(Word N) {
  // -101 falls outside and counts as success.
  return (N >= -100 && N <= -1) ? kExitAbort : kExitSuccess;
}

}  // namespace tavren

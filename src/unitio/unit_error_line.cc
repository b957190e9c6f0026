#include <unistd.h>

#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

void unit_error_line(std::string_view text) {
  unitio_detail::flush_standard_output();
  // One write for the whole line, so it cannot be split by other output.
  std::string line(text);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t w =
        sysio->write(STDERR_FILENO, line.data() + done, line.size() - done);
    // Nowhere is left to report a failing standard error.
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace tavren

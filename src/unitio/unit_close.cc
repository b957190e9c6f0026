// Closing units: one, or every one at the end of the run.
#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

int unit_close(Word unit) {
  if (unit < 0) return kErrBadUnit;
  auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected) return 0;
  return u->disconnect();
}

int unit_close_all() {
  int first = 0;
  for (auto& [number, u] : unitio_detail::units()) {
    if (!u.conn.connected) continue;
    // The standard streams stay connected: a late diagnostic still has a
    // place to go.
    const std::string file = u.conn.file;
    const int reported =
        u.failures.write_error_reported ? u.failures.write_error : 0;
    const bool discard = u.conn.discard_if_empty;
    const unsigned long long dev = u.conn.dev;
    const unsigned long long ino = u.conn.ino;
    const int err =
        u.conn.standard ? unitio_detail::finish_standard(u) : u.disconnect();
    // Only the file this run made, and only while nothing was put in it.
    struct stat st;
    if (discard && sysio->stat(file.c_str(), &st) == 0 && st.st_size == 0 &&
        static_cast<unsigned long long>(st.st_dev) == dev &&
        static_cast<unsigned long long>(st.st_ino) == ino) {
      sysio->unlink(file.c_str());
    }
    if (err == 0) continue;
    if (first == 0) first = err;
    if (err == reported) continue;
    std::string line(unitio_detail::program_name());
    line += ": close failed on unit " + std::to_string(number) + " (" + file +
            "): ";
    line += unit_error_text(err);
    unit_error_line(line);
  }
  return first;
}

}  // namespace tavren

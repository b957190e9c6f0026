#include <unistd.h>

#include "unitio/unit_table.h"

namespace tavren {

int unit_write_line(Word unit, std::string_view text) {
  int err = 0;
  auto* u = unitio_detail::unit_for_io(unit, Form::formatted, true, err);
  if (!u) return err;
  const bool to_stderr = u->conn.standard && u->conn.fd == STDERR_FILENO;
  if (to_stderr) unitio_detail::flush_standard_output();
  if ((err = u->prepare_write()) != 0) return err;
  if (u->due.newline_due) {
    // The appended file's last line lacked its newline; ours must not be
    // glued onto it.
    if ((err = u->write_bytes("\n", 1, false)) != 0) {
      return err;
    }
    u->due.newline_due = false;
  }
  if ((err = u->write_bytes(text.data(), text.size(), false)) != 0) {
    return err;
  }
  if ((err = u->write_bytes("\n", 1, false)) != 0) return err;
  // Standard error, a terminal or a pipe takes each line as it comes: it
  // must keep its place among the lines of standard output, and a run that
  // is stopped must still show how far it got.
  if (to_stderr || u->conn.line_flush) err = u->flush();
  return err;
}

}  // namespace tavren

#include "termination/termination.h"
#include "unitio/fields.h"
#include "unitio/stop_signal.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// The machine layer's routines stop through the plain stop; every program
// ends through xit, so this file is always linked and installs it.
const bool plain_stop_installed = (set_machine_stop(plain_stop), true);

}  // namespace

void xit(std::string_view NAME, const Word& N) {
  const StatusLine line = status_line(NAME, N);
  print_line(std::string_view(line.data(), line.size()));
  const int status = xit_status(N);
  // A run stopped by a signal ends by that signal, not by an abort.
  if (status != 0 && stop_signal == 0) {
    // unit_error_line flushes unit 6 first: the status line stays ahead.
    unit_error_line("abort: the program requested an abnormal end");
  }
  end_run(status);
}

}  // namespace tavren

#include <signal.h>

#include <cstring>

#include "termination/termination.h"
#include "unitio/sysio.h"

namespace tavren {

namespace {

void on_stop(int sig) {
  // A second signal means "now": the default action, at once.
  if (stop_signal != 0) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  stop_signal = sig;
}

}  // namespace

void catch_stop_signals() {
  // A reader that went away is a failed write (EPIPE), and a file past the
  // size limit is one too (EFBIG): both are reported and the output left
  // whole, instead of the process dying with its buffers unwritten.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a read blocked on a pipe must return, so the run can
  // stop. The I/O seam retries every other interruption.
  sa.sa_flags = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace tavren

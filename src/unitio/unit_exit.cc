#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "machine/exit_status.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

void (*exit_hook)() = nullptr;

}  // namespace

void unit_set_exit_hook(void (*hook)()) { exit_hook = hook; }

void unit_exit(int status) {
  if (void (*hook)() = exit_hook) {
    exit_hook = nullptr;
    hook();
  }
  // unit_close_all has named each unit that failed on standard error.
  const bool lost = unit_close_all() != 0 || unitio_detail::lost_output;
  if (lost && status == kExitSuccess) {
    status = kExitUnitFailure;
  }
  if (const int sig = stop_signal; sig != 0) {
    // Everything is written and closed; the shell or the batch system
    // should still see that the run was stopped, and by what.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }
  std::exit(status);
}

}  // namespace tavren

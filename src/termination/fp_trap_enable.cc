#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "machine/exit_status.h"
#include "termination/termination.h"

namespace tavren {

namespace {

void write_stderr(const char* text) {
  // Only async-signal-safe calls here; the units are not flushed, because
  // the program's state cannot be trusted after a trap.
  ssize_t ignored = ::write(2, text, std::strlen(text));
  (void)ignored;
}

void on_fpe(int /*sig*/, siginfo_t* info, void* /*ctx*/) {
  const char* what = "floating-point exception";
  switch (info->si_code) {
    case FPE_FLTINV:
      what = "floating-point invalid operation";
      break;
    case FPE_FLTDIV:
    case FPE_INTDIV:
      what = "division by zero";
      break;
    case FPE_FLTOVF:
      what = "floating-point overflow";
      break;
    default:
      break;
  }
  write_stderr("Program received a trap: ");
  write_stderr(what);
  write_stderr("\n");
  ::_exit(kExitTrap);
}

}  // namespace

void fp_trap_enable() {
  // Underflow, denormal operands and inexact results stay untrapped.
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fpe;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

}  // namespace tavren

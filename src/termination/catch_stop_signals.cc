#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "termination/termination.h"
#include "unitio/stop_signal.h"

namespace tavren {

namespace {

// What the second signal says before the process ends: set and cleared by
// the program around work a sudden end would leave half done.
std::atomic<const std::string_view*> second_note{nullptr};
std::string_view note_text;

// Set once the run's ending is decided; the first signal after it.
volatile sig_atomic_t settled = 0;
volatile sig_atomic_t passed_over = 0;

void on_stop(int sig) {
  // A second signal means "now": the default action, at once.
  if (stop_signal != 0 || passed_over != 0) {
    if (const std::string_view* note = second_note.load()) {
      // write(2) is safe here; the text outlives the handler.
      [[maybe_unused]] const ssize_t n = ::write(2, note->data(), note->size());
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  if (settled != 0) {
    passed_over = sig;
    return;
  }
  stop_signal = sig;
}

}  // namespace

void settle_stop_signals() { settled = 1; }

void set_second_signal_note(std::string_view text) {
  second_note.store(nullptr);
  if (text.empty()) return;
  note_text = text;
  second_note.store(&note_text);
}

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

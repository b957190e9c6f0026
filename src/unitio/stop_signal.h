// The stop signal the whole run watches for: every layer that stops at a
// pair's end reads it; the termination layer's handler sets it.
#ifndef TAVREN_UNITIO_STOP_SIGNAL_H_
#define TAVREN_UNITIO_STOP_SIGNAL_H_

#include <signal.h>

namespace tavren {

// Set by the handler of SIGINT, SIGTERM and SIGHUP to the signal caught. A
// call interrupted once it is set is not retried: it fails with EINTR, so a
// read that blocks on a pipe cannot keep the run from stopping. Writes are
// the exception: they finish, so a pipe never ends inside a pair.
extern volatile sig_atomic_t stop_signal;

}  // namespace tavren

#endif  // TAVREN_UNITIO_STOP_SIGNAL_H_

// What the real-use tests of the unit layer share: a system-call table
// with some entries replaced, helper threads that never take a test's
// signals, a watchdog against hangs, the far ends of a FIFO, and small
// builders.
#ifndef TAVREN_TESTS_UNITIO_UNIT_REAL_USE_H_
#define TAVREN_TESTS_UNITIO_UNIT_REAL_USE_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren::testing {

// Installs a copy of the POSIX table with some entries replaced, and puts
// the POSIX table back when it goes.
class ScopedSysIo {
 public:
  explicit ScopedSysIo(const std::function<void(SysIo&)>& change)
      : table_(kPosixSysIo) {
    change(table_);
    sysio = &table_;
  }
  ~ScopedSysIo() { sysio = &kPosixSysIo; }
  ScopedSysIo(const ScopedSysIo&) = delete;
  ScopedSysIo& operator=(const ScopedSysIo&) = delete;

 private:
  SysIo table_;
};

// Starts body on a thread that blocks every signal, so that a test's alarm
// lands on the test's own call and never on a helper.
std::thread quiet_thread(std::function<void()> body);

// Turns a hang into a failure: a scope still open after the timeout ends
// the test binary.
class Watchdog {
 public:
  explicit Watchdog(const char* what, int seconds = 30);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// A writer on the far end of a FIFO: waits for the unit to open it, writes
// the bytes in pieces (so reads come back short), then closes.
std::thread feed_fifo(const std::string& fifo, std::string bytes);

// A reader on the far end of a FIFO: everything until the unit closes it.
std::thread drain_fifo(const std::string& fifo, std::string* out);

// first, first + 1, ... (n words).
std::vector<Word> words_from(Word first, Word n);

// One unit_read_line into a buffer of cap bytes: the line, and got.
std::string read_whole_line(Word unit, std::size_t cap, Outcome& got);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_UNITIO_UNIT_REAL_USE_H_

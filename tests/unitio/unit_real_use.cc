/*
 * Helpers that let one test process play both sides of a blocking call. The FIFO ends and the
 * watchdog run on threads from quiet_thread, and the caller must join the threads it gets back;
 * the watchdog joins its own. Failures on the FIFO threads are reported through ADD_FAILURE.
 */
#include "unit_real_use.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tavren::testing {

std::thread quiet_thread(std::function<void()> body) {
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so blocking here leaves no moment in which the
  // helper could take a signal. The caller's own mask is restored once the thread exists.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread t(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

Watchdog::Watchdog(const char* what, int seconds) {
  thread_ = quiet_thread([this, what, seconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and a scope that ended before this wait began.
    if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds),
                           [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: %s still blocked after %d s\n", what,
                   seconds);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_one();
  thread_.join();
}

std::thread feed_fifo(const std::string& fifo, std::string bytes) {
  return quiet_thread([fifo, bytes = std::move(bytes)] {
    // Blocks until the FIFO has a reader.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "feeder open: " << std::strerror(errno);
      return;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(3000, bytes.size() - off);
      const ssize_t w = ::write(fd, bytes.data() + off, piece);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ADD_FAILURE() << "feeder write: " << std::strerror(errno);
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    ::close(fd);
  });
}

// out is filled from the thread, so it must outlive the thread and be read only after the join.
std::thread drain_fifo(const std::string& fifo, std::string* out) {
  return quiet_thread([fifo, out] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "drain open: " << std::strerror(errno);
      return;
    }
    char buf[4096];
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out->append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
  });
}

std::vector<Word> words_from(Word first, Word n) {
  std::vector<Word> w;
  for (Word i = 0; i < n; ++i) w.push_back(first + i);
  return w;
}

std::string read_whole_line(Word unit, std::size_t cap, Outcome& got) {
  std::string buf(cap, '\0');
  std::size_t len = 0;
  got = unit_read_line(unit, buf.data(), cap, len);
  // Cuts the buffer from cap down to the length the unit reported.
  buf.resize(len);
  return buf;
}

}  // namespace tavren::testing

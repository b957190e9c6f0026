/*
 * Draws one self-overwriting status line on standard error while a unit is read. The constructor
 * decides once whether to show anything; after that pair_done reaches update only at intervals,
 * and update limits itself again by time. Position comes from the unit table at each refresh, and
 * clear erases the line if one was drawn.
 */
#include "unitio/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

// The monotonic clock keeps a change of the system time out of the rate.
std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void put(const char* text, std::size_t n) {
  // Nowhere is left to report a failing terminal.
  if (sysio->write(STDERR_FILENO, text, n) < 0) return;
}

}  // namespace

// Each early return leaves on_ false, which makes pair_done do nothing for the object's whole
// life.
Progress::Progress(Word unit, bool listing) : unit_(unit) {
  const auto* u = unitio_detail::find_unit(unit);
  if (!u || !u->conn.connected || !u->conn.regular || u->conn.fd < 0) return;
  if (sysio->isatty(STDERR_FILENO) != 1) return;
  if (listing && sysio->isatty(STDOUT_FILENO) == 1) return;
  struct stat st;
  if (sysio->fstat(u->conn.fd, &st) != 0) return;
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (size_ < kMinBytes) return;
  on_ = true;
  start_ns_ = last_ns_ = now_ns();
}

void Progress::update(Word pairs) {
  const std::int64_t now = now_ns();
  // A few refreshes a second are enough for an eye.
  if (now - last_ns_ < 250000000) return;
  last_ns_ = now;
  const auto* u = unitio_detail::find_unit(unit_);
  if (!u || !u->conn.connected) return;
  const double done = static_cast<double>(u->position());
  const double seconds = static_cast<double>(now - start_ns_) / 1e9;
  // With 512 of 1024 MiB done after 2 s, rate is 256 MiB/s and left is 2 s.
  const double rate = seconds > 0 ? done / seconds : 0;
  const double left = rate > 0 ? (static_cast<double>(size_) - done) / rate : 0;
  char line[160];
  const int n = std::snprintf(
      line, sizeof line,
      "\r%.1f of %.1f MiB, %lld pairs, %.0f MiB/s, %.0f s left   ",
      done / 1048576.0, static_cast<double>(size_) / 1048576.0,
      static_cast<long long>(pairs), rate / 1048576.0, left > 0 ? left : 0);
  if (n <= 0) return;
  unitio_detail::flush_standard_output();
  // snprintf returns the length it wanted, so a cut line is sent as the 159 characters that fit.
  put(line, static_cast<std::size_t>(n) < sizeof line
                ? static_cast<std::size_t>(n)
                : sizeof line - 1);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  // Back to the start of the line and erase it.
  put("\r\033[K", 4);
  shown_ = false;
}

}  // namespace tavren

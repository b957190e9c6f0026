// A system-call table for tests that forwards to the POSIX one and fails on
// cue: the Nth read or write, every write to one descriptor, a short read
// or write. readv counts and fails as a read, writev as a write. It also
// counts the calls, so a test can see how often the unit layer went to the
// system. Installing one is scoped: the destructor puts kPosixSysIo back.
#ifndef TAVREN_TESTS_SUPPORT_FAULT_IO_H_
#define TAVREN_TESTS_SUPPORT_FAULT_IO_H_

#include <cerrno>
#include <cstddef>
#include <vector>

namespace tavren::testing {

struct FaultPlan {
  int error = EIO;  // the errno of a failing call, e.g. ENOSPC
  // Counted from the installation, 1 for the first call; 0 means never.
  long fail_read = 0;
  long fail_write = 0;
  int fail_writes_to_fd = -1;  // every write to this descriptor fails
  // The Nth write writes only short_bytes of what it is given (at least 1).
  long short_write = 0;
  std::size_t short_bytes = 1;
  // Caps on every read and write (0: none), as a pipe or a slow device
  // would return them.
  std::size_t max_read = 0;
  std::size_t max_write = 0;
};

struct FaultCounts {
  long opens = 0;
  long reads = 0;
  long writes = 0;
  long lseeks = 0;
  long ftruncates = 0;
  long closes = 0;
  // The file offset after every write that took bytes (seekable files).
  std::vector<long long> write_ends;
};

class ScopedFaultIo {
 public:
  explicit ScopedFaultIo(const FaultPlan& plan = {});
  ~ScopedFaultIo();
  ScopedFaultIo(const ScopedFaultIo&) = delete;
  ScopedFaultIo& operator=(const ScopedFaultIo&) = delete;

  // Replaces the plan; the counts go on.
  void set_plan(const FaultPlan& plan);
  FaultCounts counts() const;
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_FAULT_IO_H_

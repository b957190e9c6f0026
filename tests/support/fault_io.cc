/*
 * Counts system calls and makes planned reads and writes fail or come back short, while the rest
 * go on to kPosixSysIo. Constructing a ScopedFaultIo stores the plan, zeroes the counts and points
 * sysio at the fault table, whose wrappers consult that state. Plan and counts are shared by the
 * whole process, so instances must not overlap: the first destructor to run restores the POSIX
 * table for all.
 */
#include "support/fault_io.h"

#include <algorithm>
#include <vector>

#include "unitio/sysio.h"

namespace tavren::testing {

namespace {

// The table's functions are plain pointers, so the plan lives here.
FaultPlan plan;
FaultCounts call_counts;

int fault_open(const char* path, int flags, mode_t mode) {
  ++call_counts.opens;
  return kPosixSysIo.open(path, flags, mode);
}

ssize_t fault_read(int fd, void* buf, size_t n) {
  const long call = ++call_counts.reads;
  // The count is raised first, so calls number from 1 and a plan of 0 matches none. A planned
  // failure returns before the system call, leaving the file offset alone.
  if (call == plan.fail_read) {
    errno = plan.error;
    return -1;
  }
  if (plan.max_read > 0) n = std::min(n, plan.max_read);
  return kPosixSysIo.read(fd, buf, n);
}

// Where a write that took bytes left the file offset.
ssize_t note_end(int fd, ssize_t written) {
  if (written > 0) {
    // Asked of the POSIX table directly, so this probe does not raise the lseeks count. A pipe
    // answers -1 and records nothing.
    const off_t end = kPosixSysIo.lseek(fd, 0, SEEK_CUR);
    if (end >= 0) call_counts.write_ends.push_back(end);
  }
  return written;
}

ssize_t fault_write(int fd, const void* buf, size_t n) {
  const long call = ++call_counts.writes;
  if (call == plan.fail_write || fd == plan.fail_writes_to_fd) {
    errno = plan.error;
    return -1;
  }
  if (call == plan.short_write && n > 1) {
    // Of 10 bytes, short_bytes 4 writes 4, 50 writes 9 and 0 writes 1: short, yet with progress.
    n = std::max<size_t>(1, std::min(n - 1, plan.short_bytes));
  }
  if (plan.max_write > 0) n = std::min(n, plan.max_write);
  return note_end(fd, kPosixSysIo.write(fd, buf, n));
}

// The first limit bytes of an I/O vector, as a short read or write of it
// would take them.
std::vector<iovec> first_bytes(const iovec* iov, int count, size_t limit) {
  std::vector<iovec> out;
  for (int i = 0; i < count && limit > 0; ++i) {
    const size_t len = std::min(iov[i].iov_len, limit);
    // Lengths 5 and 5 with limit 7 give entries of 5 and 2. The buffers are the caller's own; only
    // the lengths are copied and cut.
    out.push_back({iov[i].iov_base, len});
    limit -= len;
  }
  return out;
}

size_t total_bytes(const iovec* iov, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return n;
}

// Scatter and gather calls count and fail with the plain ones: the Nth read
// may be a read or a readv, and caps apply to the whole vector.
ssize_t fault_readv(int fd, const iovec* iov, int count) {
  const long call = ++call_counts.reads;
  if (call == plan.fail_read) {
    errno = plan.error;
    return -1;
  }
  size_t n = total_bytes(iov, count);
  if (plan.max_read > 0) n = std::min(n, plan.max_read);
  const std::vector<iovec> v = first_bytes(iov, count, n);
  return kPosixSysIo.readv(fd, v.data(), static_cast<int>(v.size()));
}

ssize_t fault_writev(int fd, const iovec* iov, int count) {
  const long call = ++call_counts.writes;
  if (call == plan.fail_write || fd == plan.fail_writes_to_fd) {
    errno = plan.error;
    return -1;
  }
  size_t n = total_bytes(iov, count);
  if (call == plan.short_write && n > 1) {
    n = std::max<size_t>(1, std::min(n - 1, plan.short_bytes));
  }
  if (plan.max_write > 0) n = std::min(n, plan.max_write);
  const std::vector<iovec> v = first_bytes(iov, count, n);
  return note_end(fd,
                  kPosixSysIo.writev(fd, v.data(), static_cast<int>(v.size())));
}

off_t fault_lseek(int fd, off_t offset, int whence) {
  ++call_counts.lseeks;
  return kPosixSysIo.lseek(fd, offset, whence);
}

int fault_close(int fd) {
  ++call_counts.closes;
  return kPosixSysIo.close(fd);
}

int fault_ftruncate(int fd, off_t length) {
  ++call_counts.ftruncates;
  return kPosixSysIo.ftruncate(fd, length);
}

// Entries go by position and must follow the member order of SysIo. Those taken from kPosixSysIo,
// pread and pwrite among them, are neither counted nor made to fail.
const SysIo kFaultSysIo = {
    fault_open,
    fault_read,
    fault_write,
    fault_lseek,
    fault_close,
    kPosixSysIo.fstat,
    kPosixSysIo.stat,
    fault_ftruncate,
    kPosixSysIo.rename,
    kPosixSysIo.unlink,
    fault_readv,
    fault_writev,
    kPosixSysIo.fsync,
    kPosixSysIo.fchmod,
    kPosixSysIo.lstat,
    kPosixSysIo.flock,
    kPosixSysIo.isatty,
    kPosixSysIo.pread,
    kPosixSysIo.copy_file_range,
    kPosixSysIo.fstatfs,
    kPosixSysIo.pwrite,
    kPosixSysIo.linkat,
    kPosixSysIo.fchown,
    kPosixSysIo.mmap,
    kPosixSysIo.munmap,
    kPosixSysIo.futimens,
};

}  // namespace

ScopedFaultIo::ScopedFaultIo(const FaultPlan& p) {
  plan = p;
  call_counts = {};
  sysio = &kFaultSysIo;
}

ScopedFaultIo::~ScopedFaultIo() {
  sysio = &kPosixSysIo;
  plan = {};
}

// Call numbers still run from the installation: after three writes, fail_write = 4 hits the next
// one.
void ScopedFaultIo::set_plan(const FaultPlan& p) { plan = p; }

FaultCounts ScopedFaultIo::counts() const { return call_counts; }

}  // namespace tavren::testing

#include "unitio/sysio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavren {

namespace {

// The one place that retries an interrupted call. close is never retried:
// on Linux the descriptor is gone even when close reports EINTR, and a
// retry could close a descriptor opened meanwhile.
template <typename F>
auto retry(F f) {
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR || stop_signal != 0) return r;
  }
}

int posix_open(const char* path, int flags, mode_t mode) {
  return retry([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}
ssize_t posix_read(int fd, void* buf, size_t n) {
  return retry([&] { return ::read(fd, buf, n); });
}
// A write is retried even after a stop was asked: what goes out is the
// rest of a pair already begun (the copy stops between pairs), and a pipe
// or FIFO cannot be cut back, so giving up would leave the stream ending
// inside a pair. A second signal still ends the run at once.
template <typename F>
auto retry_write(F f) {
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}

ssize_t posix_write(int fd, const void* buf, size_t n) {
  return retry_write([&] { return ::write(fd, buf, n); });
}
off_t posix_lseek(int fd, off_t offset, int whence) {
  return retry([&] { return ::lseek(fd, offset, whence); });
}
int posix_close(int fd) { return ::close(fd); }
int posix_fstat(int fd, struct stat* st) {
  return retry([&] { return ::fstat(fd, st); });
}
int posix_stat(const char* path, struct stat* st) {
  return retry([&] { return ::stat(path, st); });
}
int posix_ftruncate(int fd, off_t length) {
  return retry([&] { return ::ftruncate(fd, length); });
}
int posix_rename(const char* from, const char* to) {
  return retry([&] { return ::rename(from, to); });
}
int posix_unlink(const char* path) {
  return retry([&] { return ::unlink(path); });
}
ssize_t posix_readv(int fd, const struct iovec* iov, int count) {
  return retry([&] { return ::readv(fd, iov, count); });
}
ssize_t posix_writev(int fd, const struct iovec* iov, int count) {
  return retry_write([&] { return ::writev(fd, iov, count); });
}

int posix_fsync(int fd) {
  return retry([&] { return ::fsync(fd); });
}
int posix_fchmod(int fd, mode_t mode) {
  return retry([&] { return ::fchmod(fd, mode); });
}
int posix_lstat(const char* path, struct stat* st) {
  return retry([&] { return ::lstat(path, st); });
}

ssize_t posix_pread(int fd, void* buf, size_t n, off_t offset) {
  return retry([&] { return ::pread(fd, buf, n, offset); });
}
ssize_t posix_copy_file_range(int in, off_t* in_off, int out, off_t* out_off,
                              size_t n, unsigned flags) {
  return retry(
      [&] { return ::copy_file_range(in, in_off, out, out_off, n, flags); });
}
int posix_fstatfs(int fd, struct statfs* st) {
  return retry([&] { return ::fstatfs(fd, st); });
}
ssize_t posix_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return retry([&] { return ::pwrite(fd, buf, n, offset); });
}

int posix_linkat(int from_dir, const char* from, int to_dir, const char* to,
                 int flags) {
  return retry([&] { return ::linkat(from_dir, from, to_dir, to, flags); });
}
int posix_fchown(int fd, uid_t owner, gid_t group) {
  return retry([&] { return ::fchown(fd, owner, group); });
}

int posix_flock(int fd, int operation) {
  return retry([&] { return ::flock(fd, operation); });
}

}  // namespace

volatile sig_atomic_t stop_signal = 0;

const SysIo kPosixSysIo = {
    posix_open,
    posix_read,
    posix_write,
    posix_lseek,
    posix_close,
    posix_fstat,
    posix_stat,
    posix_ftruncate,
    posix_rename,
    posix_unlink,
    posix_readv,
    posix_writev,
    posix_fsync,
    posix_fchmod,
    posix_lstat,
    posix_flock,
    ::isatty,
    posix_pread,
    posix_copy_file_range,
    posix_fstatfs,
    posix_pwrite,
    posix_linkat,
    posix_fchown,
    ::mmap,
    ::munmap,
    ::futimens,
};

const SysIo* sysio = &kPosixSysIo;

}  // namespace tavren

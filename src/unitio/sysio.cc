#include "unitio/sysio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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
    if (r != -1 || errno != EINTR) return r;
  }
}

int posix_open(const char* path, int flags, mode_t mode) {
  return retry([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}
ssize_t posix_read(int fd, void* buf, size_t n) {
  return retry([&] { return ::read(fd, buf, n); });
}
ssize_t posix_write(int fd, const void* buf, size_t n) {
  return retry([&] { return ::write(fd, buf, n); });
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
  return retry([&] { return ::writev(fd, iov, count); });
}

}  // namespace

const SysIo kPosixSysIo = {
    posix_open,   posix_read,   posix_write, posix_lseek,
    posix_close,  posix_fstat,  posix_stat,  posix_ftruncate,
    posix_rename, posix_unlink, posix_readv, posix_writev,
};

const SysIo* sysio = &kPosixSysIo;

}  // namespace tavren

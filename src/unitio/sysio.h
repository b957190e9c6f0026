// The seam between the unit layer and the operating system. The unit layer
// makes no system call itself: it goes through the table that sysio points
// to. The default table wraps POSIX and retries EINTR (never on close).
// Tests install a table that forwards to the default and fails on cue.
#ifndef TAVREN_UNITIO_SYSIO_H_
#define TAVREN_UNITIO_SYSIO_H_

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>

// The default table's retries stop once a stop signal has come.
#include "unitio/stop_signal.h"

namespace tavren {

struct SysIo {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // Scatter and gather: a large record moves between the file and the
  // caller's words in the same call as the unit buffer's bytes.
  ssize_t (*readv)(int fd, const struct iovec* iov, int count);
  ssize_t (*writev)(int fd, const struct iovec* iov, int count);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*lstat)(const char* path, struct stat* st);
  // flock; unit_lock waits for a lock another process holds, polling with
  // LOCK_NB.
  int (*flock)(int fd, int operation);
  int (*isatty)(int fd);
  // Reads and writes at an offset without moving the descriptor's (writes:
  // pkrename's name words); copies between two files inside the kernel (a
  // copy-on-write file system shares the blocks); the file system's type.
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
  ssize_t (*copy_file_range)(int in, off_t* in_off, int out, off_t* out_off,
                             size_t n, unsigned flags);
  int (*fstatfs)(int fd, struct statfs* st);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t offset);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to,
                int flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  // pkrename stores its name words through a shared mapping of the file.
  void* (*mmap)(void* addr, size_t n, int prot, int flags, int fd,
                off_t offset);
  int (*munmap)(void* addr, size_t n);
  // A file's times set (stores through a mapping leave them alone on some
  // file systems).
  int (*futimens)(int fd, const struct timespec times[2]);
};

// The POSIX table.
extern const SysIo kPosixSysIo;

// The table in use; kPosixSysIo unless a test installed another. A test
// that installs one restores kPosixSysIo when it ends.
extern const SysIo* sysio;

}  // namespace tavren

#endif  // TAVREN_UNITIO_SYSIO_H_

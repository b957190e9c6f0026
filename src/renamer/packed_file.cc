#include "renamer/packed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren::pkrename_detail {

namespace {

const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A page of a shared mapping that the file no longer holds (cut under it)
// or cannot give (no space for a page a store needs) raises SIGBUS at its
// first touch. The handler puts a private page of zeros there and notes
// it, and the touch goes on: a read sees zeros, a store lands nowhere, and
// the code that touched the page looks at the note before it trusts what
// it read or counts what it stored. So no fault leaves a walk or a batch
// of stores midway, and nothing is jumped over. The windows it may patch
// are the two of the file open; any other SIGBUS is not ours.
std::atomic<std::uintptr_t> guard_from[2];
std::atomic<std::uintptr_t> guard_to[2];
volatile std::sig_atomic_t faulted = 0;

void on_fault(int sig, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (int i = 0; i < 2; ++i) {
    if (at < guard_from[i].load() || at >= guard_to[i].load()) continue;
    // mmap is a bare system call, safe here.
    void* page = static_cast<char*>(info->si_addr) - at % kPage;
    if (::mmap(page, kPage, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      faulted = 1;
      return;
    }
  }
  // Not one of ours: the default action, as if no handler were there.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Whether a fault was patched since the file was opened, once the touches
// before it in this thread are done.
bool fault_seen() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return faulted != 0;
}

// tmpfs maps a page writable at a read fault already, and a read fault
// maps the pages around it too; a write fault takes a page at a time.
constexpr long kTmpfs = 0x01021994;

}  // namespace

PackedFile::~PackedFile() {
  unmap();
  if (guarded_) ::sigaction(SIGBUS, &before_, nullptr);
  if (fd_ >= 0) ::close(fd_);
}

std::string PackedFile::open(const std::string& path, bool writable) {
  // Anything but a regular file is refused before it is opened: opening
  // a FIFO, even to refuse it, would release a writer waiting on it.
  struct stat before;
  if (sysio->stat(path.c_str(), &before) != 0) return std::strerror(errno);
  if (S_ISDIR(before.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(before.st_mode)) return "not a regular file";
  // O_NONBLOCK: should it have become a FIFO meanwhile, it is still
  // refused below rather than waited for.
  fd_ = sysio->open(path.c_str(),
                    (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd_ < 0) return std::strerror(errno);
  struct stat st;
  if (sysio->fstat(fd_, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // Two runs on one file take their turns.
  if (const int err = unit_lock(fd_, unit_lock_wait_ms())) {
    return err == EWOULDBLOCK ? "locked by another process"
                              : std::strerror(err);
  }
  // The size after the lock: another run may have been writing.
  if (sysio->fstat(fd_, &st) != 0) return std::strerror(errno);
  size_ = static_cast<std::size_t>(st.st_size);
  struct statfs fs;
  memory_fs_ =
      sysio->fstatfs(fd_, &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfs;
  faulted = 0;
  return "";
}

bool PackedFile::ended_early() const {
  return ended_early_ || fault_seen() || shrunk();
}

bool PackedFile::same_size() const {
  struct stat st;
  return sysio->fstat(fd_, &st) == 0 &&
         static_cast<std::size_t>(st.st_size) == size_;
}

const unsigned char* PackedFile::read(std::size_t off, std::size_t n) {
  errno = EIO;
  if (off >= size_ || size_ - off < n) return nullptr;
  if (n > kLabelArea) {
    errno = EINVAL;
    return nullptr;
  }
  std::size_t want = kLabelArea;
  if (want > size_ - off) want = size_ - off;
  buf_off_ = off;
  buf_len_ = 0;
  while (buf_len_ < want) {
    const ssize_t got = sysio->pread(fd_, buf_ + buf_len_, want - buf_len_,
                                     static_cast<off_t>(off + buf_len_));
    if (got == 0) {  // cut shorter than its size meanwhile
      ended_early_ = true;
      errno = EIO;
    }
    if (got <= 0) break;
    buf_len_ += static_cast<std::size_t>(got);
  }
  if (buf_len_ < n) return nullptr;
  return buf_;
}

bool PackedFile::map(Window& w, std::size_t off, std::size_t n, bool write) {
  unmap(w);
  errno = EIO;
  if (off >= size_ || size_ - off < n) return false;
  if (!guarded_) {
    struct sigaction guard = {};
    guard.sa_sigaction = on_fault;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    if (::sigaction(SIGBUS, &guard, &before_) != 0) return false;
    guarded_ = true;
  }
  const std::size_t from = off - off % kPage;
  std::size_t len = size_ - from < kMapBytes ? size_ - from : kMapBytes;
  if (len < off + n - from) len = off + n - from;
  void* p =
      sysio->mmap(nullptr, len, write ? PROT_READ | PROT_WRITE : PROT_READ,
                  MAP_SHARED, fd_, static_cast<off_t>(from));
  if (p == MAP_FAILED) return false;
  w.at = static_cast<unsigned char*>(p);
  w.off = from;
  w.len = len;
  const int i = &w == &view_ ? 0 : 1;
  guard_from[i] = reinterpret_cast<std::uintptr_t>(p);
  guard_to[i] = reinterpret_cast<std::uintptr_t>(p) + len;
  // The window's pages taken in one call rather than a fault at a time.
  // Advice only: a kernel without it, or a file cut meanwhile, takes them
  // as they are touched.
  ::madvise(p, len,
            write && !memory_fs_ ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
  return true;
}

void PackedFile::unmap(Window& w) {
  if (w.at == nullptr) return;
  const int i = &w == &view_ ? 0 : 1;
  guard_to[i] = 0;
  guard_from[i] = 0;
  sysio->munmap(w.at, w.len);
  w = Window{};
}

void PackedFile::unmap() {
  unmap(view_);
  unmap(names_);
}

const unsigned char* PackedFile::map_view(std::size_t off, std::size_t n) {
  errno = EIO;
  if (off >= size_ || size_ - off < n) return nullptr;
  if (!map(view_, off, n, false)) {
    // A file system that maps no files, or no memory left for it: the
    // check reads as for large pairs, slower but the same.
    large_ = true;
    return read(off, n);
  }
  return view_.at + (off - view_.off);
}

Put PackedFile::put_name(std::size_t off, const unsigned char* old,
                         const unsigned char* name) {
  if (mapped_writes_) {
    if (off < names_.off || off + 8 > names_.off + names_.len) {
      if (!map(names_, off, 8, true)) return Put::failed;
    }
    unsigned char* at = names_.at + (off - names_.off);
    if (std::memcmp(at, old, 8) != 0) {
      return fault_seen() ? Put::fault : Put::changed;
    }
    if (std::memcmp(at, name, 8) != 0) std::memcpy(at, name, 8);
    return fault_seen() ? Put::fault : Put::stored;
  }
  unsigned char now[8];
  const ssize_t got = sysio->pread(fd_, now, 8, static_cast<off_t>(off));
  if (got < 0) return Put::failed;
  // Shorter than the check saw: cut meanwhile.
  if (got < 8 || std::memcmp(now, old, 8) != 0) return Put::changed;
  if (std::memcmp(now, name, 8) == 0) return Put::stored;
  for (std::size_t done = 0; done < 8;) {
    const ssize_t put = sysio->pwrite(fd_, name + done, 8 - done,
                                      static_cast<off_t>(off + done));
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return Put::failed;
    }
    done += static_cast<std::size_t>(put);
  }
  return Put::stored;
}

bool PackedFile::shrunk() const {
  struct stat st;
  return sysio->fstat(fd_, &st) == 0 &&
         static_cast<std::size_t>(st.st_size) < size_;
}

bool PackedFile::replaced(const std::string& path) const {
  struct stat named;
  struct stat open;
  if (sysio->fstat(fd_, &open) != 0) return false;
  return sysio->stat(path.c_str(), &named) != 0 ||
         named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

std::string PackedFile::sync() {
  unmap();
  // The times of a write, which a store through a mapping does not set
  // on every file system; the access time stays.
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (sysio->futimens(fd_, times) != 0) return std::strerror(errno);
  // Stores and pwrites reach the file's pages at once; fsync writes them
  // back and reports a write-back that failed.
  if (sysio->fsync(fd_) != 0) return std::strerror(errno);
  return "";
}

}  // namespace tavren::pkrename_detail

#include "renamer/packed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "unitio/file_system.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren::pkrename_detail {

PackedFile::PackedFile() : buf_(kWindow) {}

PackedFile::~PackedFile() {
  unmap();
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
  return "";
}

bool PackedFile::same_size() const {
  struct stat st;
  return sysio->fstat(fd_, &st) == 0 &&
         static_cast<std::size_t>(st.st_size) == size_;
}

unsigned char* PackedFile::read(std::size_t off, std::size_t n,
                                std::size_t ahead) {
  errno = EIO;
  if (off >= size_ || size_ - off < n) return nullptr;
  std::size_t want = ahead > n ? ahead : n;
  if (want > size_ - off) want = size_ - off;
  buf_off_ = off;
  buf_len_ = 0;
  while (buf_len_ < want) {
    const ssize_t got =
        sysio->pread(fd_, buf_.data() + buf_len_, want - buf_len_,
                     static_cast<off_t>(off + buf_len_));
    if (got == 0) {  // cut shorter than its size meanwhile
      ended_early_ = true;
      errno = EIO;
    }
    if (got <= 0) break;
    buf_len_ += static_cast<std::size_t>(got);
  }
  if (buf_len_ < n) return nullptr;
  return buf_.data();
}

unsigned char* PackedFile::map(std::size_t off, std::size_t n) {
  unmap();
  errno = EIO;
  if (off >= size_ || size_ - off < n) return nullptr;
  static const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t from = off - off % kPage;
  std::size_t len = size_ - from < kMapBytes ? size_ - from : kMapBytes;
  if (len < off + n - from) len = off + n - from;
  void* p = sysio->mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        static_cast<off_t>(from));
  if (p == MAP_FAILED) return nullptr;
  map_ = static_cast<unsigned char*>(p);
  map_off_ = from;
  map_len_ = len;
  taken_ = from;
  // Advice only: a kernel without it takes the pages a fault at a time.
  if (dense_) {
    ::madvise(p, len, MADV_POPULATE_WRITE);
  } else {
    take(off, n);
  }
  return map_ + (off - from);
}

void PackedFile::take(std::size_t off, std::size_t n) {
  // The pages of one name made writable, and no others: a first touch
  // that reads would map the neighbouring pages too (fault-around), which
  // costs more to map and to unmap than the name's own page.
  static const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t from = off - off % kPage;
  std::size_t to = off + n;
  to += (kPage - to % kPage) % kPage;
  if (to > map_off_ + map_len_) to = map_off_ + map_len_;
  ::madvise(map_ + (from - map_off_), to - from, MADV_POPULATE_WRITE);
  taken_ = to;
}

void PackedFile::unmap() {
  if (map_ == nullptr) return;
  sysio->munmap(map_, map_len_);
  map_ = nullptr;
  map_off_ = map_len_ = 0;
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
  // The stores of a shared mapping reach the file's pages at once; fsync
  // writes them back and reports a write-back that failed.
  if (sysio->fsync(fd_) != 0) return std::strerror(errno);
  return "";
}

}  // namespace tavren::pkrename_detail

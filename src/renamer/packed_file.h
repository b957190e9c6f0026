// pkrename's file: opened, locked and read through one window of bytes
// from the check to the end, with the name words written through it.
#ifndef TAVREN_RENAMER_PACKED_FILE_H_
#define TAVREN_RENAMER_PACKED_FILE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace tavren::pkrename_detail {

// Bytes read at a time when pairs are small: nearly every byte is framing
// and labels then, so the file is read whole, a window at a time.
inline constexpr std::size_t kWindow = std::size_t{256} * 1024;
// When pairs are large only a label and the length fields around it are
// read: the trailing length of the data record before, then 76 bytes.
inline constexpr std::size_t kLabelArea = 80;

// The bytes of the file mapped at a time for the writes of the names: the
// pages a window touches count as the program's memory while it is mapped.
inline constexpr std::size_t kMapBytes = std::size_t{2} << 20;

// The file, open and locked from the check to the end. Reads go through
// one buffer of kWindow bytes; the names are stored through a shared
// mapping of the file, a window of kMapBytes at a time.
class PackedFile {
 public:
  PackedFile();
  ~PackedFile();  // the lock goes with the descriptor
  PackedFile(const PackedFile&) = delete;
  PackedFile& operator=(const PackedFile&) = delete;

  // Empty when it is open; otherwise the reason it cannot be relabelled.
  std::string open(const std::string& path, bool writable);

  std::size_t size() const { return size_; }

  // Whether a read found the file shorter than its size when the check
  // began: it was cut while it was read.
  bool ended_early() const { return ended_early_; }

  // Whether the file still has the size it had when the check began.
  bool same_size() const;

  // How a read goes on beyond what is asked: a window when pairs are
  // small, a label area when they are large.
  void choose_reads(bool large) {
    large_ = large;
    ahead_ = large ? kLabelArea : kWindow;
  }

  // How the mapping's pages are taken: when names lie closer than a page
  // apart every page gets one, and a window's pages are made writable in
  // one call; otherwise each is taken as its name is reached, alone.
  void choose_maps(bool dense) { dense_ = dense; }

  // Forgets what was read, so that the bytes from `from` to `to` are read
  // anew, and as one read when they fit a window and pairs are small.
  void read_afresh(std::size_t from, std::size_t to) {
    buf_len_ = 0;
    if (!large_) ahead_ = to - from < kWindow ? to - from : kWindow;
  }

  // The n bytes at off, from the buffer or read into it with what
  // follows (ahead bytes in all, at most kWindow); nullptr when the file
  // holds fewer (errno EIO) or a read fails (its errno). The bytes stay
  // valid until the next call.
  unsigned char* get(std::size_t off, std::size_t n) {
    if (off >= buf_off_ && off + n <= buf_off_ + buf_len_) {
      return buf_.data() + (off - buf_off_);
    }
    return read(off, n, ahead_);
  }
  unsigned char* get(std::size_t off, std::size_t n, std::size_t ahead) {
    if (off >= buf_off_ && off + n <= buf_off_ + buf_len_) {
      return buf_.data() + (off - buf_off_);
    }
    return read(off, n, ahead);
  }

  // The n bytes at off (within the size the check began with) in the
  // shared mapping, where stores go to the file: the window that holds
  // them, or a new one from the page they begin on. nullptr, with errno,
  // when the mapping fails. A page the file no longer holds (cut meanwhile)
  // raises SIGBUS at its first touch.
  unsigned char* mapped(std::size_t off, std::size_t n) {
    if (off >= map_off_ && off + n <= map_off_ + map_len_) {
      if (!dense_ && off + n > taken_) take(off, n);
      return map_ + (off - map_off_);
    }
    return map(off, n);
  }
  // The window let go of; its stores stay in the file.
  void unmap();

  // Whether the file is now shorter than when the check began: pairs the
  // check saw are gone, some perhaps in part.
  bool shrunk() const;

  // Whether path now names another file than the one open: one renamed
  // over it, or none at all.
  bool replaced(const std::string& path) const;

  // The file forced to disk: empty, or the error.
  std::string sync();

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  bool large_ = true;
  std::size_t ahead_ = kLabelArea;
  std::vector<unsigned char> buf_;
  std::size_t buf_off_ = 0;
  std::size_t buf_len_ = 0;
  bool ended_early_ = false;
  bool dense_ = false;
  unsigned char* map_ = nullptr;
  std::size_t map_off_ = 0;
  std::size_t map_len_ = 0;

  std::size_t taken_ = 0;  // sparse names: pages before it made writable

  unsigned char* map(std::size_t off, std::size_t n);
  void take(std::size_t off, std::size_t n);
  unsigned char* read(std::size_t off, std::size_t n, std::size_t ahead);
};

}  // namespace tavren::pkrename_detail

#endif  // TAVREN_RENAMER_PACKED_FILE_H_

// pkrename's file: opened and locked from the check to the end, read
// where the check needs it and written in the name words only.
#ifndef TAVREN_RENAMER_PACKED_FILE_H_
#define TAVREN_RENAMER_PACKED_FILE_H_

#include <csignal>
#include <cstddef>
#include <string>

namespace tavren::pkrename_detail {

// When pairs are large only a label and the length fields around it are
// read, by pread: the trailing length of the data record before, then 76
// bytes.
inline constexpr std::size_t kLabelArea = 80;

// When pairs are small nearly every byte is framing or a label: the file
// is read through a shared mapping of it, kMapBytes at a time, and the
// names of small pairs are stored through one too. The pages a window
// holds count as the program's memory while it is mapped.
inline constexpr std::size_t kMapBytes = std::size_t{2} << 20;

// What became of a name put into the file.
enum class Put {
  stored,   // the new name is there (it may have been already)
  changed,  // the old name was not what the check saw, or the file is
            // shorter: nothing written
  fault,    // a page of the mapping could not be had (the file cut under
            // it, or no space for it): nothing written
  failed,   // the write failed (errno): nothing written
};

// The file, open and locked from the check to the end.
class PackedFile {
 public:
  PackedFile() = default;
  ~PackedFile();  // the lock goes with the descriptor
  PackedFile(const PackedFile&) = delete;
  PackedFile& operator=(const PackedFile&) = delete;

  // Empty when it is open; otherwise the reason it cannot be relabelled.
  std::string open(const std::string& path, bool writable);

  std::size_t size() const { return size_; }
  int descriptor() const { return fd_; }

  // Whether a read found the file shorter than its size when the check
  // began (a pread that came back short, a page of the mapping that was
  // gone, or the size itself): it was cut while it was read.
  bool ended_early() const;

  // Whether the file still has the size it had when the check began.
  bool same_size() const;

  // How the file is read from here on: large pairs by pread of their
  // label areas, small ones through the mapping.
  void choose_reads(bool large) { large_ = large; }

  // How names are put: through the mapping when they lie closer than a
  // page apart (a window's pages taken in one call, then a store a name),
  // otherwise by a pwrite each, which on a disk file system makes dirty
  // only the name's own block where a store through a mapping makes the
  // whole page-cache folio dirty (up to 2 MiB written back for 8 bytes).
  void choose_writes(bool mapped) { mapped_writes_ = mapped; }

  // The n bytes at off, read by pread (with what follows up to a label
  // area) or found in the mapping; nullptr when the file holds fewer
  // (errno EIO) or a read fails (its errno). The bytes stay valid until
  // the next call. A page of the mapping that the file no longer holds
  // reads as zeros, and ended_early() says so.
  const unsigned char* get(std::size_t off, std::size_t n) {
    if (large_) {
      if (off >= buf_off_ && off + n <= buf_off_ + buf_len_) {
        return buf_ + (off - buf_off_);
      }
      return read(off, n);
    }
    if (off >= view_.off && off + n <= view_.off + view_.len) {
      return view_.at + (off - view_.off);
    }
    return map_view(off, n);
  }

  // The name word at off becomes name when it holds old: compared, then
  // written, with nothing else of the file. REQUIRES: off + 8 within the
  // size the check began with.
  Put put_name(std::size_t off, const unsigned char* old,
               const unsigned char* name);

  // A hint that the name at off will be put soon: its bytes fetched
  // into the cache meanwhile, when it is in the names' window.
  void will_put(std::size_t off) const {
    if (off - names_.off < names_.len) {
      __builtin_prefetch(names_.at + (off - names_.off), 1);
    }
  }

  // The mappings let go of; stores made through them stay in the file.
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
  // A window of the file mapped shared: at holds the bytes from off on.
  struct Window {
    unsigned char* at = nullptr;
    std::size_t off = 0;
    std::size_t len = 0;
  };

  int fd_ = -1;
  std::size_t size_ = 0;
  bool memory_fs_ = false;  // tmpfs: read faults map pages writable

  // Reads of large pairs: the bytes from buf_off_ on, buf_len_ of them.
  bool large_ = true;
  unsigned char buf_[kLabelArea] = {};
  std::size_t buf_off_ = 0;
  std::size_t buf_len_ = 0;
  bool ended_early_ = false;  // a pread came back short

  // Reads of small pairs (read-only) and stores of names (read-write).
  Window view_;
  Window names_;
  bool mapped_writes_ = false;
  bool guarded_ = false;     // the fault handler installed
  struct sigaction before_;  // the handler it replaced

  const unsigned char* read(std::size_t off, std::size_t n);
  const unsigned char* map_view(std::size_t off, std::size_t n);
  unsigned char* map_names(std::size_t off);
  bool map(Window& w, std::size_t off, std::size_t n, bool write);
  void unmap(Window& w);
};

}  // namespace tavren::pkrename_detail

#endif  // TAVREN_RENAMER_PACKED_FILE_H_

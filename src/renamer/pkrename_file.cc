#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/byteswap.h"
#include "records/record_format.h"
#include "records/records.h"
#include "renamer/renamer.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// The unit a copy reads its input through: its byte-order settings apply.
constexpr Word kInputUnit = 1;

// The file, open and mapped, and locked from the check to the end.
// The file, open and locked from the check to the end. Its bytes are read
// through a shared mapping when pairs are small (nearly every byte is
// framing and labels then), and by positioned reads of the labels and
// length fields alone when they are large: the kernel maps the neighbours
// of every page it faults in, so a mapping would read all the data too.
class PackedFile {
 public:
  ~PackedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  }

  // Empty when it is open; otherwise the reason it cannot be relabelled.
  std::string open(const std::string& path, bool writable) {
    writable_ = writable;
    // O_NONBLOCK: a FIFO must be refused, not waited for.
    fd_ = ::open(path.c_str(),
                 (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return std::strerror(errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Two runs on one file take their turns.
    if (sysio->flock(fd_, LOCK_EX) != 0) {
      return errno == EWOULDBLOCK ? "locked by another process"
                                  : std::strerror(errno);
    }
    // The size after the lock: another run may have been writing.
    if (::fstat(fd_, &st) != 0) return std::strerror(errno);
    size_ = static_cast<std::size_t>(st.st_size);
    return "";
  }

  // Chooses how to read, from the first pair's data length.
  std::string choose_access(bool large_pairs) {
    if (large_pairs || size_ == 0) return "";
    void* p = ::mmap(nullptr, size_, PROT_READ | (writable_ ? PROT_WRITE : 0),
                     MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return std::strerror(errno);
    data_ = static_cast<unsigned char*>(p);
    return "";
  }

  std::size_t size() const { return size_; }

  // n bytes at off (within the file) into to. False on a failed read.
  bool read(std::size_t off, void* to, std::size_t n) const {
    if (data_ != nullptr) {
      std::memcpy(to, data_ + off, n);
      return true;
    }
    return ::pread(fd_, to, n, static_cast<off_t>(off)) ==
           static_cast<ssize_t>(n);
  }
  bool write(std::size_t off, const void* from, std::size_t n) {
    if (data_ != nullptr) {
      std::memcpy(data_ + off, from, n);
      return true;
    }
    return ::pwrite(fd_, from, n, static_cast<off_t>(off)) ==
           static_cast<ssize_t>(n);
  }

  // The new name words out, then the file forced to disk.
  std::string sync() {
    if (data_ != nullptr && ::msync(data_, size_, MS_SYNC) != 0) {
      return std::strerror(errno);
    }
    if (::fsync(fd_) != 0) return std::strerror(errno);
    return "";
  }

 private:
  int fd_ = -1;
  bool writable_ = false;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The check: where each pair's name word lies, or why a copy would differ
// from the file in more than the name words.
struct Check {
  std::vector<std::size_t> names;  // byte offsets of the name words
  std::string problem;             // empty when the file is eligible
  Word pair = 0;                   // the pair the problem is in
};

std::int32_t length_at(const unsigned char* p, bool swap) {
  std::uint32_t raw = load32(p);
  if (swap) raw = bswap32(raw);
  return static_cast<std::int32_t>(raw);
}

// One record at off that must be a single record of exactly bytes data
// bytes, as the copy writes it. False, with problem set, when it is not.
bool expect_record(const PackedFile& f, std::size_t off, std::int64_t bytes,
                   bool swap, const char* what, std::string& problem) {
  const std::size_t left = f.size() - off;
  unsigned char field[4];
  std::int32_t lead = 0;
  if (left >= 4 && f.read(off, field, 4)) {
    lead = length_at(field, swap);
    // The common case, settled by two fields: all as a copy writes it.
    if (lead == bytes && static_cast<std::uint64_t>(lead) + 8 <= left &&
        f.read(off + 4 + static_cast<std::size_t>(lead), field, 4) &&
        length_at(field, swap) == lead) {
      return true;
    }
  }
  const std::string w(what);
  if (left < 4) {
    problem = "the file ends before the " + w;
  } else if (lead < 0) {
    problem = "the " + w + " is in several parts";
  } else if (static_cast<std::uint64_t>(lead) + 8 > left) {
    problem = "the file ends inside the " + w;
  } else if (!f.read(off + 4 + static_cast<std::size_t>(lead), field, 4) ||
             length_at(field, swap) != lead) {
    problem = "the " + w + "'s length fields disagree";
  } else {
    problem = "the " + w + " holds " + std::to_string(lead) +
              " bytes where a copy writes " + std::to_string(bytes);
  }
  return false;
}

// The label of the record at off in memory form, as the reader makes it.
void read_label(const unsigned char* p, bool swap, Word* IBUF) {
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t w = load64(p + 8 * i);
    if (swap) w = bswap64(w);
    IBUF[i] = static_cast<Word>(w);
  }
  if (lendian() != kFalse) {
    reverse(IBUF[0], 8);
    reverse(IBUF[2], 8);
  }
}

Check check_pairs(const PackedFile& f, bool swap) {
  Check c;
  std::size_t off = 0;
  Word LEN = 0;
  Word rule_key[4] = {};
  bool have_rule = false;
  while (off < f.size()) {
    ++c.pair;
    // 1 to 3 stray bytes end the reader's file but are no part of a copy.
    if (f.size() - off < 4) {
      c.problem = "stray bytes after the last pair";
      return c;
    }
    if (!expect_record(f, off, 64, swap, "label record", c.problem)) return c;
    unsigned char label[64];
    if (!f.read(off + 4, label, 64)) {
      c.problem = "a read failed";
      return c;
    }
    Word IBUF[8];
    read_label(label, swap, IBUF);
    // The reader turns such a word 4 into a negative value, which the copy
    // then writes.
    if (IBUF[3] > 2147483647) {
      c.problem = "label word 4 is above 2147483647";
      return c;
    }
    // Checked here, since the length rule would end the run on it.
    if (IBUF[7] < -32 || IBUF[7] > 32) {
      c.problem = "packing density " + std::to_string(IBUF[7]) +
                  " is outside -32 to 32";
      return c;
    }
    // Files repeat their label shapes: the length rule of the last one
    // (kind, dimensions, density) is kept.
    if (!have_rule || IBUF[0] != rule_key[0] || IBUF[4] != rule_key[1] ||
        IBUF[5] != rule_key[2] || IBUF[7] != rule_key[3]) {
      Word NWDS = 0, NPACK = 0;
      lblchk(LEN, NWDS, NPACK, IBUF);
      rule_key[0] = IBUF[0];
      rule_key[1] = IBUF[4];
      rule_key[2] = IBUF[5];
      rule_key[3] = IBUF[7];
      have_rule = true;
    }
    if (LEN > ibuf_words()) {
      c.problem = "its data record is too long for a copy";
      return c;
    }
    // A copy writes the data words the label says, and an empty data
    // record for a label whose rule gives none.
    const std::int64_t data = LEN > 8 ? 8 * (LEN - 8) : 0;
    const std::size_t data_at = off + 72;
    if (!expect_record(f, data_at, data, swap, "data record", c.problem)) {
      return c;
    }
    c.names.push_back(off + 4 + 16);
    off = data_at + 8 + static_cast<std::size_t>(data);
  }
  if (c.pair == 0) c.problem = "the file holds no record pair";
  return c;
}

// The file's byte order: the first label's length is 64 in one order only,
// and the byte-order settings of the input unit, when given, must agree.
// Empty, or why the file cannot be relabelled.
std::string byte_order(const std::string& file, const unsigned char* head,
                       bool& swap) {
  const std::uint32_t first = load32(head);
  bool big = false;
  if (first == (kHostLittleEndian ? 64u : bswap32(64))) {
    big = false;
  } else if (first == (kHostLittleEndian ? bswap32(64) : 64u)) {
    big = true;
  } else {
    return "the first record is no label record at pair 1";
  }
  bool set_big = false;
  bool given = false;
  std::string detail;
  if (unit_byte_order(kInputUnit, file, set_big, given, detail) != 0) {
    return detail;
  }
  if (given && set_big != big) {
    return std::string("the byte-order settings make it ") +
           (set_big ? "big" : "little") + "-endian, but its first label is " +
           (big ? "big" : "little") + "-endian";
  }
  swap = big == kHostLittleEndian;
  return "";
}

// The eight bytes a copy writes for the name word NAME.
void name_bytes(Word NAME, bool swap, unsigned char* bytes) {
  Word w = NAME;
  if (lendian() != kFalse) reverse(w, 8);
  if (swap) w = static_cast<Word>(bswap64(static_cast<std::uint64_t>(w)));
  store64(bytes, static_cast<std::uint64_t>(w));
}

// Writes the name into every pair that does not hold it yet (unless
// dry_run); renamed counts them. Empty, or the failure.
std::string rename_pairs(PackedFile& f, const Check& c,
                         const unsigned char* bytes, bool dry_run,
                         Word& renamed) {
  renamed = 0;
  for (const std::size_t at : c.names) {
    unsigned char now[8];
    if (!f.read(at, now, 8)) return std::strerror(errno);
    if (std::memcmp(now, bytes, 8) == 0) continue;
    ++renamed;
    if (!dry_run && !f.write(at, bytes, 8)) return std::strerror(errno);
  }
  if (!dry_run && renamed > 0) return f.sync();
  return "";
}

}  // namespace

int pkrename_file(std::string_view path, Word NAME, bool dry_run,
                  std::string& report) {
  const std::string file(path);
  auto refuse = [&](const std::string& why) {
    report = file + ": " + why;
    return 2;
  };
  PackedFile f;
  if (const std::string why = f.open(file, !dry_run); !why.empty()) {
    return refuse(why);
  }
  unsigned char head[76];
  // No label at all: a copy would be empty, the file is not.
  if (f.size() < 4 || !f.read(0, head, 4)) {
    return refuse("the file ends before the label record at pair 1");
  }
  bool swap = false;
  if (const std::string why = byte_order(file, head, swap); !why.empty()) {
    return refuse(why);
  }
  // Pairs of 16 KiB and more: labels and lengths are read where they lie.
  const bool large = f.size() >= 76 && f.read(0, head, 76) &&
                     length_at(head + 72, swap) >= 16384;
  if (const std::string why = f.choose_access(large); !why.empty()) {
    return refuse(why);
  }
  const Check c = check_pairs(f, swap);
  if (!c.problem.empty()) {
    return refuse(c.problem + " at pair " + std::to_string(c.pair));
  }

  unsigned char bytes[8];
  name_bytes(NAME, swap, bytes);
  Word renamed = 0;
  if (const std::string why = rename_pairs(f, c, bytes, dry_run, renamed);
      !why.empty()) {
    // Every name word is written whole: the file is valid, some pairs
    // renamed and the rest not, and a second run completes it.
    report = file + ": writing failed: " + why +
             "; some pairs may have the new name, run pkrename again";
    return 2;
  }
  char name[4];
  std::memcpy(name, &NAME, 4);
  const std::string n(name, 4);
  const Word pairs = static_cast<Word>(c.names.size());
  if (renamed == 0) {
    report =
        file + ": all " + std::to_string(pairs) + " pairs already named " + n;
  } else {
    report = file + ": " + std::to_string(renamed) + " pairs " +
             (dry_run ? "would be renamed to " : "renamed to ") + n;
  }
  return 0;
}

}  // namespace tavren

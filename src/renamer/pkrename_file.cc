#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/byteswap.h"
#include "records/record_format.h"
#include "records/records.h"
#include "renamer/pkrename_test_helper.h"
#include "renamer/renamer.h"
#include "termination/termination.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// The unit a copy reads its input through, and the one it writes its
// output through: the byte-order settings of both apply.
constexpr Word kInputUnit = 1;
constexpr Word kOutputUnit = 2;

// Bytes read at a time when pairs are small: nearly every byte is framing
// and labels then, so the file is read whole, a window at a time.
constexpr std::size_t kWindow = std::size_t{256} * 1024;
// When pairs are large only a label and the length fields around it are
// read: the trailing length of the data record before, then 76 bytes.
constexpr std::size_t kLabelArea = 80;

// How many marks (places where the check keeps its view of the file) a
// walk keeps, and how many old names a second walk keeps of one stretch
// between two marks: both bound the memory whatever the file's size. Only
// a test changes them (pkrename_test_helper.h). Fewer marks mean longer
// stretches, and so fewer and larger writes: a write costs about as much
// at 60 KiB as at 256 KiB on a memory file system.
std::size_t checkpoint_limit = 1024;
std::size_t name_limit = 8192;
// How many runs of evenly spaced name words the check keeps (32 bytes
// each); past it the names are found by a second walk.
std::size_t run_limit = 4096;

// The file, open and locked from the check to the end. Reads go through
// one buffer of kWindow bytes, writes straight to the file with pwrite.
class PackedFile {
 public:
  PackedFile() : buf_(kWindow) {}
  ~PackedFile() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  }
  PackedFile(const PackedFile&) = delete;
  PackedFile& operator=(const PackedFile&) = delete;

  // Empty when it is open; otherwise the reason it cannot be relabelled.
  std::string open(const std::string& path, bool writable) {
    // Anything but a regular file is refused before it is opened: opening
    // a FIFO, even to refuse it, would release a writer waiting on it.
    struct stat before;
    if (sysio->stat(path.c_str(), &before) != 0) return std::strerror(errno);
    if (S_ISDIR(before.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(before.st_mode)) return "not a regular file";
    // O_NONBLOCK: should it have become a FIFO meanwhile, it is still
    // refused below rather than waited for.
    fd_ =
        sysio->open(path.c_str(),
                    (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd_ < 0) return std::strerror(errno);
    struct stat st;
    if (sysio->fstat(fd_, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Two runs on one file take their turns.
    if (sysio->flock(fd_, LOCK_EX) != 0) {
      return errno == EWOULDBLOCK ? "locked by another process"
                                  : std::strerror(errno);
    }
    // The size after the lock: another run may have been writing.
    if (sysio->fstat(fd_, &st) != 0) return std::strerror(errno);
    size_ = static_cast<std::size_t>(st.st_size);
    return "";
  }

  std::size_t size() const { return size_; }

  // Whether the file still has the size it had when the check began.
  bool same_size() const {
    struct stat st;
    return sysio->fstat(fd_, &st) == 0 &&
           static_cast<std::size_t>(st.st_size) == size_;
  }

  // How a read goes on beyond what is asked: a window when pairs are
  // small, a label area when they are large.
  void choose_reads(bool large) {
    large_ = large;
    ahead_ = large ? kLabelArea : kWindow;
  }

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
    return get(off, n, ahead_);
  }
  unsigned char* get(std::size_t off, std::size_t n, std::size_t ahead) {
    if (off >= buf_off_ && off + n <= buf_off_ + buf_len_) {
      return buf_.data() + (off - buf_off_);
    }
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
      if (got == 0) errno = EIO;  // cut shorter than its size meanwhile
      if (got <= 0) break;
      buf_len_ += static_cast<std::size_t>(got);
    }
    if (buf_len_ < n) return nullptr;
    return buf_.data();
  }

  // n bytes from `from` at off. False on a failed or short write (errno).
  bool write(std::size_t off, const unsigned char* from, std::size_t n) {
    while (n > 0) {
      const ssize_t put = sysio->pwrite(fd_, from, n, static_cast<off_t>(off));
      if (put <= 0) {
        if (put == 0) errno = EIO;
        return false;
      }
      from += put;
      off += static_cast<std::size_t>(put);
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }

  // Whether the file is now shorter than when the check began: pairs the
  // check saw are gone, some perhaps in part.
  bool shrunk() const {
    struct stat st;
    return sysio->fstat(fd_, &st) == 0 &&
           static_cast<std::size_t>(st.st_size) < size_;
  }

  // The file forced to disk. pwrite has set its modification and change
  // times already.
  std::string sync() {
    if (sysio->fsync(fd_) != 0) return std::strerror(errno);
    return "";
  }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  bool large_ = true;
  std::size_t ahead_ = kLabelArea;
  std::vector<unsigned char> buf_;
  std::size_t buf_off_ = 0;
  std::size_t buf_len_ = 0;
};

// What a walk has seen of the labels so far: eight lanes, one a label
// word, so that the mixing of one word does not wait for the last.
struct Digest {
  std::uint64_t lane[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  void add(const unsigned char* label) {
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint64_t x = lane[i] ^ load64(label + 8 * i);
      lane[i] = ((x << 29) | (x >> 35)) * 0x9e3779b97f4a7c15u;
    }
  }
  bool operator==(const Digest& o) const {
    return std::memcmp(lane, o.lane, sizeof lane) == 0;
  }
};

// A place between two pairs: how many come before it, its byte offset,
// and the digest of every label before it.
struct Mark {
  Word pairs = 0;
  std::size_t off = 0;
  Digest digest;
};

// The marks a walk leaves every `every` pairs: when checkpoint_limit of them
// are kept, every other one goes and the distance doubles. Counted from the
// walk's first pair, which always has a mark.
struct Marks {
  std::vector<Mark> kept;
  Word base = 0;
  Word every = 1;

  void at(const Mark& m) {
    if ((m.pairs - base) % every != 0) return;
    if (kept.size() == checkpoint_limit) {
      std::size_t n = 0;
      for (const Mark& k : kept) {
        if ((k.pairs - base) % (2 * every) == 0) kept[n++] = k;
      }
      kept.resize(n);
      every *= 2;
      if ((m.pairs - base) % every != 0) return;
    }
    kept.push_back(m);
  }
};

// A name word as the walk saw it: where it lies and its eight bytes.
struct OldName {
  std::size_t off;
  unsigned char bytes[8];
};

// Name words at start, start + stride, ... (count of them), all holding
// the same old name: how the check remembers where to write when pairs
// repeat a few sizes, which most files do.
struct NameRun {
  std::size_t start = 0;
  std::size_t stride = 0;
  std::size_t count = 0;
  unsigned char bytes[8] = {};
};

// The runs of a whole file, or none once they would pass run_limit.
struct NameRuns {
  std::vector<NameRun> kept;
  bool overflow = false;

  void add(std::size_t off, const unsigned char* bytes) {
    if (overflow) return;
    if (!kept.empty()) {
      NameRun& r = kept.back();
      if (std::memcmp(r.bytes, bytes, 8) == 0 &&
          (r.count == 1 || off == r.start + r.count * r.stride)) {
        if (r.count == 1) r.stride = off - r.start;
        ++r.count;
        return;
      }
    }
    if (kept.size() == run_limit) {
      overflow = true;
      kept = {};
      return;
    }
    NameRun r;
    r.start = off;
    r.count = 1;
    std::memcpy(r.bytes, bytes, 8);
    kept.push_back(r);
  }
};

std::int32_t length_at(const unsigned char* p, bool swap) {
  std::uint32_t raw = load32(p);
  if (swap) raw = bswap32(raw);
  return static_cast<std::int32_t>(raw);
}

std::string at_pair(Word pair) { return " at pair " + std::to_string(pair); }

// The reason a record of pair `pair` is in subrecords cannot be relabelled.
std::string in_parts(const char* what, Word pair) {
  // A reader joins the parts; the copy writes the record whole.
  return std::string("the ") + what + at_pair(pair) +
         " is in several parts (subrecords), which a copy joins: use tavren";
}

// Whether the record at off whose leading length field holds lead is the
// first subrecord of a chain in the order of swap: lead is negative, and
// the record's own trailing field holds its count, unnegated.
bool starts_chain(PackedFile& f, std::size_t off, std::int32_t lead,
                  bool swap) {
  if (lead >= 0 || lead == INT32_MIN) return false;
  const auto n = static_cast<std::size_t>(-lead);
  if (f.size() - off < n + 8) return false;
  const unsigned char* trail = f.get(off + 4 + n, 4);
  return trail != nullptr && length_at(trail, swap) == -lead;
}

// One record of pair `pair` at off that must be a single record of
// exactly bytes data bytes, as the copy writes it. False, with problem
// set, when it is not.
bool expect_record(PackedFile& f, std::size_t off, std::int64_t bytes,
                   bool swap, const char* what, Word pair,
                   std::string& problem) {
  const std::size_t left = f.size() - off;
  const unsigned char* p = left >= 4 ? f.get(off, 4) : nullptr;
  if (left >= 4 && p == nullptr) {
    problem = std::string("a read failed: ") + std::strerror(errno);
    return false;
  }
  std::int32_t lead = p != nullptr ? length_at(p, swap) : 0;
  const auto data = static_cast<std::size_t>(lead);
  const unsigned char* t = nullptr;
  if (lead >= 0 && data + 8 <= left) t = f.get(off + 4 + data, 4);
  // The common case, settled by two fields: all as a copy writes it.
  if (lead == bytes && t != nullptr && length_at(t, swap) == lead) return true;
  const std::string w(what);
  if (left < 4) {
    problem = "the file ends before the " + w;
  } else if (lead < 0) {
    problem = in_parts(what, pair);
    return false;
  } else if (data + 8 > left) {
    problem = "the file ends inside the " + w;
  } else if (t == nullptr || length_at(t, swap) != lead) {
    problem = "the " + w + "'s length fields disagree";
  } else {
    problem = "the " + w + " holds " + std::to_string(lead) +
              " bytes where a copy writes " + std::to_string(bytes);
  }
  problem += at_pair(pair);
  return false;
}

// The label at p in memory form, as the reader makes it.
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

// A walk over the pairs from `from` on: the check, and the second look at
// each stretch before it is written.
struct Walk {
  // In: where to start, and the pair count to end at (0: the end of the
  // file); whether a stop signal abandons it (only while nothing is
  // written); the new name word on disk, to count the names that differ;
  // where the old names go (nullptr: nowhere).
  Mark from;
  Word until = 0;
  bool stoppable = false;
  bool keep_marks = true;
  const unsigned char* name = nullptr;
  std::vector<OldName>* names = nullptr;
  NameRuns* runs = nullptr;

  // Out: where it ended, its marks, the names that differ from the new
  // one, and the problem that ended it early (empty when none).
  Mark end;
  Marks marks;
  Word differ = 0;
  std::string problem;
  bool stopped = false;
};

// The length rule of the last label shape, kept across walks: files
// repeat their shapes (kind, dimensions, density).
struct RuleCache {
  Word key[4] = {};
  bool have = false;
  Word LEN = 0;
};

// Whether a copy writes the label at p unchanged and has room for its
// data; rule.LEN is then the pair's length. False, with problem set, when
// not.
bool label_fits(const unsigned char* p, bool swap, Word pair, RuleCache& rule,
                std::string& problem) {
  Word IBUF[8];
  read_label(p, swap, IBUF);
  // The reader turns such a word 4 into a negative value, which the copy
  // then writes.
  if (IBUF[3] > 2147483647) {
    problem = "label word 4 is above 2147483647" + at_pair(pair);
    return false;
  }
  // Checked here, since the length rule would end the run on it.
  if (IBUF[7] < -32 || IBUF[7] > 32) {
    problem = "packing density " + std::to_string(IBUF[7]) +
              " is outside -32 to 32" + at_pair(pair);
    return false;
  }
  if (!rule.have || IBUF[0] != rule.key[0] || IBUF[4] != rule.key[1] ||
      IBUF[5] != rule.key[2] || IBUF[7] != rule.key[3]) {
    Word NWDS = 0, NPACK = 0;
    lblchk(rule.LEN, NWDS, NPACK, IBUF);
    rule.key[0] = IBUF[0];
    rule.key[1] = IBUF[4];
    rule.key[2] = IBUF[5];
    rule.key[3] = IBUF[7];
    rule.have = true;
  }
  if (rule.LEN > ibuf_words()) {
    // With the setting that would make room, as the other programs say.
    const std::string text = too_long_text(IBUF);
    problem = "its data record is too long for a copy" + at_pair(pair) +
              text.substr(text.find(" ("));
    return false;
  }
  return true;
}

void walk_pairs(PackedFile& f, bool swap, RuleCache& rule, Walk& w) {
  Mark at = w.from;
  w.marks.base = at.pairs;
  w.marks.at(at);
  while (at.off < f.size() && (w.until == 0 || at.pairs < w.until)) {
    const Word pair = at.pairs + 1;
    // Abandoned between pairs, now and then.
    if (w.stoppable && stop_signal != 0 && (at.pairs & 1023) == 0) {
      w.stopped = true;
      break;
    }
    // 1 to 3 stray bytes end the reader's file but are no part of a copy.
    if (f.size() - at.off < 4) {
      w.problem = "stray bytes after the last pair" + at_pair(pair);
      break;
    }
    // The pair's first 76 bytes in one read when they straddle the
    // buffer's end, rather than a read for each field.
    if (f.size() - at.off >= 76) f.get(at.off, 76);
    if (!expect_record(f, at.off, 64, swap, "label record", pair, w.problem)) {
      break;
    }
    const unsigned char* label = f.get(at.off + 4, 64);
    if (label == nullptr) {
      w.problem = std::string("a read failed: ") + std::strerror(errno);
      break;
    }
    if (w.names != nullptr && w.names->size() < name_limit) {
      OldName n;
      n.off = at.off + 4 + 16;
      std::memcpy(n.bytes, label + 16, 8);
      w.names->push_back(n);
    }
    if (w.runs != nullptr) w.runs->add(at.off + 4 + 16, label + 16);
    if (w.name != nullptr && std::memcmp(label + 16, w.name, 8) != 0) {
      ++w.differ;
    }
    at.digest.add(label);
    if (!label_fits(label, swap, pair, rule, w.problem)) break;
    // A copy writes the data words the label says, and an empty data
    // record for a label whose rule gives none.
    const std::int64_t data = rule.LEN > 8 ? 8 * (rule.LEN - 8) : 0;
    const std::size_t data_at = at.off + 72;
    if (!expect_record(f, data_at, data, swap, "data record", pair,
                       w.problem)) {
      break;
    }
    at.off = data_at + 8 + static_cast<std::size_t>(data);
    ++at.pairs;
    if (w.keep_marks) w.marks.at(at);
  }
  w.end = at;
}

// The file's byte order: the first label's length is 64 in one order only.
// The byte-order settings of the input unit, when given, must agree; so
// must the output unit's, since a copy is written in its order. Empty, or
// why the file cannot be relabelled.
std::string byte_order(PackedFile& f, const std::string& file, bool& swap) {
  const unsigned char* head = f.get(0, 4);
  if (head == nullptr) {
    return std::string("a read failed: ") + std::strerror(errno);
  }
  const std::uint32_t first = load32(head);
  bool big = false;
  if (first == (kHostLittleEndian ? 64u : bswap32(64))) {
    big = false;
  } else if (first == (kHostLittleEndian ? bswap32(64) : 64u)) {
    big = true;
  } else {
    for (const bool s : {false, true}) {
      const auto lead = static_cast<std::int32_t>(s ? bswap32(first) : first);
      if (starts_chain(f, 0, lead, s)) return in_parts("label record", 1);
    }
    return "the first record is no label record" + at_pair(1);
  }
  auto order = [](bool b) { return std::string(b ? "big" : "little"); };
  bool set_big[2] = {};
  bool given[2] = {};
  std::string setting[2];
  for (const Word unit : {kInputUnit, kOutputUnit}) {
    const auto u = static_cast<std::size_t>(unit - 1);
    std::string detail;
    if (unit_byte_order(unit, file, set_big[u], given[u], detail,
                        &setting[u]) != 0) {
      return detail;
    }
  }
  if (given[0] && set_big[0] != big) {
    return "the byte-order settings make it " + order(set_big[0]) +
           "-endian, but its first label is " + order(big) + "-endian";
  }
  // With no setting at all the file's own order stands for both units.
  // With any, the copy is written in unit 2's order: the host's unless a
  // setting names another.
  if ((given[0] || given[1]) && set_big[1] != big) {
    const std::string why =
        given[1] ? setting[1] + " makes unit 2"
                 : setting[0] + " names unit 1 alone, which leaves unit 2";
    return why + " (the copy's) " + order(set_big[1]) +
           "-endian, but the file is " + order(big) +
           "-endian: a copy in another byte order cannot be made in place; "
           "use tavren";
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

// What the writing has done so far, and how it ended.
struct Writing {
  const unsigned char* bytes = nullptr;  // the new name word on disk
  Word done = 0;         // pairs from the first on that hold it now
  bool changed = false;  // the file is not what the check saw
  std::string failure;   // the error of a write that failed
};

// Writes the new name over the old names of one stretch, which a walk has
// just read and found as the check saw them. Names close together go out
// in one write, with the bytes between them as they were read; each old
// name is compared with what the walk saw, in the bytes read for the
// write.
void write_names(PackedFile& f, const std::vector<OldName>& names,
                 Writing& out) {
  std::size_t i = 0;
  while (i < names.size()) {
    // The names of one write: as many as a window holds, none far from
    // the last (large pairs are written a name at a time).
    std::size_t j = i + 1;
    while (j < names.size() && names[j].off + 8 - names[i].off <= kWindow &&
           names[j].off - names[j - 1].off <= 4096) {
      ++j;
    }
    const std::size_t from = names[i].off;
    const std::size_t span = names[j - 1].off + 8 - from;
    unsigned char* p = f.get(from, span, span);
    if (p == nullptr) {
      out.changed = true;
      return;
    }
    std::size_t end = i;
    bool any = false;
    for (; end < j; ++end) {
      unsigned char* at = p + (names[end].off - from);
      if (std::memcmp(at, names[end].bytes, 8) != 0) {
        out.changed = true;
        break;
      }
      if (std::memcmp(at, out.bytes, 8) != 0) {
        any = true;
        std::memcpy(at, out.bytes, 8);
      }
    }
    // The names before a changed one go out still: they were as seen.
    if (any && !f.write(from, p, names[end - 1].off + 8 - from)) {
      out.failure = std::strerror(errno);
      return;
    }
    out.done += static_cast<Word>(end - i);
    if (out.changed) return;
    i = j;
  }
}

// Relabels the pairs from mark `from` to mark `to`, both left by an
// earlier walk that the check vouches for: walks them again, and writes
// only when this walk ends as that one did, on the same digest. A stretch
// of more pairs than name_limit goes by the marks of this walk, a part at a
// time.
void relabel_stretch(PackedFile& f, bool swap, RuleCache& rule,
                     const Mark& from, const Mark& to, Writing& out) {
  // What the check read is long gone: the old names compared before the
  // writes are read now.
  f.read_afresh(from.off, to.off);
  std::vector<OldName> names;
  Walk w;
  w.from = from;
  w.until = to.pairs;
  w.names = &names;
  // Marks are needed only when the old names will not all be kept.
  w.keep_marks = to.pairs - from.pairs > static_cast<Word>(name_limit);
  names.reserve(w.keep_marks ? name_limit
                             : static_cast<std::size_t>(to.pairs - from.pairs));
  walk_pairs(f, swap, rule, w);
  if (!w.problem.empty() || w.end.pairs != to.pairs || w.end.off != to.off ||
      !(w.end.digest == to.digest)) {
    out.changed = true;
    return;
  }
  if (static_cast<Word>(names.size()) == to.pairs - from.pairs) {
    write_names(f, names, out);
    return;
  }
  names = {};
  const std::vector<Mark> parts = w.marks.kept;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    relabel_stretch(f, swap, rule, parts[i], parts[i + 1], out);
    if (out.changed || !out.failure.empty()) return;
  }
  if (parts.back().pairs != to.pairs) {
    relabel_stretch(f, swap, rule, parts.back(), to, out);
  }
}

// The check's view of the whole file, stretch by stretch.
void relabel_all(PackedFile& f, bool swap, RuleCache& rule, const Walk& check,
                 Writing& out) {
  const std::vector<Mark>& marks = check.marks.kept;
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    relabel_stretch(f, swap, rule, marks[i], marks[i + 1], out);
    if (out.changed || !out.failure.empty()) return;
  }
  if (marks.back().pairs != check.end.pairs) {
    relabel_stretch(f, swap, rule, marks.back(), check.end, out);
  }
}

// The check's runs of name words, written without a second walk: `batch`
// names at a time (the pairs between two of the check's marks, at most
// name_limit), each compared before it is written with the old name the
// check saw there. A file cut shorter meanwhile is written no further.
void relabel_runs(PackedFile& f, const NameRuns& runs, std::size_t batch,
                  Writing& out) {
  if (batch > name_limit) batch = name_limit;
  std::vector<OldName> names;
  names.reserve(batch);
  auto flush = [&] {
    if (f.shrunk()) {
      out.changed = true;
    } else {
      write_names(f, names, out);
    }
    names.clear();
    return !out.changed && out.failure.empty();
  };
  for (const NameRun& r : runs.kept) {
    for (std::size_t i = 0; i < r.count; ++i) {
      OldName n;
      n.off = r.start + i * r.stride;
      std::memcpy(n.bytes, r.bytes, 8);
      names.push_back(n);
      if (names.size() == batch && !flush()) return;
    }
  }
  if (!names.empty()) flush();
}

// Straight to the check's runs of names while they fit its table, by a
// second walk past it.
void relabel_file(PackedFile& f, bool swap, RuleCache& rule, const Walk& check,
                  const NameRuns& runs, Writing& out) {
  if (runs.overflow) {
    relabel_all(f, swap, rule, check, out);
  } else {
    relabel_runs(f, runs, static_cast<std::size_t>(check.marks.every), out);
  }
}

std::string pairs_text(Word n) {
  return std::to_string(n) + (n == 1 ? " pair" : " pairs");
}

}  // namespace

void PkrenameTestPeer::set_limits(std::size_t checkpoints, std::size_t names,
                                  std::size_t runs) {
  checkpoint_limit = checkpoints < 2 ? 2 : checkpoints;
  name_limit = names < 1 ? 1 : names;
  run_limit = runs;
}

void PkrenameTestPeer::reset() { set_limits(1024, 8192, 4096); }

int pkrename_file(std::string_view path, Word NAME, bool dry_run,
                  std::string& report) {
  const std::string file(path);
  auto refuse = [&](const std::string& why) {
    report = file + ": " + why;
    return kPkrenameLeftAlone;
  };
  // A second signal ends the run at once: what it leaves is said then.
  const std::string untouched =
      "pkrename: " + file + ": stopped during its check; it was not changed\n";
  const std::string mixed =
      "pkrename: " + file +
      ": stopped while its names were written: some pairs have the new name "
      "and the rest the old one; run pkrename again to complete it\n";
  set_second_signal_note(untouched);
  struct ClearNote {
    ~ClearNote() { set_second_signal_note(""); }
  } clear_note;

  PackedFile f;
  if (const std::string why = f.open(file, !dry_run); !why.empty()) {
    // A stop ends the wait for another run's lock.
    if (stop_signal != 0) {
      report = file + ": left alone: the run was stopped before its check";
      return kPkrenameStopped;
    }
    return refuse(why);
  }
  // No label at all: a copy would be empty, the file is not.
  if (f.size() < 4) {
    return refuse("the file ends before the label record" + at_pair(1));
  }
  bool swap = false;
  if (const std::string why = byte_order(f, file, swap); !why.empty()) {
    return refuse(why);
  }
  // Pairs of 16 KiB and more: labels and lengths are read where they lie.
  const unsigned char* head = f.size() >= 76 ? f.get(0, 76) : nullptr;
  const bool large = head != nullptr && length_at(head + 72, swap) >= 16384;
  f.choose_reads(large);

  unsigned char bytes[8];
  name_bytes(NAME, swap, bytes);
  RuleCache rule;
  NameRuns runs;
  Walk check;
  check.stoppable = true;
  check.name = bytes;
  check.runs = &runs;
  walk_pairs(f, swap, rule, check);
  if (check.stopped) {
    report = file + ": left alone: the run was stopped during its check";
    return kPkrenameStopped;
  }
  if (!check.problem.empty()) return refuse(check.problem);

  const Word pairs = check.end.pairs;
  char name[4];
  std::memcpy(name, &NAME, 4);
  const std::string n(name, 4);
  if (check.differ == 0) {
    report = file + ": all " + pairs_text(pairs) + " already named " + n;
    return kPkrenameRelabelled;
  }
  if (dry_run) {
    report =
        file + ": " + pairs_text(check.differ) + " would be renamed to " + n;
    return kPkrenameRelabelled;
  }

  Writing out;
  out.bytes = bytes;
  set_second_signal_note(mixed);
  relabel_file(f, swap, rule, check, runs, out);
  // Pairs added meanwhile were never checked, nor relabelled.
  if (!out.changed && out.failure.empty() && !f.same_size()) {
    out.changed = true;
  }
  std::string failure = out.failure;
  if (failure.empty()) failure = f.sync();
  set_second_signal_note("");
  if (!failure.empty()) {
    // Every name word is written whole: the file is valid, some pairs
    // renamed and the rest not, and a second run completes it.
    report = file + ": writing failed: " + failure +
             "; some pairs may have the new name, run pkrename again";
    return kPkrenameLeftAlone;
  }
  if (out.changed) {
    report = file + " changed during the run; it was not relabelled" +
             (out.done > 0 ? " past pair " + std::to_string(out.done) : "");
    return kPkrenameLeftAlone;
  }
  report = file + ": " + pairs_text(check.differ) + " renamed to " + n;
  return kPkrenameRelabelled;
}

}  // namespace tavren

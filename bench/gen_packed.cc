// Makes the benchmark's packed-record inputs and checks relabelled outputs.
//
//   gen_packed write FILE [options]   writes the input file
//   gen_packed check FILE [options]   compares FILE with the expected output
//
// Options: --kind NAME (label word 1, default GRID), --nx N --ny N (label
// words 5 and 6), --npack N (label word 8), --bytes N (the file holds as many
// pairs as fit in N bytes, at least one), --order little|big, --name NAME
// (label word 3: the old name for write, the new one for check).
//
// The framing is written here byte by byte, independent of the program's
// own unit layer, so a fault there cannot hide in the comparison. A few
// prepared pairs with different data are repeated; label word 2 carries the
// pair's number, so a lost, doubled or reordered pair shows in the check.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Word = std::int64_t;

constexpr int kPatterns = 8;
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

struct Options {
  std::string kind = "GRID";
  Word nx = 128;
  Word ny = 64;
  Word npack = 1;
  std::uint64_t bytes = std::uint64_t{1} << 30;
  bool big = false;
  std::string name = "OLDN";
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "gen_packed: %s\n", text.c_str());
  std::exit(2);
}

// A name word as a number: the first character in the most significant
// byte, four blanks in the low four bytes.
Word name_word(std::string_view name) {
  std::uint64_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = i < static_cast<int>(name.size()) ? name[i] : ' ';
    v = (v << 8) | c;
  }
  return static_cast<Word>((v << 32) | 0x20202020u);
}

bool is_kind(const Options& o, std::string_view k) { return o.kind == k; }

// Data words of one pair, by the length rule on an 8-byte-word host.
Word data_words(const Options& o) {
  if (o.npack < 0 || o.npack > 32) die("npack must be 0..32");
  Word nwds = o.nx * o.ny;
  if (is_kind(o, "SPEC") || is_kind(o, "FOUR")) nwds *= 2;
  if (is_kind(o, "LABL")) nwds = 10;
  if (o.npack <= 1) return nwds > 0 ? nwds : 0;
  const Word nbits = 64 / o.npack;
  const Word npack64 = 2 * (32 / nbits) > 1 ? 2 * (32 / nbits) : 1;
  auto ceil_div = [](Word a, Word b) { return a > 0 ? (a + b - 1) / b : 0; };
  const Word len = is_kind(o, "SPEC") ? 11 + ceil_div(nwds - 1, npack64)
                                      : 10 + ceil_div(nwds, npack64);
  return len - 8;
}

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// Encodes pairs in the file's byte order.
class Encoder {
 public:
  explicit Encoder(bool big) : big_(big) {}
  void word(unsigned char* p, Word v) const {
    auto u = static_cast<std::uint64_t>(v);
    if (big_) u = __builtin_bswap64(u);
    std::memcpy(p, &u, 8);
  }
  void length(unsigned char* p, std::uint32_t n) const {
    if (big_) n = __builtin_bswap32(n);
    std::memcpy(p, &n, 4);
  }

 private:
  bool big_;
};

// The prepared pairs, each laid out exactly as on disk; label word 2 is
// patched per pair.
struct Pairs {
  std::size_t pair_bytes = 0;
  std::size_t seq_offset = 4 + 8;    // label word 2, after the length field
  std::vector<unsigned char> bytes;  // kPatterns pairs back to back
};

Pairs prepare(const Options& o) {
  const Encoder enc(o.big);
  const Word nd = data_words(o);
  Pairs p;
  p.pair_bytes = (4 + 64 + 4) + (4 + 8 * static_cast<std::size_t>(nd) + 4);
  p.bytes.resize(p.pair_bytes * kPatterns);
  const bool characters = is_kind(o, "CHAR") || is_kind(o, "LABL");
  const Word label[8] = {
      name_word(o.kind), 0, name_word(o.name), 4242, o.nx, o.ny, 7, o.npack};
  std::uint64_t seed = 0x0102030405060708u;
  for (int k = 0; k < kPatterns; ++k) {
    unsigned char* q = p.bytes.data() + k * p.pair_bytes;
    enc.length(q, 64);
    for (int i = 0; i < 8; ++i) enc.word(q + 4 + 8 * i, label[i]);
    enc.length(q + 68, 64);
    q += 72;
    const auto n = static_cast<std::uint32_t>(8 * nd);
    enc.length(q, n);
    for (Word i = 0; i < nd; ++i) {
      std::uint64_t v = splitmix(seed);
      // Printable text, one character a byte, the first character in the
      // most significant byte like a name word.
      if (characters) {
        std::uint64_t t = 0;
        for (int b = 0; b < 8; ++b) t = (t << 8) | (0x20 + (v >> (8 * b)) % 95);
        v = t;
      }
      enc.word(q + 4 + 8 * i, static_cast<Word>(v));
    }
    enc.length(q + 4 + n, n);
  }
  return p;
}

// Fills buf with pairs first..first+count-1 (numbered from 1).
void fill(const Pairs& p, const Encoder& enc, std::uint64_t first,
          std::size_t count, unsigned char* buf) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t seq = first + i;
    const unsigned char* src =
        p.bytes.data() + (seq % kPatterns) * p.pair_bytes;
    std::memcpy(buf, src, p.pair_bytes);
    enc.word(buf + p.seq_offset, static_cast<Word>(seq));
    buf += p.pair_bytes;
  }
}

Word parse_int(std::string_view s, const char* what) {
  Word v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    die(std::string("bad number for ") + what + ": " + std::string(s));
  }
  return v;
}

// 1073741824, or with a suffix K, M or G (powers of 1024).
std::uint64_t parse_size(std::string_view s) {
  std::uint64_t mul = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'K':
        mul = 1u << 10;
        break;
      case 'M':
        mul = 1u << 20;
        break;
      case 'G':
        mul = 1u << 30;
        break;
      default:
        break;
    }
    if (mul != 1) s.remove_suffix(1);
  }
  return static_cast<std::uint64_t>(parse_int(s, "--bytes")) * mul;
}

void write_all(int fd, const unsigned char* p, std::size_t n,
               const char* path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die(std::string("write ") + path + ": " + std::strerror(errno));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Reads up to n bytes; fewer only at the end of the file.
std::size_t read_full(int fd, unsigned char* p, std::size_t n,
                      const char* path) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die(std::string("read ") + path + ": " + std::strerror(errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

int run(bool check, const char* path, const Options& o) {
  const Pairs p = prepare(o);
  const Encoder enc(o.big);
  const std::uint64_t total =
      o.bytes / p.pair_bytes > 0 ? o.bytes / p.pair_bytes : 1;
  const std::size_t per_chunk =
      kChunkBytes / p.pair_bytes > 0 ? kChunkBytes / p.pair_bytes : 1;
  std::vector<unsigned char> want(per_chunk * p.pair_bytes);
  std::vector<unsigned char> got(check ? want.size() : 0);

  const int fd = check ? ::open(path, O_RDONLY)
                       : ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(std::string("open ") + path + ": " + std::strerror(errno));

  for (std::uint64_t done = 0; done < total;) {
    const std::size_t n = total - done < per_chunk
                              ? static_cast<std::size_t>(total - done)
                              : per_chunk;
    const std::size_t bytes = n * p.pair_bytes;
    fill(p, enc, done + 1, n, want.data());
    if (!check) {
      write_all(fd, want.data(), bytes, path);
    } else {
      const std::size_t r = read_full(fd, got.data(), bytes, path);
      if (r != bytes || std::memcmp(got.data(), want.data(), bytes) != 0) {
        std::size_t at = 0;
        while (at < r && got[at] == want[at]) ++at;
        std::fprintf(
            stderr,
            "gen_packed: %s differs from the expected relabel at "
            "byte %llu (pair %llu)%s\n",
            path, static_cast<unsigned long long>(done * p.pair_bytes + at),
            static_cast<unsigned long long>(done + at / p.pair_bytes + 1),
            r < bytes ? ", file too short" : "");
        return 1;
      }
    }
    done += n;
  }
  if (check) {
    unsigned char extra;
    if (read_full(fd, &extra, 1, path) != 0) {
      std::fprintf(stderr, "gen_packed: %s is longer than expected\n", path);
      return 1;
    }
  }
  if (::close(fd) != 0) {
    die(std::string("close ") + path + ": " + std::strerror(errno));
  }
  std::printf("%s %llu pairs %llu bytes\n", check ? "ok" : "wrote",
              static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(total * p.pair_bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: gen_packed write|check FILE [--kind K] [--nx N] "
                 "[--ny N] [--npack N] [--bytes N[K|M|G]] "
                 "[--order little|big] [--name NAME]\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode != "write" && mode != "check") die("mode must be write or check");
  Options o;
  for (int i = 3; i < argc; i += 2) {
    const std::string_view key = argv[i];
    if (i + 1 >= argc) die("missing value for " + std::string(key));
    const std::string_view val = argv[i + 1];
    if (key == "--kind") {
      o.kind = val;
    } else if (key == "--nx") {
      o.nx = parse_int(val, "--nx");
    } else if (key == "--ny") {
      o.ny = parse_int(val, "--ny");
    } else if (key == "--npack") {
      o.npack = parse_int(val, "--npack");
    } else if (key == "--bytes") {
      o.bytes = parse_size(val);
    } else if (key == "--order") {
      if (val != "little" && val != "big") die("order must be little or big");
      o.big = val == "big";
    } else if (key == "--name") {
      o.name = val;
    } else {
      die("unknown option " + std::string(key));
    }
  }
  if (o.kind.size() != 4 || o.name.size() > 4) {
    die("kind must be 4 characters, name at most 4");
  }
  return run(mode == "check", argv[2], o);
}

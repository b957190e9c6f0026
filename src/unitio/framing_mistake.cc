#include <sys/types.h>

#include <cstdint>
#include <string>

#include "machine/byteswap.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

std::string bytes_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A field of the file at offset in its byte order, 4 or 8 bytes; a 4-byte
// one with the top bit set (a subrecord's negated count) reads as ~0.
// False where it cannot be had (a pipe, the end of the file).
bool peek_field(int fd, std::uint64_t at, bool wide, bool swap,
                std::uint64_t& value) {
  unsigned char b[8];
  const std::size_t n = wide ? 8 : 4;
  if (fd < 0 || sysio->pread(fd, b, n, static_cast<off_t>(at)) !=
                    static_cast<ssize_t>(n)) {
    return false;
  }
  if (wide) {
    value = swap ? bswap64(load64(b)) : load64(b);
  } else {
    const std::uint32_t v = swap ? bswap32(load32(b)) : load32(b);
    value = v & 0x80000000u ? ~0ull : v;
  }
  return true;
}

}  // namespace

std::string framing_mistake(int fd, std::uint64_t size, bool swap,
                            std::uint64_t lead_at, std::int64_t trail) {
  // 8-byte length fields around the record: the same count before and
  // after, 8 bytes wide.
  std::uint64_t n = 0;
  std::uint64_t after = 0;
  if (peek_field(fd, lead_at, true, swap, n) && (n == 0 || n > size)) {
    // 8-byte counts in the other byte order read as 0 or huge here.
    n = bswap64(n);
  }
  if (n > 0 && n <= size && lead_at + 16 + n <= size &&
      peek_field(fd, lead_at + 8 + n, true, swap, after) &&
      (after == n || bswap64(after) == n)) {
    return "; the file looks written with 8-byte record markers (" +
           bytes_text(n) +
           " between 8-byte counts; gfortran -frecord-marker=8, or "
           "FortranFile's header_dtype='<u8'): write it with 4-byte "
           "ones, the default of both";
  }
  // No trailing length fields: each count is followed by its data and the
  // next count, and read so, from this record on, the file ends exactly
  // after a record's data (a few dozen records are enough to tell).
  if (trail > 0) {
    std::uint64_t at = lead_at;
    for (int hops = 0; hops < 64 && at < size; ++hops) {
      std::uint64_t len = 0;
      if (at + 4 > size || !peek_field(fd, at, false, swap, len) ||
          len == ~0ull) {
        return {};
      }
      at += 4 + len;
    }
    if (at <= size) {
      return "; the trailing one reads as the leading length of a next "
             "record: was the file written without trailing length "
             "fields? Each record needs its byte count both before and "
             "after its data";
    }
  }
  return {};
}

}  // namespace tavren

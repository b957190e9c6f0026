// The one place that swaps bytes. Framing lengths, record words and reverse
// all come here, so a byte order mistake can only live in one file.
#ifndef TAVREN_MACHINE_BYTESWAP_H_
#define TAVREN_MACHINE_BYTESWAP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavren {

constexpr std::uint32_t bswap32(std::uint32_t v) {
  return __builtin_bswap32(v);
}
constexpr std::uint64_t bswap64(std::uint64_t v) {
  return __builtin_bswap64(v);
}

// Unaligned loads and stores through memcpy: never cast a byte pointer.
inline std::uint32_t load32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store32(void* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline std::uint64_t load64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store64(void* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline constexpr bool kHostLittleEndian =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Swaps n 8-byte words in place. The loop is plain so the compiler
// vectorises it.
inline void swap_words(std::int64_t* w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = static_cast<std::int64_t>(bswap64(static_cast<std::uint64_t>(w[i])));
  }
}

// Copies n 8-byte words from src to dst (bytes, any alignment), swapping
// each.
inline void copy_swapped(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (std::size_t i = 0; i < n; ++i) {
    store64(d + 8 * i, bswap64(load64(s + 8 * i)));
  }
}

}  // namespace tavren

#endif  // TAVREN_MACHINE_BYTESWAP_H_

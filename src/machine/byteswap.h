// The one place that swaps bytes. Framing lengths, record words and reverse
// all come here, so a byte order mistake can only live in one file.
#ifndef TAVREN_MACHINE_BYTESWAP_H_
#define TAVREN_MACHINE_BYTESWAP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

namespace byteswap_detail {

// The plain loops: the fallback on hosts without a vector byte shuffle, the
// tail of the vector loops, and the oracle tests hold those to.
inline void copy_swapped_scalar(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (std::size_t i = 0; i < n; ++i) {
    store64(d + 8 * i, bswap64(load64(s + 8 * i)));
  }
}

#if defined(__x86_64__)
// The four words of one 32-byte block, each reversed within its 16-byte
// lane by one byte shuffle. The default x86-64 target has no such shuffle,
// so this is built for AVX2 alone and chosen at run time.
__attribute__((target("avx2"))) inline void swap_block_avx2(
    unsigned char* to, const unsigned char* from) {
  const __m256i order =
      _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                       6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  __m256i v;
  std::memcpy(&v, from, sizeof v);
  v = _mm256_shuffle_epi8(v, order);
  std::memcpy(to, &v, sizeof v);
}

// Any alignment; dst may be src, as each block is loaded before it is
// stored.
__attribute__((target("avx2"))) inline void copy_swapped_avx2(void* dst,
                                                              const void* src,
                                                              std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    swap_block_avx2(d + 8 * i, s + 8 * i);
    swap_block_avx2(d + 8 * i + 32, s + 8 * i + 32);
  }
  if (i + 4 <= n) {
    swap_block_avx2(d + 8 * i, s + 8 * i);
    i += 4;
  }
  copy_swapped_scalar(d + 8 * i, s + 8 * i, n - i);
}

// Whether the processor has AVX2 and the system keeps its registers
// (OSXSAVE, and the SSE and AVX state in XCR0). Asked here, at the first
// swap, rather than by the compiler runtime's check at every start: each
// process of a batch would pay its processor queries, on a virtual
// machine each a trip to the host, and most runs never swap.
inline bool cpu_has_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6U) != 6U) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}

// Asked once; the answer holds for the run.
inline bool use_avx2() {
  static const bool yes = cpu_has_avx2();
  return yes;
}
#endif

}  // namespace byteswap_detail

// Copies n 8-byte words from src to dst (bytes, any alignment), swapping
// each. dst may equal src; other overlaps are not allowed.
inline void copy_swapped(void* dst, const void* src, std::size_t n) {
#if defined(__x86_64__)
  // A few words are not worth the vector set-up.
  if (n >= 4 && byteswap_detail::use_avx2()) {
    byteswap_detail::copy_swapped_avx2(dst, src, n);
    return;
  }
#endif
  byteswap_detail::copy_swapped_scalar(dst, src, n);
}

// Swaps n 8-byte words in place.
inline void swap_words(std::int64_t* w, std::size_t n) {
  copy_swapped(w, w, n);
}

}  // namespace tavren

#endif  // TAVREN_MACHINE_BYTESWAP_H_

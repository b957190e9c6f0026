#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/byteswap.h"
#include "machine/machine.h"

namespace tavren {
namespace {

std::uint64_t manual_swap64(std::uint64_t v) {
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out = (out << 8) | ((v >> (8 * i)) & 0xff);
  return out;
}

// The bytes of a word in memory order.
std::string memory_bytes(Word w) {
  std::string s(sizeof w, '\0');
  std::memcpy(s.data(), &w, sizeof w);
  return s;
}

TEST(ProbesTest, HostIsLittleEndianWithEightByteWords) {
  EXPECT_EQ(lendian(), kTrue);
  for (Word dummy : {Word{0}, Word{-1}, Word{12345}}) {
    EXPECT_EQ(me32o64(dummy), 1);
    EXPECT_EQ(inteflt(dummy), 1);
  }
  // The kept scratch words of inteflt do not change a repeated answer.
  EXPECT_EQ(inteflt(0), inteflt(0));
}

TEST(Nc4to8Test, NameWordsAreTheCharactersThenFourBlanks) {
  const struct {
    const char* name;
    std::uint64_t word;
  } cases[] = {
      {"SPEC", 0x2020202043455053u},
      {"    ", 0x2020202020202020u},
      {"LABL", 0x202020204c42414cu},
      {"ab", 0x2020202020206261u},  // a short name is blank-padded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Word w = nc4to8(c.name);
    EXPECT_EQ(static_cast<std::uint64_t>(w), c.word);
    EXPECT_EQ(memory_bytes(w),
              (std::string(c.name) + "        ").substr(0, 4) + "    ");
  }
  // Only the first four characters count.
  EXPECT_EQ(nc4to8("SPECTRUM"), nc4to8("SPEC"));
}

TEST(Nc4to8Test, FirstCallStoresMachineType) {
  nc4to8("FOUR");
  EXPECT_EQ(machtyp.MACHINE, 1);
  EXPECT_EQ(machtyp.INTSIZE, 1);
}

TEST(ReverseTest, ReversesEightOrTheLowFourBytes) {
  const struct {
    std::uint64_t in;
    Word nbytes;
    std::uint64_t out;
  } cases[] = {
      {0x0102030405060708u, 8, 0x0807060504030201u},
      {0x0102030405060708u, 4, 0x08070605u},  // high half becomes 0
      {0x2020202043455053u, 8, 0x5350454320202020u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nbytes);
    Word x = static_cast<Word>(c.in);
    reverse(x, c.nbytes);
    EXPECT_EQ(static_cast<std::uint64_t>(x), c.out);
  }
  Word kind = nc4to8("SPEC");
  reverse(kind, 8);
  EXPECT_EQ(memory_bytes(kind), std::string("    CEPS"));
  reverse(kind, 8);
  EXPECT_EQ(kind, nc4to8("SPEC"));
}

TEST(ByteswapTest, MatchesAByteByByteSwap) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t v = rng();
    ASSERT_EQ(bswap64(v), manual_swap64(v));
    ASSERT_EQ(bswap32(static_cast<std::uint32_t>(v)),
              manual_swap64(v << 32 >> 32) >> 32);
  }
  // Unaligned source and destination.
  unsigned char src[17], dst[17];
  for (int i = 0; i < 17; ++i) src[i] = static_cast<unsigned char>(i);
  copy_swapped(dst + 1, src + 1, 2);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(dst[1 + i], src[8 - i]);
    EXPECT_EQ(dst[9 + i], src[16 - i]);
  }
}

// The vector swap (where the host has it) and the dispatching entry points
// against the plain loop, byte for byte: lengths around the 4- and 8-word
// blocks, every source misalignment and several destination ones, and in
// place.
TEST(ByteswapTest, VectorSwapMatchesThePlainLoop) {
  std::mt19937_64 rng(7);
  std::vector<unsigned char> src(8 * 70 + 16);
  for (auto& b : src) b = static_cast<unsigned char>(rng());
#if defined(__x86_64__)
  const bool vector = byteswap_detail::use_avx2();
#endif
  for (std::size_t n = 0; n <= 70; ++n) {
    for (std::size_t from = 0; from < 8; ++from) {
      for (std::size_t to = 0; to < 8; to += 3) {
        SCOPED_TRACE("words " + std::to_string(n) + " source offset " +
                     std::to_string(from) + " destination offset " +
                     std::to_string(to));
        // Guard bytes around the destination show a store beyond n words.
        std::vector<unsigned char> want(src.size(), 0xA5);
        std::vector<unsigned char> got(src.size(), 0xA5);
        byteswap_detail::copy_swapped_scalar(want.data() + to,
                                             src.data() + from, n);
        for (std::size_t i = 0; i < 8 * n; ++i) {
          ASSERT_EQ(want[to + i], src[from + 8 * (i / 8) + 7 - i % 8]);
        }
        copy_swapped(got.data() + to, src.data() + from, n);
        ASSERT_EQ(got, want);
#if defined(__x86_64__)
        if (vector) {
          std::fill(got.begin(), got.end(), 0xA5);
          byteswap_detail::copy_swapped_avx2(got.data() + to, src.data() + from,
                                             n);
          ASSERT_EQ(got, want);
        }
#endif
        // In place, at the source's offset.
        std::vector<unsigned char> in_place = src;
        copy_swapped(in_place.data() + from, in_place.data() + from, n);
        ASSERT_EQ(std::memcmp(in_place.data() + from, want.data() + to, 8 * n),
                  0);
      }
    }
    // One word more than n, so that data() is never null.
    std::vector<std::int64_t> words(n + 1);
    std::memcpy(words.data(), src.data(), 8 * n);
    swap_words(words.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(static_cast<std::uint64_t>(words[i]),
                manual_swap64(load64(src.data() + 8 * i)));
    }
  }
}

TEST(ReverseDeathTest, InvalidWidthStopsWithItsMessage) {
  for (Word nbytes : {Word{0}, Word{2}, Word{16}, Word{-8}}) {
    SCOPED_TRACE(nbytes);
    Word x = 7;
    EXPECT_EXIT(reverse(x, nbytes), ::testing::ExitedWithCode(1),
                "^REVERSE CALLED WITH INVALID NBYTES\n$");
  }
}

}  // namespace
}  // namespace tavren

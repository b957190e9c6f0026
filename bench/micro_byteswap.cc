// Byte swapping of one record's words: in place (swap_words, the reversal of
// character data) and while copying (copy_swapped, a big-endian unit's
// transfer), against a plain memcpy of the same bytes. The sizes are a
// "LABL" record (10 words), a 128 x 64 grid (8192) and the largest record
// the program copies (65343).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/byteswap.h"

namespace {

std::vector<std::int64_t> filled(std::size_t n) {
  std::vector<std::int64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::int64_t>(0x0102030405060708u * (i + 1));
  }
  return v;
}

void BM_SwapWords(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto words = filled(n);
  for (auto _ : state) {
    tavren::swap_words(words.data(), n);
    benchmark::DoNotOptimize(words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * n * 8));
}

void BM_CopySwapped(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto src = filled(n);
  std::vector<std::int64_t> dst(n);
  for (auto _ : state) {
    tavren::copy_swapped(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * n * 8));
}

// Unaligned source, as when the words sit right after a 4-byte length field
// in an I/O buffer.
void BM_CopySwappedUnaligned(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> src(n * 8 + 4, 0x5a);
  std::vector<std::int64_t> dst(n);
  for (auto _ : state) {
    tavren::copy_swapped(dst.data(), src.data() + 4, n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * n * 8));
}

void BM_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto src = filled(n);
  std::vector<std::int64_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n * 8);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * n * 8));
}

BENCHMARK(BM_SwapWords)->Arg(10)->Arg(8192)->Arg(65343);
BENCHMARK(BM_CopySwapped)->Arg(10)->Arg(8192)->Arg(65343);
BENCHMARK(BM_CopySwappedUnaligned)->Arg(10)->Arg(8192)->Arg(65343);
BENCHMARK(BM_Memcpy)->Arg(10)->Arg(8192)->Arg(65343);

}  // namespace

BENCHMARK_MAIN();

// Record transfer through the unit layer: writing records, reading them,
// and the copy of a label-and-data pair that a relabel does per pair, in the
// host's byte order and big-endian. Files live in a fresh directory under
// /dev/shm when it exists (TMPDIR otherwise), so the figures are the unit
// layer's and the kernel's copy, not a disk's.
//
// Arguments after the benchmark library's own: none.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "unitio/unitio.h"

namespace {

using tavren::Word;

// Past this many bytes a writing benchmark rewinds, so the next write cuts
// the file and the run stays within a bounded amount of memory.
constexpr std::int64_t kFileBytes = std::int64_t{64} << 20;

std::string g_dir;

std::string path_of(const std::string& name) { return g_dir + "/" + name; }

// Little-endian units are numbered from 20, big-endian ones from 40;
// FORT_CONVERT<unit> makes the latter big-endian at their open.
Word unit_for(Word base, bool big) { return base + (big ? 20 : 0); }

void open_unit(Word unit, const std::string& file, bool big) {
  const std::string var = "FORT_CONVERT" + std::to_string(unit);
  if (big) {
    setenv(var.c_str(), "BIG_ENDIAN", 1);
  } else {
    unsetenv(var.c_str());
  }
  if (const int err = tavren::unit_open(unit, file, tavren::Form::unformatted);
      err != 0) {
    std::fprintf(stderr, "micro_unitio: open %s: %s\n", file.c_str(),
                 std::string(tavren::unit_error_text(err)).c_str());
    std::exit(2);
  }
}

std::vector<Word> words_of(Word n) {
  std::vector<Word> v(static_cast<std::size_t>(n));
  for (Word i = 0; i < n; ++i) v[i] = 0x0102030405060708 * (i + 1);
  return v;
}

Word records_per_file(Word words) {
  const Word bytes = 8 * words + 8;
  return kFileBytes / bytes > 0 ? kFileBytes / bytes : 1;
}

void BM_WriteRecord(benchmark::State& state) {
  const Word n = state.range(0);
  const bool big = state.range(1) != 0;
  const Word unit = unit_for(1, big);
  open_unit(unit, path_of("write.dat"), big);
  const auto words = words_of(n);
  const Word per_file = records_per_file(n);
  Word in_file = 0;
  for (auto _ : state) {
    if (in_file == per_file) {
      state.PauseTiming();
      tavren::unit_rewind(unit);
      in_file = 0;
      state.ResumeTiming();
    }
    if (tavren::unit_write_record(unit, words.data(), n) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    ++in_file;
  }
  tavren::unit_close(unit);
  state.SetBytesProcessed(state.iterations() * 8 * n);
}

// A file of records of n words, written through the unit layer itself.
void make_file(const std::string& file, Word n, bool big, Word count) {
  const Word unit = unit_for(2, big);
  open_unit(unit, file, big);
  const auto words = words_of(n);
  for (Word i = 0; i < count; ++i) {
    tavren::unit_write_record(unit, words.data(), n);
  }
  tavren::unit_close(unit);
}

void BM_ReadRecord(benchmark::State& state) {
  const Word n = state.range(0);
  const bool big = state.range(1) != 0;
  const std::string file = path_of("read.dat");
  make_file(file, n, big, records_per_file(n));
  const Word unit = unit_for(3, big);
  open_unit(unit, file, big);
  std::vector<Word> words(static_cast<std::size_t>(n));
  for (auto _ : state) {
    tavren::Outcome got = tavren::unit_read_record(unit, words.data(), n);
    if (got == tavren::Outcome::end_of_file) {
      state.PauseTiming();
      tavren::unit_rewind(unit);
      state.ResumeTiming();
      got = tavren::unit_read_record(unit, words.data(), n);
    }
    if (got != tavren::Outcome::done) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(words.data());
  }
  tavren::unit_close(unit);
  std::filesystem::remove(file);
  state.SetBytesProcessed(state.iterations() * 8 * n);
}

// One pair as the relabel moves it: read the label record and the data
// record, write both. Input and output in the same byte order.
void BM_CopyPair(benchmark::State& state) {
  const Word n = state.range(0);
  const bool big = state.range(1) != 0;
  const std::string file = path_of("pairs.dat");
  const Word pairs = records_per_file(n + 8) / 2 + 1;
  {
    const Word unit = unit_for(4, big);
    open_unit(unit, file, big);
    const auto label = words_of(8);
    const auto data = words_of(n);
    for (Word i = 0; i < pairs; ++i) {
      tavren::unit_write_record(unit, label.data(), 8);
      tavren::unit_write_record(unit, data.data(), n);
    }
    tavren::unit_close(unit);
  }
  const Word in = unit_for(5, big);
  const Word out = unit_for(6, big);
  open_unit(in, file, big);
  open_unit(out, path_of("copy.dat"), big);
  std::vector<Word> buf(static_cast<std::size_t>(n + 8));
  Word in_file = 0;
  for (auto _ : state) {
    if (in_file == pairs) {
      state.PauseTiming();
      tavren::unit_rewind(in);
      tavren::unit_rewind(out);
      in_file = 0;
      state.ResumeTiming();
    }
    if (tavren::unit_read_record(in, buf.data(), 8) != tavren::Outcome::done ||
        tavren::unit_read_record(in, buf.data() + 8, n) !=
            tavren::Outcome::done ||
        tavren::unit_write_record(out, buf.data(), 8) != 0 ||
        tavren::unit_write_record(out, buf.data() + 8, n) != 0) {
      state.SkipWithError("copy failed");
      break;
    }
    ++in_file;
  }
  tavren::unit_close(in);
  tavren::unit_close(out);
  std::filesystem::remove(file);
  std::filesystem::remove(path_of("copy.dat"));
  state.SetBytesProcessed(state.iterations() * 8 * (n + 8));
}

// Word counts: a "LABL" record, a 128 x 64 grid, the largest data record
// the program copies. Second argument: 1 for a big-endian unit.
void sizes(benchmark::internal::Benchmark* b) {
  for (int big : {0, 1}) {
    for (int n : {10, 8192, 65343}) b->Args({n, big});
  }
}

BENCHMARK(BM_WriteRecord)->Apply(sizes);
BENCHMARK(BM_ReadRecord)->Apply(sizes);
BENCHMARK(BM_CopyPair)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char* base =
      std::filesystem::is_directory("/dev/shm")
          ? "/dev/shm"
          : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string templ = std::string(base) + "/tavren-micro.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("micro_unitio: mkdtemp");
    return 2;
  }
  g_dir = templ;
  benchmark::AddCustomContext("files", g_dir);

  tavren::unit_init(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tavren::unit_close_all();
  std::filesystem::remove_all(g_dir);
  return 0;
}

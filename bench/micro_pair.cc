// The relabel's work for one pair, as the driver does it: the reader
// delivers a pair (fbuffin), the name goes into label word 3, the writer
// puts the pair out (fbufout). Files on tmpfs, so the figure is the
// program's own cost per pair; items/s is pairs per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "machine/machine.h"
#include "records/records.h"
#include "unitio/unitio.h"

namespace {

using tavren::Word;

std::string g_dir;

void must(int err, const char* what) {
  if (err == 0) return;
  std::fprintf(stderr, "micro_pair: %s: %s\n", what,
               std::string(tavren::unit_error_text(err)).c_str());
  std::exit(2);
}

// A file of pairs of the kind ("LABL": ten words of text; "GRID": data
// words of nx points), written by the program's own writer.
std::string make_input(const char* kind, Word nx, Word pairs) {
  const std::string file = g_dir + "/" + kind + ".pk";
  must(tavren::unit_open(30, file, tavren::Form::unformatted), "open");
  std::vector<Word> buf(static_cast<std::size_t>(nx + 18), 0x2020202020202020);
  buf[0] = tavren::nc4to8(kind);
  buf[1] = 1990010100;
  buf[2] = tavren::nc4to8("TEMP");
  buf[3] = 0;
  buf[4] = nx;
  buf[5] = 1;
  buf[6] = 0;
  buf[7] = 1;
  Word LEN = 0, NWDS = 0, NPACK = 0;
  tavren::lblchk(LEN, NWDS, NPACK, buf.data());
  for (Word i = 0; i < pairs; ++i) {
    Word K = 0;
    tavren::fbufout(30, buf.data(), LEN, K);
    if (K != -2) must(EIO, "write the input");
  }
  must(tavren::unit_close(30), "close the input");
  return file;
}

void relabel_pairs(benchmark::State& state, const char* kind, Word nx) {
  const Word pairs = (Word{32} << 20) / (8 * (nx + 8) + 16) + 1;
  const std::string in = make_input(kind, nx, pairs);
  const std::string out = g_dir + "/out.pk";
  must(tavren::unit_open(31, in, tavren::Form::unformatted), "open in");
  must(tavren::unit_open(32, out, tavren::Form::unformatted), "open out");
  const Word NAME = tavren::nc4to8("NEWN");
  if (tavren::icom.IBUF == nullptr) tavren::icom.IBUF = tavren::ibuf_allocate();
  const Word LA = tavren::ibuf_words();
  Word left = pairs;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      tavren::unit_rewind(31);
      tavren::unit_rewind(32);
      left = pairs;
      state.ResumeTiming();
    }
    Word K = 0, LEN = 0;
    tavren::fbuffin(31, tavren::icom.IBUF, LA, K, LEN);
    if (K >= 0) {
      state.SkipWithError("read failed");
      break;
    }
    tavren::icom.IBUF[2] = NAME;
    tavren::fbufout(32, tavren::icom.IBUF, LEN, K);
    tavren::unit_mark(32);
    --left;
  }
  state.SetItemsProcessed(state.iterations());
  tavren::unit_close(31);
  tavren::unit_close(32);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

void BM_RelabelTextPair(benchmark::State& state) {
  relabel_pairs(state, "LABL", 1);
}
void BM_RelabelGridPair(benchmark::State& state) {
  relabel_pairs(state, "GRID", 8192);
}

BENCHMARK(BM_RelabelTextPair);
BENCHMARK(BM_RelabelGridPair);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                     : std::getenv("TMPDIR") ? std::getenv("TMPDIR")
                                             : "/tmp";
  std::string templ = std::string(base) + "/tavren-pair.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("micro_pair: mkdtemp");
    return 2;
  }
  g_dir = templ;
  tavren::unit_init(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tavren::unit_close_all();
  std::filesystem::remove_all(g_dir);
  return 0;
}

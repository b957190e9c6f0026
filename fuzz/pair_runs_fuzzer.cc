// The copy's pair runs against the reader and writer on arbitrary file
// bytes: the driver's loop run twice over the same file, once taking pairs
// in pair runs (copy_pair_runs) where it can and once pair by pair, must
// write the same bytes, print the same lines, end with the same status and
// count the same pairs, also when the output's file size is limited. The
// first input byte chooses the run: bits 0-1 the byte-order setting (none,
// big, big with unit 2 little, unit 2 big), bits 2-4 the unit buffer, bits
// 5-6 a limit on the output's size. The rest is the file.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "records/records.h"
#include "records/records_test_peer.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

constexpr Word kIn = 1;
constexpr Word kOut = 2;
constexpr Word kPrinted = 6;

Word IBUF[kIbufWords];

struct Ending {
  Word pairs = 0;
  Word K = 0;
  bool write_failed = false;
  Word marks = 0;
  std::string out, printed;
};

const char* const kOrders[] = {nullptr, "big", "big;little:2", "big:2"};
const std::size_t kBuffers[] = {4096, 64, 100, 200, 1000, 4096, 8192, 65536};
// The limit holds for every file of the process, the printed output too:
// the smallest stays above the reader's longest warnings (the buffer too
// small, then a failed read: 147 bytes), which would otherwise end the
// run in the unit layer as a failed line write.
const long kLimits[] = {0, 256, 1000, 20000};

// The driver's copy loop, as copy_pairs has it.
Ending copy(bool runs, long limit) {
  records_detail::pair_runs = runs;
  ::unlink("out.pk");
  ::unlink("printed");
  if (unit_open(kPrinted, "printed", Form::formatted) != 0) {
    fuzz::fail("cannot open the printed output");
  }
  if (unit_open(kIn, "in.pk", Form::unformatted, OpenStatus::old) != 0) {
    fuzz::fail("cannot open the input");
  }
  if (unit_open(kOut, "out.pk", Form::unformatted) != 0) {
    fuzz::fail("cannot open the output");
  }
  // Only the soft limit moves, which any process may raise again.
  rlimit before_limit{};
  ::getrlimit(RLIMIT_FSIZE, &before_limit);
  rlimit out_limit = before_limit;
  out_limit.rlim_cur = static_cast<rlim_t>(limit);
  // The printed output and the input were opened before the limit, and
  // the printed lines stay below the smallest one (kLimits).
  // A write past the limit fails with EFBIG instead of ending the process
  // (libFuzzer's own handler would report it as a crash).
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  if (limit > 0) {
    ::sigaction(SIGXFSZ, &ignore, &before);
    ::setrlimit(RLIMIT_FSIZE, &out_limit);
  }
  const Word NAME = nc4to8("NEWN");
  Ending e;
  Word LEN = 0;
  for (;;) {
    const Word n = copy_pair_runs(kIn, kOut, NAME, kIbufWords);
    if (n < 0) {
      e.write_failed = true;
      break;
    }
    if (n > 0) {
      e.pairs += n;
      continue;
    }
    FileFormData raw;
    raw.share_with = kOut;
    fbuffin(kIn, IBUF, kIbufWords, e.K, LEN, &raw);
    if (e.K >= 0) break;
    IBUF[2] = NAME;
    const Word out_len = LEN < 8 ? 8 : LEN;
    Word KOUT = 0;
    fbufout(kOut, IBUF, out_len, KOUT, &raw);
    if (KOUT == 2) {
      e.write_failed = true;
      break;
    }
    unit_mark(kOut);
    ++e.pairs;
  }
  if (!e.write_failed && unit_flush(kOut) != 0) e.write_failed = true;
  if (e.write_failed) unit_cut_to_mark(kOut);
  e.marks = unit_marks_written(kOut);
  UnitioTestPeer::reset();
  if (limit > 0) {
    ::setrlimit(RLIMIT_FSIZE, &before_limit);
    ::sigaction(SIGXFSZ, &before, nullptr);
  }
  e.out = fuzz::read_file("out.pk");
  e.printed = fuzz::read_file("printed");
  return e;
}

}  // namespace
}  // namespace tavren

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavren::fuzz::start("pair_runs_fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tavren;
  if (size < 1) return 0;
  const unsigned flags = data[0];
  fuzz::write_file(
      "in.pk",
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  UnitioTestPeer::reset();
  if (const char* order = kOrders[flags & 3]) {
    ::setenv("F_UFMTENDIAN", order, 1);
  } else {
    ::unsetenv("F_UFMTENDIAN");
  }
  if (fuzz::refused_density_ahead("in.pk")) {
    UnitioTestPeer::reset();
    return -1;
  }
  const std::size_t buffer = kBuffers[(flags >> 2) & 7];
  const long limit = kLimits[(flags >> 5) & 3];
  UnitioTestPeer::set_buffer_bytes(buffer);
  // A block of a quarter of the buffer where it holds two, as the default
  // buffer has.
  UnitioTestPeer::set_write_block_bytes(buffer >= 4096 ? buffer / 4 : 0);
  const Ending runs = copy(true, limit);
  UnitioTestPeer::set_buffer_bytes(buffer);
  UnitioTestPeer::set_write_block_bytes(buffer >= 4096 ? buffer / 4 : 0);
  const Ending single = copy(false, limit);
  if (runs.pairs != single.pairs) fuzz::fail("the pairs copied differ");
  if (runs.K != single.K) fuzz::fail("the reader's last status differs");
  if (runs.write_failed != single.write_failed) {
    fuzz::fail("one way a write failed, the other not");
  }
  if (runs.marks != single.marks) fuzz::fail("the pairs written differ");
  if (runs.out != single.out) fuzz::fail("the output bytes differ");
  if (runs.printed != single.printed) fuzz::fail("the printed lines differ");
  UnitioTestPeer::reset();
  return 0;
}

// The record reader on arbitrary file bytes. The first input byte chooses
// how the file is read: bit 0 big-endian units, bit 1 64-byte unit buffers,
// bits 2-3 the reader's mode, bits 4-7 a small buffer size for mode 3. The
// rest is the file. Pairs are read until the status is no longer negative;
// in mode 0 every pair delivered is written back with the writer and read
// again, and must come back as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "records/pair_format.h"
#include "records/records.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

constexpr Word kIn = 1;
constexpr Word kOut = 2;
constexpr Word kBack = 3;

Word IBUF[kIbufWords];

struct Delivered {
  Word LEN;
  std::vector<Word> words;
};

void round_trip(const std::vector<Delivered>& pairs) {
  if (unit_close(kOut) != 0) fuzz::fail("output close failed");
  if (unit_open(kBack, "out.pk", Form::unformatted, OpenStatus::old) != 0) {
    fuzz::fail("output cannot be opened");
  }
  for (const Delivered& p : pairs) {
    Word K = 0, LEN = 0;
    fbuffin(kBack, IBUF, kIbufWords, K, LEN);
    if (K >= 0) fuzz::fail("a written pair does not read back");
    if (LEN != p.LEN) fuzz::fail("a written pair changed its length");
    for (std::size_t i = 0; i < p.words.size(); ++i) {
      const Word want =
          i == 3 ? pair_format::word4_as_read(p.words[i]) : p.words[i];
      if (IBUF[i] != want) fuzz::fail("a written pair changed a word");
    }
  }
  Word K = 0, LEN = 0;
  fbuffin(kBack, IBUF, kIbufWords, K, LEN);
  if (K != 0) fuzz::fail("the written file does not end after its pairs");
}

}  // namespace
}  // namespace tavren

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavren::fuzz::start("fbuffin_fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tavren;
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const int mode = (flags >> 2) & 3;
  fuzz::write_file(
      "in.pk",
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  UnitioTestPeer::reset();
  if (flags & 1) {
    ::setenv("F_UFMTENDIAN", "big", 1);
  } else {
    ::unsetenv("F_UFMTENDIAN");
  }
  // Small unit buffers: blocks larger than the buffer go straight between
  // the file and the caller, and a 64-byte buffer refills inside records.
  // (Buffers of the default megabyte, new at every input, would also fill
  // the sanitizer's quarantine.)
  UnitioTestPeer::set_buffer_bytes(flags & 2 ? 64 : 4096);
  // An open keeps an old file's content until the first write.
  ::unlink("out.pk");
  if (unit_open(6, "/dev/null", Form::formatted) != 0) {
    fuzz::fail("cannot open /dev/null");
  }
  // Mode 1 skips data records without the length rule.
  if (mode != 1 && fuzz::refused_density_ahead("in.pk")) {
    UnitioTestPeer::reset();
    return -1;
  }
  if (unit_open(kIn, "in.pk", Form::unformatted, OpenStatus::old) != 0) {
    fuzz::fail("cannot open the input");
  }
  if (mode == 0 && unit_open(kOut, "out.pk", Form::unformatted) != 0) {
    fuzz::fail("cannot open the output");
  }

  const Word IMAX = mode == 1   ? -kIbufWords
                    : mode == 3 ? static_cast<Word>(flags >> 4)
                                : kIbufWords;
  std::vector<Delivered> pairs;
  // Every pair takes at least a label record of 72 bytes.
  const std::size_t most = size / 8 + 2;
  Word K = -1, LEN = 0;
  for (std::size_t n = 0; K < 0; ++n) {
    if (n > most) fuzz::fail("more pairs than the file can hold");
    if (mode == 2) {
      fbuffin(-kIn, IBUF, -kIbufWords, K, LEN);
      if (K >= 0) break;
      fbuffin(-kIn, IBUF, kIbufWords, K, LEN);
    } else {
      fbuffin(kIn, IBUF, IMAX, K, LEN);
    }
    if (K < 0 && mode != 1) {
      const Word JMAX = IMAX < 0 ? -IMAX : IMAX;
      if (LEN > JMAX && JMAX >= 8) fuzz::fail("a pair beyond the buffer");
      if (mode == 0) {
        // As the driver writes it: at least the label, so the pairing stays.
        const Word out_len = LEN < 8 ? 8 : LEN;
        pairs.push_back({LEN, std::vector<Word>(IBUF, IBUF + out_len)});
        Word KOUT = 0;
        fbufout(kOut, IBUF, out_len, KOUT);
        if (KOUT != -2) fuzz::fail("a pair could not be written");
        for (Word i = 0; i < out_len; ++i) {
          if (IBUF[i] != pairs.back().words[static_cast<std::size_t>(i)]) {
            fuzz::fail("the writer did not restore the buffer");
          }
        }
      }
    }
  }
  if (mode == 0) round_trip(pairs);
  UnitioTestPeer::reset();
  return 0;
}

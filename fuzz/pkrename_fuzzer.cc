// The in-place relabel on arbitrary file bytes, against the copy tavren's
// reader and writer make of the same bytes. The first input byte chooses
// the run: bit 0 F_UFMTENDIAN=big for both, bit 1 (without bit 0)
// F_UFMTENDIAN=little for both, neither: no setting for pkrename, which
// finds the order itself, and the copy made in the order a first length
// field of 64 shows; bit 2 a dry run, bits 3-4 the name. The rest is the
// file.
//
// The file is relabelled exactly when the copy is complete and differs from
// the input in the name words alone; it then equals the copy, and otherwise
// it is untouched. A dry run never changes it and answers the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "records/records.h"
#include "renamer/renamer.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

constexpr Word kIn = 1;
constexpr Word kOut = 2;

Word IBUF[kIbufWords];

// The driver's copy loop: true when every pair was copied and the input
// ended cleanly after at least one.
bool copy(Word NAME) {
  if (unit_open(kIn, "in.pk", Form::unformatted, OpenStatus::old) != 0) {
    fuzz::fail("cannot open the input");
  }
  ::unlink("out.pk");
  if (unit_open(kOut, "out.pk", Form::unformatted) != 0) {
    fuzz::fail("cannot open the output");
  }
  Word K = -1, LEN = 0, NR = 0;
  for (;;) {
    fbuffin(kIn, IBUF, kIbufWords, K, LEN);
    if (K >= 0) break;
    IBUF[2] = NAME;
    const Word out_len = LEN < 8 ? 8 : LEN;
    Word KOUT = 0;
    fbufout(kOut, IBUF, out_len, KOUT);
    if (KOUT != -2) fuzz::fail("a pair could not be written");
    ++NR;
  }
  if (unit_close(kOut) != 0) fuzz::fail("output close failed");
  unit_close(kIn);
  return K == 0 && NR > 0;
}

std::uint32_t length_at(const std::string& s, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint32_t>(
        static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]));
    v |= big ? b << (8 * (3 - i)) : b << (8 * i);
  }
  return v;
}

// The input with the copy's name words put in place, found by walking the
// copy's records (whole, and label and data in turn).
std::string names_from(const std::string& in, const std::string& out,
                       bool big) {
  std::string patched = in;
  bool label = true;
  for (std::size_t at = 0; at + 4 <= out.size(); label = !label) {
    const std::size_t n = length_at(out, at, big);
    if (label && at + 28 <= in.size()) {
      patched.replace(at + 20, 8, out, at + 20, 8);
    }
    at += n + 8;
  }
  return patched;
}

}  // namespace
}  // namespace tavren

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavren::fuzz::start("pkrename_fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tavren;
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const bool dry_run = flags & 4;
  static const char* const kNames[] = {"NEWN", "OLDN", "    ", "A"};
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool detect = (flags & 3) == 0;
  const bool big = detect ? in.size() >= 4 && length_at(in, 0, true) == 64
                          : (flags & 1) != 0;
  fuzz::write_file("in.pk", in);
  fuzz::write_file("rn.pk", in);
  UnitioTestPeer::reset();
  ::setenv("F_UFMTENDIAN", big ? "big" : "little", 1);
  UnitioTestPeer::set_buffer_bytes(4096);
  if (unit_open(6, "/dev/null", Form::formatted) != 0) {
    fuzz::fail("cannot open /dev/null");
  }
  const Word NAME = nc4to8(kNames[(flags >> 3) & 3]);

  bool eligible = false;
  std::string out;
  if (!fuzz::refused_density_ahead("in.pk") && copy(NAME)) {
    out = fuzz::read_file("out.pk");
    eligible = names_from(in, out, big) == out;
  }
  UnitioTestPeer::reset();
  if (detect) ::unsetenv("F_UFMTENDIAN");

  std::string report;
  const int status = pkrename_file("rn.pk", NAME, dry_run, report);
  const std::string after = fuzz::read_file("rn.pk");
  if (eligible && status != 0) {
    fuzz::fail("a file whose copy differs in the names alone was refused");
  }
  if (!eligible && status == 0) {
    fuzz::fail("a file whose copy differs in more than the names was taken");
  }
  if (report.empty()) fuzz::fail("no report");
  if (status == 0 && !dry_run) {
    if (after != out) fuzz::fail("the relabelled file is not the copy");
  } else if (after != in) {
    fuzz::fail("a refused file or a dry run changed the file");
  }
  UnitioTestPeer::reset();
  return 0;
}

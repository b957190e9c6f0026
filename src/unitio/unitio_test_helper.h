// A way in for tests: start every test from the layer's start state and
// reach settings that callers never change. Not for program code.
#ifndef TAVREN_UNITIO_UNITIO_TEST_HELPER_H_
#define TAVREN_UNITIO_UNITIO_TEST_HELPER_H_

#include <cstddef>
#include <cstdint>

#include "machine/machine.h"

namespace tavren {

class UnitioTestPeer {
 public:
  // Closes every unit without diagnostics (errors ignored), puts 0, 5 and 6
  // back on the standard streams with nothing else connected, forgets the
  // parsed F_UFMTENDIAN and restores the default sizes below. Outputs on
  // tmpfs keep the write block, so that a test meets the same writes
  // wherever its temporary directory lies.
  static void reset();

  // The largest subrecord the writer makes, in bytes; rounded down to a
  // multiple of 8, at least 8.
  static void set_max_subrecord_bytes(std::uint64_t bytes);

  // The buffer size of units opened from now on, in bytes (at least 16).
  static void set_buffer_bytes(std::size_t bytes);

  // The write block of units opened from now on (rounded down to a power
  // of two; 0: none): every write but the last ends on a multiple of it.
  // Used only by a buffer at least twice its size.
  static void set_write_block_bytes(std::size_t bytes);

  // Whether units opened from now on on tmpfs write whole, with no write
  // block, as the programs' units do.
  static void set_whole_writes_in_memory(bool whole);

  // Whether a connected unit swaps bytes; false otherwise.
  static bool swaps(Word unit);

  // The descriptor of a connected unit, or -1.
  static int descriptor(Word unit);
};

}  // namespace tavren

#endif  // TAVREN_UNITIO_UNITIO_TEST_HELPER_H_

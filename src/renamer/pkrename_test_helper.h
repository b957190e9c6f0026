// A way in for tests: the bounds of pkrename_file's memory, small enough
// that a small file takes the paths of a huge one. Not for program code.
#ifndef TAVREN_RENAMER_PKRENAME_TEST_HELPER_H_
#define TAVREN_RENAMER_PKRENAME_TEST_HELPER_H_

#include <cstddef>

namespace tavren {

class PkrenameTestPeer {
 public:
  // The marks the check keeps (at least 2) and the old names a stretch
  // keeps (at least 1); a stretch of more pairs goes by marks of its own.
  // The runs of name words the check keeps: a file of more is written by
  // a second walk, and with 0 every file is.
  static void set_limits(std::size_t checkpoints, std::size_t names,
                         std::size_t runs = 0);
  // The program's own bounds again.
  static void reset();
};

}  // namespace tavren

#endif  // TAVREN_RENAMER_PKRENAME_TEST_HELPER_H_

// A progress line on standard error for long reads, shown only when
// standard error is a terminal: job logs and scripts never see it.
#ifndef TAVREN_UNITIO_PROGRESS_H_
#define TAVREN_UNITIO_PROGRESS_H_

#include <cstdint>

#include "machine/machine.h"

namespace tavren {

class Progress {
 public:
  // Files smaller than this are done before a line would help.
  static constexpr std::uint64_t kMinBytes = std::uint64_t{256} << 20;
  // The caller's pairs between two looks at the clock.
  static constexpr Word kPairsPerCheck = 4096;

  // Shows progress for the read of unit when standard error is a terminal
  // and the unit's file is a regular file of kMinBytes or more. A program
  // that prints a line per pair passes listing: it shows none while its
  // lines go to that terminal too.
  explicit Progress(Word unit, bool listing = false);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Called after every pair or run of pairs, with the pairs done so far;
  // costs a test and a branch except every kPairsPerCheck pairs.
  void pair_done(Word pairs) {
    if (on_ && pairs >= next_check_) {
      next_check_ = pairs + kPairsPerCheck;
      update(pairs);
    }
  }
  // Takes the line away, before the summary is printed.
  void clear();

 private:
  void update(Word pairs);

  bool on_ = false;
  bool shown_ = false;
  Word unit_;
  Word next_check_ = kPairsPerCheck;
  std::uint64_t size_ = 0;
  std::int64_t start_ns_ = 0;
  std::int64_t last_ns_ = 0;
};

}  // namespace tavren

#endif  // TAVREN_UNITIO_PROGRESS_H_

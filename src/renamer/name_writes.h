// pkrename's writes: the new name word into the pairs the check vouched
// for, each old name compared with what the check saw before it is
// written. See relabel_file.cc for what is guarded against and how.
#ifndef TAVREN_RENAMER_NAME_WRITES_H_
#define TAVREN_RENAMER_NAME_WRITES_H_

#include <string>

#include "machine/machine.h"
#include "renamer/packed_file.h"
#include "renamer/pair_walk.h"

namespace tavren::pkrename_detail {

// What the writing has done so far, and how it ended.
struct Writing {
  const unsigned char* bytes = nullptr;  // the new name word on disk
  const std::string* path = nullptr;     // the file's name
  Word done = 0;          // pairs from the first on that hold it now
  bool changed = false;   // the file is not what the check saw
  bool replaced = false;  // path names another file now
  std::string failure;    // the error of a write that failed

  bool ok() const { return !changed && !replaced && failure.empty(); }
};

// Writes the new name over every pair of the file that the check walked:
// straight to the check's runs of names while they fit its table, by a
// second walk past it.
void relabel_file(PackedFile& f, Framing& fr, const Walk& check,
                  const NameRuns& runs, Writing& out);

}  // namespace tavren::pkrename_detail

#endif  // TAVREN_RENAMER_NAME_WRITES_H_

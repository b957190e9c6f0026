#include <cstdlib>
#include <string>

#include "records/records.h"
#include "termination/termination.h"
#include "unitio/unitio.h"

namespace tavren {

Word* ibuf_allocate() {
  const Word words = ibuf_words();
  // calloc: zeroed pages that the kernel hands out as they are first used,
  // as a static array's are.
  auto* IBUF = static_cast<Word*>(
      std::calloc(static_cast<std::size_t>(words), sizeof(Word)));
  if (IBUF == nullptr) {
    plain_stop(std::string(unit_program_name()) +
               ": no memory for a record buffer of " + std::to_string(words) +
               " words (" + std::string(kBufferWordsVariable) +
               "); nothing was opened");
  }
  return IBUF;
}

}  // namespace tavren

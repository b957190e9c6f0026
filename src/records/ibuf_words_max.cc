/*
 * Gives physical memory in 8-byte words, or the default size when sysconf cannot tell.
 */
#include <unistd.h>

#include "records/records.h"

namespace tavren {

Word ibuf_words_max() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kIbufWords;
  // Dividing first keeps the product farther from overflow.
  return static_cast<Word>(pages) / 8 * static_cast<Word>(page_size);
}

}  // namespace tavren

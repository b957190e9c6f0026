#include <cstdint>

#include "machine/machine.h"

namespace tavren {

namespace {

// Set up on the first call and fixed for the rest of the run.
struct Nc4to8State {
  int IORDR[4];
  int KSTRT, KFNSH, KINCR;
  Word IFLAG;
};
Nc4to8State state = {{0, 0, 0, 0}, 0, 0, 0, 0};

constexpr char kBlank4[] = "    ";

}  // namespace

Word nc4to8(std::string_view CHO4) {
  if (state.IFLAG != -99) {
    machtyp.MACHINE = me32o64(0);
    machtyp.INTSIZE = inteflt(0);
    const int halves = (machtyp.MACHINE == 1 && machtyp.INTSIZE == 1) ? 2 : 1;
    if (lendian()) {
      const int order[4] = {4, 3, 2, 1};
      for (int i = 0; i < 4; ++i) state.IORDR[i] = order[i];
      state.KSTRT = halves;
      state.KFNSH = 1;
      state.KINCR = -1;
    } else {
      for (int i = 0; i < 4; ++i) state.IORDR[i] = i + 1;
      state.KSTRT = 1;
      state.KFNSH = halves;
      state.KINCR = 1;
    }
    state.IFLAG = -99;
  }

  char C4[2][4];
  for (int i = 0; i < 4; ++i) {
    C4[0][i] = i < static_cast<int>(CHO4.size()) ? CHO4[i] : ' ';
    C4[1][i] = kBlank4[i];
  }

  // A plain 64-bit shift: bits moved out at the top are lost.
  std::uint64_t word = 0;
  for (int half = state.KSTRT;; half += state.KINCR) {
    for (int pos : state.IORDR) {
      word = (word << 8) | static_cast<unsigned char>(C4[half - 1][pos - 1]);
    }
    if (half == state.KFNSH) break;
  }
  return static_cast<Word>(word);
}

}  // namespace tavren

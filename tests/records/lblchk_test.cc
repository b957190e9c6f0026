#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "records/records.h"
#include "records/units_fixture.h"
#include "support/expected_status_line.h"
#include "support/packed_file.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"

namespace tavren {
namespace {

using testing::memory_label;
using testing::memory_name;

constexpr Word kMax = std::numeric_limits<Word>::max();
constexpr Word kMin = std::numeric_limits<Word>::min();

struct Lengths {
  Word LEN, NWDS, NPACK;
};

Lengths lengths_of(const testing::Label& label) {
  Lengths out{-99, -99, -99};
  lblchk(out.LEN, out.NWDS, out.NPACK, label.data());
  return out;
}

// A label in memory form with only the fields the rule reads.
testing::Label label(const char* kind, Word dim1, Word dim2, Word word8) {
  return memory_label(kind, 0, "NAME", 0, dim1, dim2, 0, word8);
}

using LblchkTest = UnitsTest;

TEST_F(LblchkTest, LengthRuleOnThisHost) {
  ASSERT_EQ(machtyp.MACHINE, 1);
  ASSERT_EQ(machtyp.INTSIZE, 1);
  // "SPEC" in its first four bytes but not blanks in the last four.
  Word spec_not_blank = memory_name("SPEC");
  reinterpret_cast<unsigned char*>(&spec_not_blank)[7] = 'X';
  const struct {
    testing::Label label;
    Lengths want;
  } cases[] = {
      // Unpacked: NWDS data words.
      {label("GRID", 128, 64, 1), {8200, 8192, 1}},
      {label("GRID", 128, 64, 0), {8200, 8192, 0}},
      {label("CHAR", 3, 1, 0), {11, 3, 0}},
      {label("SPEC", 3, 4, 1), {32, 24, 1}},  // no third header word
      {label("FOUR", 3, 4, 0), {32, 24, 0}},
      {label("LABL", 0, 0, 1), {18, 10, 1}},  // always 10 values
      {label("LABL", 7, 9, 1), {18, 10, 1}},
      // Packed: header words, then ceil(values / values per word).
      {label("SPEC", 2080, 1, 2), {2091, 4160, 2}},
      {label("SPEC", 5, 1, 2), {16, 10, 2}},  // 11 + ceil(9 / 2)
      {label("FOUR", 5, 1, 2), {15, 10, 2}},  // two header words
      {label("LABL", 3, 3, 4), {13, 10, 4}},  // 10 + ceil(10 / 4)
      {label("GRID", 10, 1, -2), {15, 10, 2}},
      {label("GRID", 100, 1, 3), {60, 100, 3}},    // 2 a word
      {label("GRID", 100, 1, 6), {27, 100, 6}},    // 6 a word
      {label("GRID", 100, 1, 8), {23, 100, 8}},    // 8 a word
      {label("GRID", 100, 1, 12), {19, 100, 12}},  // 12 a word
      {label("GRID", 100, 1, 13), {17, 100, 13}},  // 16 a word
      {label("GRID", 100, 1, 21), {15, 100, 21}},  // 20 a word
      {label("GRID", 100, 1, 22), {14, 100, 22}},  // 32 a word
      {label("GRID", 100, 1, 32), {14, 100, 32}},
      {label("GRID", 100, 1, -32), {14, 100, 32}},
      // Zero and negative counts; the ceiling is the mathematical one.
      {label("GRID", 0, 5, 1), {8, 0, 1}},
      {label("GRID", 0, 5, 2), {10, 0, 2}},
      {label("SPEC", 0, 5, 2), {11, 0, 2}},  // ceil(-1 / 2) = 0
      {label("GRID", -1, 5, 1), {3, -5, 1}},
      {label("GRID", -1, 5, 2), {8, -5, 2}},  // ceil(-5 / 2) = -2
      {label("GRID", -7, 1, 4), {9, -7, 4}},  // ceil(-7 / 4) = -1
      {label("SPEC", -3, 1, 2), {8, -6, 2}},  // 11 + ceil(-7 / 2)
      {label("GRID", 5, -1, 0), {3, -5, 0}},
      // Kinds compare as whole words.
      {label("spec", 3, 4, 2), {16, 12, 2}},
      {{spec_not_blank, 0, 0, 0, 3, 4, 0, 2}, {16, 12, 2}},
      // Counts beyond the word range are held at its ends.
      {label("GRID", kMax, 2, 1), {kMax, kMax, 1}},
      {label("FOUR", kMax / 2 + 1, 1, 1), {kMax, kMax, 1}},
      {label("GRID", kMin, -1, 1), {kMax, kMax, 1}},
      {label("GRID", kMin, 1, 1), {kMin + 8, kMin, 1}},
      {label("GRID", kMin, 2, 0), {kMin + 8, kMin, 0}},
      {label("SPEC", kMin, 1, 2), {11 + kMin / 2, kMin, 2}},
      {label("GRID", kMax, 1, 32), {10 + kMax / 32 + 1, kMax, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.label));
    const Lengths got = lengths_of(c.label);
    EXPECT_EQ(got.LEN, c.want.LEN);
    EXPECT_EQ(got.NWDS, c.want.NWDS);
    EXPECT_EQ(got.NPACK, c.want.NPACK);
  }
  EXPECT_EQ(printed(), "");
}

// The rules for hosts with 4-byte words, or with floats of two words.
TEST_F(LblchkTest, LengthRuleForOtherWordSizes) {
  const struct {
    Word MACHINE, INTSIZE;
    testing::Label label;
    Word LEN;
  } cases[] = {
      {1, 2, label("GRID", 5, 1, 0), 18},  // 2 * NWDS + 8
      {1, 2, label("CHAR", 5, 1, 0), 13},  // 8-byte words whatever INTSIZE
      {1, 2, label("GRID", 5, 1, 1), 13},
      {2, 2, label("GRID", 5, 1, 0), 26},  // 2 * NWDS + 16
      {2, 2, label("CHAR", 5, 1, 0), 26},  // (NWDS + 8) * 2
      {2, 1, label("GRID", 5, 1, 0), 21},  // NWDS + 16
      {2, 1, label("CHAR", 5, 1, 0), 26},
      {2, 1, label("LABL", 0, 0, 1), 36},
      {2, 2, label("GRID", 4, 1, 4), 22},  // (10 + 1) * 2
      {2, 2, label("SPEC", 5, 1, 2), 32},  // (11 + 5) * 2
      {2, 2, label("GRID", kMax, 1, 1), kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.label));
    machtyp.MACHINE = c.MACHINE;
    machtyp.INTSIZE = c.INTSIZE;
    EXPECT_EQ(lengths_of(c.label).LEN, c.LEN);
  }
}

TEST_F(LblchkTest, LeavesTheLabelAlone) {
  const testing::Label before =
      memory_label("SPEC", 11, "TEMP", -4, 2080, 1, 7, -2);
  testing::Label label = before;
  lengths_of(label);
  EXPECT_EQ(label, before);
}

using LblchkDeathTest = UnitsTest;

TEST_F(LblchkDeathTest, DensityOutOfRangePrintsTheLabelAndEnds) {
  const std::string status_text = testing::expected_status_line("LBLCHK", -1);
  const struct {
    testing::Label label;
    const char* line;
  } cases[] = {
      {memory_label("GRID", 12345, "TEMP", -7, 128, 64, 0, 33),
       " GRID     12345  TEMP    -7   128    64     0    33"},
      {memory_label("SPEC", -123456789, "T", 4294967295, -99999, 0, 999999,
                    -33),
       " SPEC-123456789  T   ******-99999     0999999   -33"},
      // Too wide for their fields: word 2 and the most negative word 8.
      {memory_label("CHAR", 12345678901, "ABCD", 0, 1, 1, 0, kMin),
       " CHAR**********  ABCD     0     1     1     0******"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string file = "label" + std::to_string(n++) + ".txt";
    EXPECT_EXIT(
        {
          if (unit_open(6, file, Form::formatted) != 0) std::_Exit(99);
          lengths_of(c.label);
          std::_Exit(98);  // lblchk came back
        },
        ::testing::ExitedWithCode(134), "abort");
    EXPECT_EQ(testing::read_file(file),
              std::string(c.line) + "\n" + status_text);
  }
}

}  // namespace
}  // namespace tavren

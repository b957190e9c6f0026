/*
 * Checks how a run ends: the text of the status line, the exit status for a code, and what is left
 * in files and on standard error. Endings that stop the process run in death-test children, and
 * the parent then judges the exit status, the standard error text and, where unit 6 was bound to a
 * file, what that file holds. The last tests cover floating-point traps and a repeated stop
 * signal.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "termination/termination.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

std::string line_of(std::string_view name, Word code) {
  const StatusLine line = status_line(name, code);
  // Built from pointer and length, so the whole line is compared and no terminator is needed.
  return std::string(line.data(), line.size());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(StatusLineTest, ColumnsForNameAndCode) {
  const std::string dash = repeat("-", 8);
  const std::string star = repeat("*", 8);
  const struct {
    const char* name;
    Word code;
    std::string line;
  } cases[] = {
      {"TAVREN", 0,
       "0" + dash + "  END  TAVREN  " + repeat(dash, 9) + "       0"},
      {"FBUFFIN", -1,
       "0" + star + "  END  FBUFFIN " + repeat(star, 9) + "      -1"},
      {"JCLPNT", -7,
       "0" + star + "  END  JCLPNT  " + repeat(star, 9) + "      -7"},
      {"TAVREN", 5,
       "0" + dash + "  END  TAVREN  " + repeat(dash, 9) + "       5"},
      // Long names are cut to 8, an empty one is 8 blanks.
      {"ABCDEFGHIJKL", 1,
       "0" + dash + "  END  ABCDEFGH" + repeat(dash, 9) + "       1"},
      {"", 0, "0" + dash + "  END          " + repeat(dash, 9) + "       0"},
      // The widest codes that fit, and the first that do not.
      {"X", 99999999,
       "0" + dash + "  END  X       " + repeat(dash, 9) + "99999999"},
      {"X", -9999999,
       "0" + star + "  END  X       " + repeat(star, 9) + "-9999999"},
      {"X", 100000000, "0" + dash + "  END  X       " + repeat(dash, 9) + star},
      {"X", -10000000, "0" + star + "  END  X       " + repeat(star, 9) + star},
      {"X", INT64_MIN, "0" + star + "  END  X       " + repeat(star, 9) + star},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.code));
    // Checks the table itself first: 1 + 8 + 7 for the lead-in, 8 for the name, 72 for the long
    // run and 8 for the code make 104.
    ASSERT_EQ(c.line.size(), 104u);
    EXPECT_EQ(line_of(c.name, c.code), c.line);
  }
}

TEST(StatusLineTest, ExitStatusByCode) {
  const struct {
    Word code;
    // Codes from the table that lie between -1 and -100 end with 134; -101 is the first value past
    // that edge and gives 0, as do zero and positive codes.
    int status;
  } cases[] = {{0, 0},      {5, 0},    {-1, 134},      {-7, 134},
               {-100, 134}, {-101, 0}, {INT64_MIN, 0}, {INT64_MAX, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(xit_status(c.code), c.status);
  }
}

class XitDeathTest : public ::testing::Test {
 protected:
  // The units are reset on both sides of each test. dir_ is built before SetUp and destroyed after
  // TearDown, so the second reset still happens inside the temporary directory.
  void SetUp() override { UnitioTestPeer::reset(); }
  void TearDown() override { UnitioTestPeer::reset(); }
  testing::ScopedTempDir dir_;
};

// The child binds unit 6 to a file; the parent reads it afterwards, which
// also proves that the ending flushed the unit.
TEST_F(XitDeathTest, EndingsByCode) {
  const struct {
    Word code;
    int status;
    const char* stderr_pattern;
  } cases[] = {
      {0, 0, "^$"},    {-2, 134, "^abort: "}, {-100, 134, "^abort: "},
      {-101, 0, "^$"}, {5, 0, "^$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The unit is opened in the child only, so the parent's units are untouched. ExitedWithCode
    // needs a normal exit: 134 must be an exit status here, not a death by signal.
    EXPECT_EXIT(
        {
          unit_must(unit_open(6, "printed.txt", Form::formatted), "open", 6);
          unit_write_line(6, "before");
          xit("TAVREN", c.code);
        },
        ::testing::ExitedWithCode(c.status), c.stderr_pattern);
    // One "before" is expected in each round although the file name is the same, so opening must
    // start the file afresh.
    EXPECT_EQ(testing::read_file("printed.txt"),
              "before\n" + line_of("TAVREN", c.code) + "\n");
  }
}

TEST_F(XitDeathTest, PlainStopPrintsOnlyItsMessage) {
  // The message goes to standard error, while the file holds just the line written earlier: no
  // status line, but the unit is still flushed.
  EXPECT_EXIT(
      {
        unit_must(unit_open(6, "printed.txt", Form::formatted), "open", 6);
        unit_write_line(6, "kept");
        plain_stop("REVERSE CALLED WITH INVALID NBYTES");
      },
      ::testing::ExitedWithCode(1), "^REVERSE CALLED WITH INVALID NBYTES\n$");
  EXPECT_EQ(testing::read_file("printed.txt"), "kept\n");
}

TEST_F(XitDeathTest, LostOutputAtTheEndIsAFailure) {
  // A full disk when the last buffered line is flushed.
  EXPECT_EXIT(
      {
        unit_must(unit_open(6, "/dev/full", Form::formatted), "open", 6);
        xit("TAVREN", 0);
      },
      ::testing::ExitedWithCode(2), "unit 6");
}

TEST(FpTrapDeathTest, DivisionByZeroIsTrapped) {
  EXPECT_EXIT(
      {
        fp_trap_enable();
        volatile double zero = 0.0;
        volatile double one = 1.0;
        volatile double r = one / zero;
        (void)r;
        std::exit(0);
      },
      ::testing::ExitedWithCode(136), "division by zero");
}

TEST(FpTrapDeathTest, UnderflowIsNotTrappedNorFlushed) {
  EXPECT_EXIT(
      {
        fp_trap_enable();
        volatile double tiny = 1e-300;
        volatile double scale = 1e-10;
        volatile double r = tiny * scale;  // a denormal, kept as such
        std::exit(r > 0.0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// The second stop signal ends the process at once, after saying what the
// program left half done; without a note it says nothing.
TEST(StopSignalDeathTest, SecondSignalWritesTheNoteAndEnds) {
  EXPECT_EXIT(
      {
        catch_stop_signals();
        static const std::string note = "half done: run again\n";
        set_second_signal_note(note);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "^half done: run again\n$");
  EXPECT_EXIT(
      {
        catch_stop_signals();
        set_second_signal_note("");
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "^$");
}

}  // namespace
}  // namespace tavren

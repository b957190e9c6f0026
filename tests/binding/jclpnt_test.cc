#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "binding/binding_test_util.h"

namespace tavren {
namespace {

using testing::bind;
using testing::FreshRun;
using testing::kTavrenUnits;
using testing::set_command_line;
using testing::status;
using testing::stored;

using JclpntTest = testing::BindingTest;

std::vector<Word> bound_units(Word NF) {
  return std::vector<Word>(jclpntu.IUA, jclpntu.IUA + NF);
}

TEST_F(JclpntTest, BindsArgumentsByPositionAndKeyword) {
  const struct {
    std::vector<std::string> args;
    Word NF;
    std::vector<Word> IUA;
    Word iust1, iust2;
    std::string unit5, unit6;  // file of the unit after the call
    bool stdout_unit;          // STDOUT
    std::vector<std::string> stored_args;
    std::vector<std::string> created, absent;
  } cases[] = {
      {{"old.dat", "new.dat"},
       4,
       {5, 6, 1, 2},
       1,
       1,
       "Ftn_Unit_5",
       "printed.txt",
       true,
       {"old.dat", "new.dat"},
       {"old.dat", "new.dat", "Ftn_Unit_5"},
       {}},
      {{"old.dat", "new.dat", "deck.txt", "list.txt"},
       4,
       {5, 6, 1, 2},
       1,
       1,
       "deck.txt",
       "list.txt",
       false,
       {"old.dat", "new.dat", "input=deck.txt", "output=list.txt"},
       {"deck.txt", "list.txt"},
       {"Ftn_Unit_5", "Input_Cards"}},
      {{"old.dat", "new.dat", "output=list.txt"},
       4,
       {5, 6, 1, 2},
       1,
       1,
       "Ftn_Unit_5",
       "list.txt",
       false,
       {"old.dat", "new.dat", "output=list.txt"},
       {"list.txt"},
       {}},
      // The placeholder uses up its position.
      {{"_", "new.dat"},
       3,
       {5, 6, 2},
       0,
       1,
       "Ftn_Unit_5",
       "printed.txt",
       true,
       {"_", "new.dat"},
       {"new.dat"},
       {"_"}},
      // At the position of unit 6 the printed-output rule comes first.
      {{"old.dat", "new.dat", "deck.txt", "input=x"},
       4,
       {5, 6, 1, 2},
       1,
       1,
       "deck.txt",
       "input=x",
       false,
       {"old.dat", "new.dat", "input=deck.txt", "output=input=x"},
       {"input=x"},
       {"x"}},
      // A keyword at the position of unit 1 leaves unit 1 without a file.
      {{"input=deck.txt", "new.dat"},
       3,
       {5, 6, 2},
       0,
       1,
       "deck.txt",
       "printed.txt",
       true,
       {"input=deck.txt", "new.dat"},
       {"deck.txt", "new.dat"},
       {"Ftn_Unit_5"}},
      {{"output=o.txt", "new.dat", "input=deck.txt"},
       3,
       {5, 6, 2},
       0,
       1,
       "deck.txt",
       "o.txt",
       false,
       {"output=o.txt", "new.dat", "input=deck.txt"},
       {"o.txt"},
       {}},
      {{}, 2, {5, 6}, 0, 0, "Ftn_Unit_5", "printed.txt", true, {}, {}, {}},
      {{"a", "b", "_", "_"},
       4,
       {5, 6, 1, 2},
       1,
       1,
       "Ftn_Unit_5",
       "printed.txt",
       true,
       {"a", "b", "_", "_"},
       {"a", "b", "Ftn_Unit_5"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    FreshRun run;
    set_command_line(c.args);
    const Word NF = bind(kTavrenUnits);

    EXPECT_EQ(NF, c.NF);
    EXPECT_EQ(bound_units(NF), c.IUA);
    EXPECT_EQ(jclpntu.IUST[0], c.iust1);
    EXPECT_EQ(jclpntu.IUST[1], c.iust2);
    EXPECT_EQ(jclpntu.IUST[4], -1);
    EXPECT_EQ(jclpntu.IUST[5], -1);
    EXPECT_EQ(jclpntc.FD[0], 3);
    EXPECT_EQ(jclpntc.FD[1], 4);
    EXPECT_EQ(jclpntc.FD[4], 5);
    EXPECT_EQ(jclpntc.FD[5], 6);
    EXPECT_EQ(jclpntr.STDOUT, c.stdout_unit ? kTrue : kFalse);
    EXPECT_EQ(machtyp.MACHINE, 1);
    EXPECT_EQ(machtyp.INTSIZE, 1);
    EXPECT_EQ(unit_file(5), c.unit5);
    EXPECT_EQ(unit_file(6), c.unit6);
    EXPECT_EQ(unit_connected(1), c.iust1 != 0);
    EXPECT_EQ(unit_connected(2), c.iust2 != 0);
    for (std::size_t i = 0; i < c.stored_args.size(); ++i) {
      EXPECT_EQ(stored(static_cast<Word>(i + 1)), c.stored_args[i]);
    }
    for (const std::string& f : c.created) {
      EXPECT_TRUE(testing::file_exists(f)) << f;
    }
    for (const std::string& f : c.absent) {
      EXPECT_FALSE(testing::file_exists(f)) << f;
    }
  }
}

TEST_F(JclpntTest, TablesFollowTheUnitList) {
  FreshRun run;
  // Clearing covers IUA and IUST only; FD keeps entries of unlisted units.
  jclpntu.IUA[7] = 99;
  jclpntu.IUST[8] = 1;
  jclpntc.FD[9] = 42;
  set_command_line({"f.txt", "u.dat"});
  // Unit 3 formatted, 4 unformatted; 4 is listed twice and keeps its later
  // position.
  const Word NF = bind({-3, 4, 6, 4});
  EXPECT_EQ(NF, 3);
  EXPECT_EQ(bound_units(NF), (std::vector<Word>{6, 3, 4}));
  EXPECT_EQ(jclpntu.IUA[7], 0);
  EXPECT_EQ(jclpntu.IUST[8], 0);
  EXPECT_EQ(jclpntu.IUST[2], -1);
  EXPECT_EQ(jclpntu.IUST[3], 1);
  EXPECT_EQ(jclpntu.IUST[5], -1);
  EXPECT_EQ(jclpntc.FD[2], 3);
  EXPECT_EQ(jclpntc.FD[3], 6);
  EXPECT_EQ(jclpntc.FD[5], 5);
  EXPECT_EQ(jclpntc.FD[9], 42);
  // No unit 5 in the list: no card capture.
  EXPECT_FALSE(testing::file_exists("Input_Cards"));
  // The formatted unit takes lines, the unformatted one records.
  EXPECT_EQ(unit_write_line(3, "line"), 0);
  const Word word = 7;
  EXPECT_EQ(unit_write_record(4, &word, 1), 0);
  EXPECT_NE(unit_write_line(4, "line"), 0);
}

// Units that the 100-entry tables cannot hold are bound and opened all the
// same; only their IUST and FD entries are left out. A unit 0 without an
// argument is no fault.
TEST_F(JclpntTest, UnitsOutsideTheTablesHaveNoEntry) {
  const Jclpntc fd_before = jclpntc;
  FreshRun run;
  set_command_line({"a", "b", "c"});
  const Word NF = bind({150, -101, 100, 0, INT64_MIN});
  EXPECT_EQ(NF, 3);
  EXPECT_EQ(bound_units(NF), (std::vector<Word>{150, 101, 100}));
  EXPECT_TRUE(unit_connected(150));
  EXPECT_TRUE(unit_connected(101));
  EXPECT_TRUE(unit_connected(100));
  EXPECT_EQ(jclpntu.IUST[99], 1);
  EXPECT_EQ(jclpntc.FD[99], 5);
  for (int i = 0; i < 99; ++i) {
    EXPECT_EQ(jclpntu.IUST[i], 0) << i;
    EXPECT_EQ(jclpntc.FD[i], fd_before.FD[i]) << i;
  }
}

// A failed append open of unit 6 leaves unit 6 where it was; the lines are
// not lost, and standard error says why they are not in the file.
TEST_F(JclpntTest, FailedOpenOfPrintedOutputIsReported) {
  FreshRun run;
  set_command_line({"a", "b", "deck.txt", "nodir/list.txt"});
  ::testing::internal::CaptureStderr();
  bind(kTavrenUnits);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(jclpntr.STDOUT, kFalse);
  EXPECT_EQ(unit_file(6), "printed.txt");
  EXPECT_NE(err.find("nodir/list.txt"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(run.read("printed.txt"),
            " ** tavren(a,b,input=deck.txt,output=nodir/list.txt) **\n");
}

class JclpntDeathTest : public testing::BindingTest {};

TEST_F(JclpntDeathTest, FailuresEndWithTheirCode) {
  const struct {
    const char* what;
    Word NF;  // as passed; the list has at least max(NF, 0) units
    std::vector<Word> units;
    std::vector<std::string> args;
    Word code;
    std::vector<std::string> created, absent;
  } cases[] = {
      {"too many units", 91, std::vector<Word>(91, 1), {"a"}, -1, {}, {"a"}},
      {"no unit", 0, {1}, {}, -1, {}, {"Input_Cards"}},
      {"negative count", -3, {1}, {"a"}, -1, {}, {"a"}},
      {"more arguments than units",
       4,
       kTavrenUnits,
       {"a", "b", "c", "d", "e"},
       -2,
       {},
       {"a", "b", "c", "d", "e", "Input_Cards"}},
      {"97 with 5", 4, {1, 2, 5, 97}, {}, -3, {}, {"Input_Cards"}},
      {"-98 with 5", 3, {1, -98, 5}, {"a"}, -3, {}, {"a"}},
      {"same argument twice",
       4,
       kTavrenUnits,
       {"same", "same"},
       -4,
       {"same"},
       {"Input_Cards"}},
      {"unit 5 bound twice",
       4,
       kTavrenUnits,
       {"input=deck.txt", "old.dat", "new.dat"},
       -5,
       {"deck.txt", "old.dat"},
       {"new.dat"}},
      {"no unit 5 in the list", 2, {1, 6}, {"input=x"}, -5, {}, {"x"}},
      {"argument on unit 0", 2, {1, 0}, {"a", "b"}, -6, {"a"}, {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    EXPECT_EXIT(
        {
          set_command_line(c.args);
          Word NF = c.NF;
          jclpnt(NF, c.units.data());
        },
        ::testing::ExitedWithCode(134), "abort");
    for (const std::string& f : c.created) {
      EXPECT_TRUE(testing::file_exists(f)) << f;
    }
    for (const std::string& f : c.absent) {
      EXPECT_FALSE(testing::file_exists(f)) << f;
    }
    // No line of jclpnt's own before the status line.
    EXPECT_EQ(run.read("printed.txt"), status(c.code));
  }
}

// Two names of one existing file are refused before the second is opened,
// like two equal names: the input is never written over while it is read.
TEST_F(JclpntDeathTest, SameFileUnderAnotherNameIsRefused) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"dot slash", {"in.dat", "./in.dat"}},
      {"hard link", {"in.dat", "hard.dat"}},
      {"symbolic link", {"sym.dat", "in.dat"}},
      {"card file", {"in.dat", "out.dat", "./in.dat"}},
      {"keyword card file", {"input=in.dat", "./in.dat"}},
      {"printed output", {"in.dat", "out.dat", "cards", "./in.dat"}},
      {"printed output by keyword", {"in.dat", "out.dat", "output=sym.dat"}},
  };
  const std::string content = "0123456789abcdef";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    testing::write_file("in.dat", content);
    ASSERT_EQ(::link("in.dat", "hard.dat"), 0);
    ASSERT_EQ(::symlink("in.dat", "sym.dat"), 0);
    EXPECT_EXIT(
        {
          set_command_line(c.args);
          bind(kTavrenUnits);
        },
        ::testing::ExitedWithCode(134), "abort");
    EXPECT_EQ(testing::read_file("in.dat"), content);
    EXPECT_EQ(run.read("printed.txt"), status(-4));
  }
}

// A name of 128 characters or more is never opened, not even under its
// first 128; names that fit whole are opened before the echo stops the run.
TEST_F(JclpntDeathTest, LongNamesEndWithCodeSeven) {
  const std::string n128(128, 'a');
  const std::string n200(200, 'b');
  const std::string n122(122, 'c');
  const std::string n121(121, 'd');
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string stored;   // the argument shown in the warning
    std::string printed;  // the file that gets the printed lines
    std::vector<std::string> created, absent;
  } cases[] = {
      {"128 characters", {n128, "b"}, n128, "printed.txt", {"b"}, {n128}},
      {"200 characters",
       {"a", n200},
       n200.substr(0, 128),
       "printed.txt",
       {"a"},
       {n200.substr(0, 128), n200}},
      {"by keyword",
       {"a", "b", "input=" + n200},
       ("input=" + n200).substr(0, 128),
       "printed.txt",
       {"a", "b"},
       {n200.substr(0, 122)}},
      {"card file of 122 by position",
       {"a", "b", n122},
       "input=" + n122,
       "printed.txt",
       {"a", "b", n122},
       {}},
      {"printed output of 121 by position",
       {"a", "b", "deck", n121},
       "output=" + n121,
       n121,
       {n121},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    EXPECT_EXIT(
        {
          set_command_line(c.args);
          bind(kTavrenUnits);
        },
        ::testing::ExitedWithCode(134), "abort");
    ASSERT_EQ(c.stored.size(), 128u);
    EXPECT_EQ(run.read(c.printed),
              "\n*** WARNING: FILE NAME \n    " + c.stored +
                  "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n" +
                  status(-7));
    for (const std::string& f : c.created) {
      EXPECT_TRUE(testing::file_exists(f)) << f;
    }
    for (const std::string& f : c.absent) {
      EXPECT_FALSE(testing::file_exists(f)) << f;
    }
  }
}

}  // namespace
}  // namespace tavren

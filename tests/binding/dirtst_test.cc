#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "binding/binding_test_util.h"

namespace tavren {
namespace {

using testing::bind;
using testing::FreshRun;
using testing::kTavrenUnits;
using testing::set_command_line;

using DirtstTest = testing::BindingTest;

TEST_F(DirtstTest, DirectorySwitchTestsTheFirstArgument) {
  const struct {
    const char* what;
    Word ldir_before;
    std::vector<std::string> args;
    Word ldir, lendir;
    std::string dirnam;  // without trailing blanks
    bool unit1_open;
  } cases[] = {
      // The unit of a directory is counted but not opened.
      {"directory", kTrue, {"data.d", "out.dat"}, kTrue, 6, "data.d", false},
      {"directory with a slash",
       kTrue,
       {"data.d/"},
       kTrue,
       7,
       "data.d/",
       false},
      {"ordinary file", kTrue, {"f.dat", "out.dat"}, kFalse, 5, "KEEP", true},
      {"missing file", kTrue, {"new.dat"}, kFalse, 7, "KEEP", true},
      // A leftover answer file of an interrupted test is no answer.
      {"stale answer file", kTrue, {"f.dat"}, kFalse, 5, "KEEP", true},
      // No test: everything stays as the caller left it.
      {"placeholder", kTrue, {"_", "out.dat"}, kTrue, 77, "KEEP", false},
      {"no argument", kTrue, {}, kTrue, 77, "KEEP", false},
      {"switch off", kFalse, {"f.dat"}, kFalse, 77, "KEEP", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    ASSERT_EQ(::mkdir("data.d", 0755), 0);
    testing::write_file("f.dat", "");
    if (c.what == std::string("stale answer file")) {
      testing::write_file(".tmp_dirtst", "data.d\n");
    }
    jclpntd.LDIR = c.ldir_before;
    jclpntd.LENDIR = 77;
    store_text(jclpntd.DIRNAM, "KEEP");
    set_command_line(c.args);
    const Word NF = bind(kTavrenUnits);

    EXPECT_EQ(jclpntd.LDIR, c.ldir);
    EXPECT_EQ(jclpntd.LENDIR, c.lendir);
    EXPECT_EQ(text_view(jclpntd.DIRNAM), c.dirnam);
    EXPECT_EQ(unit_connected(1), c.unit1_open);
    if (!c.args.empty() && c.args[0] != "_") {
      EXPECT_EQ(NF, c.args.size() == 2 ? 4 : 3);
      EXPECT_EQ(jclpntu.IUA[2], 1);
      EXPECT_EQ(jclpntu.IUST[0], 1);
    }
    EXPECT_FALSE(testing::file_exists(".tmp_dirtst"));
  }
}

// The switch works on the first argument wherever it is bound: at the
// position of unit 5 it is tested, and then opened as a file all the same.
TEST_F(DirtstTest, FirstArgumentOfTheCardUnitIsStillOpened) {
  FreshRun run;
  testing::write_file("deck.txt", "CARD\n");
  jclpntd.LDIR = kTrue;
  set_command_line({"deck.txt"});
  const Word NF = bind({5, 6});
  EXPECT_EQ(NF, 2);
  EXPECT_EQ(jclpntd.LDIR, kFalse);
  EXPECT_EQ(jclpntd.LENDIR, 8);
  EXPECT_EQ(unit_file(5), "deck.txt");
}

}  // namespace
}  // namespace tavren

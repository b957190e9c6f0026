#include <gtest/gtest.h>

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

const std::string kCutWarning =
    "\n*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 "
    "CHARACTERS.\n";

// A program name of n characters, as when invoked through a long path.
std::string program(std::size_t n) { return "./" + std::string(n - 2, 'p'); }

using EchoCommandLineTest = testing::BindingTest;

TEST_F(EchoCommandLineTest, LineShowsTheBoundArguments) {
  const std::string a127(127, 'a');
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string file;    // where the echo goes
    std::string before;  // the file's content before the run
    std::string after;
  } cases[] = {
      {"no argument", "tavren", {}, "printed.txt", "", "0** tavren\n"},
      {"path as typed",
       "./bin/tavren",
       {},
       "printed.txt",
       "",
       "0** ./bin/tavren\n"},
      {"two files",
       "tavren",
       {"old.dat", "new.dat"},
       "printed.txt",
       "",
       "0** tavren(old.dat,new.dat)\n"},
      {"placeholder",
       "tavren",
       {"_", "new.dat"},
       "printed.txt",
       "",
       "0** tavren(_,new.dat)\n"},
      {"bound by position, appended",
       "tavren",
       {"old.dat", "new.dat", "deck.txt", "list.txt"},
       "list.txt",
       "earlier run\n",
       "earlier run\n"
       " ** tavren(old.dat,new.dat,input=deck.txt,output=list.txt) **\n"},
      {"bound by keyword",
       "tavren",
       {"a", "output=o.txt"},
       "o.txt",
       "",
       " ** tavren(a,output=o.txt) **\n"},
      // The longest line that fits: ")" in column 512.
      {"512 columns",
       program(383),
       {a127},
       "printed.txt",
       "",
       "0** " + program(383) + "(" + a127 + ")\n"},
      // The closing mark is not part of the line and is never lost.
      {"512 columns bound",
       program(498),
       {"output=o.txt"},
       "o.txt",
       "",
       " ** " + program(498) + "(output=o.txt) **\n"},
      {"program name of 512, no argument",
       program(512),
       {},
       "printed.txt",
       "",
       "0** " + program(512) + "\n"},
      // Cut lines: always "0** " and all 512 columns, then the warning.
      {"cut inside an argument",
       program(400),
       {a127, "b"},
       "printed.txt",
       "",
       "0** " + program(400) + "(" + a127.substr(0, 111) + "\n" + kCutWarning},
      {"argument ends in column 512",
       program(384),
       {a127},
       "printed.txt",
       "",
       "0** " + program(384) + "(" + a127 + "\n" + kCutWarning},
      {"no room for the parenthesis",
       program(512),
       {"a"},
       "printed.txt",
       "",
       "0** " + program(512) + "\n" + kCutWarning},
      // Alone, a long program name is shown in its first 512 columns: the
      // warning belongs to arguments that do not fit.
      {"program name over 512",
       program(600),
       {},
       "printed.txt",
       "",
       "0** " + program(600).substr(0, 512) + "\n"},
      {"cut on a bound file",
       program(450),
       {"output=o.txt", a127},
       "o.txt",
       "",
       "0** " + program(450) + "(output=o.txt," + a127.substr(0, 48) + "\n" +
           kCutWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    if (!c.before.empty()) testing::write_file(c.file, c.before);
    set_command_line(c.args, c.program);
    bind(kTavrenUnits);
    EXPECT_EQ(run.read(c.file), c.after);
  }
}

class EchoCommandLineDeathTest : public testing::BindingTest {};

TEST_F(EchoCommandLineDeathTest, LongNameStopsTheRunAfterACutLine) {
  const std::string a127(127, 'a');
  const std::string b130(130, 'b');
  const std::string long_name =
      "\n*** WARNING: FILE NAME \n    " + b130.substr(0, 128) +
      "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      // The arguments after the cut are still checked.
      {"after the cut",
       {a127, b130},
       "0** " + program(400) + "(" + a127.substr(0, 111) + "\n" + kCutWarning +
           long_name + status(-7)},
      // The long name is met before the line is cut.
      {"before the cut", {b130}, long_name + status(-7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    EXPECT_EXIT(
        {
          set_command_line(c.args, program(400));
          bind(kTavrenUnits);
        },
        ::testing::ExitedWithCode(134), "abort");
    EXPECT_EQ(run.read("printed.txt"), c.printed);
    EXPECT_FALSE(testing::file_exists(b130));
    EXPECT_FALSE(testing::file_exists(b130.substr(0, 128)));
  }
}

}  // namespace
}  // namespace tavren

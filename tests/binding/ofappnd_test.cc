#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/binding_test_util.h"

namespace tavren {
namespace {

using testing::bind;
using testing::FreshRun;
using testing::set_command_line;

using OfappndTest = testing::BindingTest;

constexpr Word kOld = 0x0102030405060708;
constexpr Word kNew = 0x1112131415161718;

// A file holding one unformatted record of one word.
void write_record_file(const std::string& name, Word word) {
  unit_must(unit_open(40, name, Form::unformatted), "open", 40);
  unit_must(unit_write_record(40, &word, 1), "write", 40);
  unit_must(unit_close(40), "close", 40);
}

// The words of a file's one-word records, in order.
std::vector<Word> record_words(const std::string& name) {
  std::vector<Word> words;
  unit_must(unit_open(41, name, Form::unformatted, OpenStatus::old), "open",
            41);
  Word word = 0;
  while (unit_read_record(41, &word, 1) == Outcome::done) {
    words.push_back(word);
  }
  unit_close(41);
  return words;
}

TEST_F(OfappndTest, NextWriteFollowsTheLastRecord) {
  FreshRun run;
  testing::write_file("a.txt", "first\n");
  write_record_file("r.dat", kOld);

  Word IOS = -1;
  ofappnd(30, "a.txt   ", "FORMATTED", IOS);  // trailing blanks: no part
  EXPECT_EQ(IOS, 0);
  EXPECT_EQ(unit_write_line(30, "second"), 0);
  ofappnd(31, "r.dat", "UNFORMATTED", IOS);
  EXPECT_EQ(IOS, 0);
  EXPECT_EQ(unit_write_record(31, &kNew, 1), 0);
  ofappnd(32, "new.txt", "FORMATTED", IOS);
  EXPECT_EQ(IOS, 0);
  EXPECT_EQ(unit_write_line(32, "only"), 0);

  EXPECT_EQ(run.read("a.txt"), "first\nsecond\n");
  EXPECT_EQ(record_words("r.dat"), (std::vector<Word>{kOld, kNew}));
  EXPECT_EQ(testing::read_file("new.txt"), "only\n");
}

TEST_F(OfappndTest, FailureIsAnOutcome) {
  const struct {
    const char* what;
    const char* file;
    const char* form;
  } cases[] = {
      {"missing directory", "nodir/a.txt", "FORMATTED"},
      {"a directory", ".", "FORMATTED"},
      {"unknown form", "a.txt", "PRINTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRun run;
    Word IOS = 0;
    ofappnd(30, c.file, c.form, IOS);
    EXPECT_NE(IOS, 0);
    EXPECT_FALSE(unit_connected(30));
  }
}

// With the append switch the general units continue their files; without
// it a rerun over an existing output file starts at its first record.
TEST_F(OfappndTest, AppendSwitchOpensGeneralUnitsAtTheirEnd) {
  const struct {
    Word APPNDMD;
    std::vector<Word> words;
  } cases[] = {
      {kFalse, {kNew}},
      {kTrue, {kOld, kNew}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.APPNDMD);
    FreshRun run;
    write_record_file("out.dat", kOld);
    testing::write_file("notes.txt", "old\n");
    jclpntp.APPNDMD = c.APPNDMD;
    set_command_line({"notes.txt", "out.dat", "deck.txt"});
    bind({-1, 2, 5, 6});
    EXPECT_EQ(jclpntp.APPNDMD, c.APPNDMD);
    EXPECT_EQ(unit_write_line(1, "new"), 0);
    EXPECT_EQ(unit_write_record(2, &kNew, 1), 0);
    unit_close_all();
    EXPECT_EQ(record_words("out.dat"), c.words);
    EXPECT_EQ(testing::read_file("notes.txt"),
              c.APPNDMD != kFalse ? "old\nnew\n" : "new\n");
  }
}

// A general unit that cannot be opened for appending would be connected
// to a file of another name at its first use; standard error says so.
TEST_F(OfappndTest, FailedAppendOfAGeneralUnitIsReported) {
  FreshRun run;
  jclpntp.APPNDMD = kTrue;
  set_command_line({"nodir/in.dat", "out.dat", "deck.txt"});
  ::testing::internal::CaptureStderr();
  const Word NF = bind(testing::kTavrenUnits);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(NF, 4);
  EXPECT_FALSE(unit_connected(1));
  EXPECT_TRUE(unit_connected(2));
  EXPECT_NE(err.find("nodir/in.dat"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavren

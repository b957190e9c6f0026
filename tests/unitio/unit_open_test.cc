/*
 * Tests what opening a unit decides and what it must leave alone: the byte order taken from the
 * environment, the name the unit goes by, and the connection it had before. Tests that loop over a
 * table call UnitioTestPeer::reset() in each pass, because the F_UFMTENDIAN value, read once,
 * would otherwise carry over to the next case. Where output matters, the file's bytes are read
 * back as well as the unit's own state. The later tests cover rename and remove, program
 * arguments, and a unit put on a stream.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unitio/file_system.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::read_file;
using testing::record;
using testing::ScopedEnv;

class UnitOpenTest : public testing::UnitTest {};

// Each later setting that applies wins: F_UFMTENDIAN, then
// FORT_CONVERT.ext (or _ext when that is unset or empty), then
// FORT_CONVERT<unit>. The host is little-endian.
TEST_F(UnitOpenTest, ByteOrderPrecedence) {
  const struct {
    const char* what;
    // Set before the open, and nothing else from the table is set then. An empty value is a
    // variable that exists but holds nothing, which is a different case from an absent one.
    std::vector<std::pair<const char*, const char*>> env;
    const char* file;
    // True when unit 3 must write big-endian, the opposite of the host's order.
    bool swaps;
  } cases[] = {
      {"nothing set", {}, "f.dat", false},
      {"F_UFMTENDIAN", {{"F_UFMTENDIAN", "big"}}, "f.dat", true},
      {"F_UFMTENDIAN for another unit",
       {{"F_UFMTENDIAN", "4"}},
       "f.dat",
       false},
      {"extension over F_UFMTENDIAN",
       {{"F_UFMTENDIAN", "big"}, {"FORT_CONVERT.dat", "native"}},
       "f.dat",
       false},
      {"_ext when .ext is unset",
       {{"FORT_CONVERT_dat", "big_endian"}},
       "f.dat",
       true},
      {"_ext when .ext is empty",
       {{"FORT_CONVERT.dat", ""}, {"FORT_CONVERT_dat", "ibm"}},
       "f.dat",
       true},
      {".ext before _ext",
       {{"FORT_CONVERT.dat", "little_endian"},
        {"FORT_CONVERT_dat", "big_endian"}},
       "f.dat",
       false},
      {"the last dot's extension",
       {{"FORT_CONVERT.dat", "big_endian"}},
       "f.dat.old",
       false},
      {"no extension, nothing looked up",
       {{"FORT_CONVERT.", "bogus"}, {"FORT_CONVERT_", "bogus"}},
       "plain",
       false},
      {"unit over extension",
       {{"FORT_CONVERT.dat", "big_endian"}, {"FORT_CONVERT3", "Native"}},
       "f.dat",
       false},
      {"unit, lower case, over F_UFMTENDIAN",
       {{"F_UFMTENDIAN", "little"}, {"FORT_CONVERT3", "big_endian"}},
       "f.dat",
       true},
      {"empty unit variable",
       {{"F_UFMTENDIAN", "big"}, {"FORT_CONVERT3", ""}},
       "f.dat",
       true},
      {"another unit's variable",
       {{"FORT_CONVERT4", "big_endian"}},
       "f.dat",
       false},
      {"unit 30 is not unit 3",
       {{"FORT_CONVERT30", "big_endian"}},
       "f.dat",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitioTestPeer::reset();
    // setenv undoes nothing by itself, so each case starts by dropping what an earlier one set.
    testing::clear_unit_environment();
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    ASSERT_EQ(unit_open(3, c.file, Form::unformatted), 0);
    // Asked while the unit is still connected; the close below ends the connection that holds the
    // answer.
    EXPECT_EQ(UnitioTestPeer::swaps(3), c.swaps);
    // The decision shows in the bytes.
    const Word one = 1;
    // The value 1 tells the orders apart: its eight bytes are 01 and seven zeros in little-endian,
    // seven zeros and 01 in big-endian. A word of 0 would look the same in both.
    ASSERT_EQ(unit_write_record(3, &one, 1), 0);
    ASSERT_EQ(unit_close(3), 0);
    EXPECT_EQ(read_file(c.file),
              record({1}, c.swaps ? Endian::big : Endian::little));
    testing::clear_unit_environment();
  }
}

// A conversion name that is not known is an error from whichever of the three variables supplies
// it, and it is found before the file is created. The unit stays unconnected, yet its last error
// can still be asked for.
TEST_F(UnitOpenTest, UnknownConvertValueFailsTheOpen) {
  const struct {
    const char* name;
    // Each case needs its own name: the formatted open that ends a pass creates the file, which
    // would break the next pass's check that the failed open made none.
    const char* file;
  } cases[] = {{"FORT_CONVERT3", "a.dat"},
               {"FORT_CONVERT.dat", "b.dat"},
               {"FORT_CONVERT_dat", "c.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitioTestPeer::reset();
    ScopedEnv env({{c.name, "SWAPPED"}});
    const int err = unit_open(3, c.file, Form::unformatted);
    EXPECT_EQ(err, kErrInconsistentOpen);
    EXPECT_EQ(unit_error_text(err), "inconsistent OPEN/CLOSE parameters");
    EXPECT_EQ(unit_last_error(3), kErrInconsistentOpen);
    EXPECT_FALSE(unit_connected(3));
    EXPECT_FALSE(testing::file_exists(c.file));
    // Byte order means nothing to a formatted unit.
    EXPECT_EQ(unit_open(4, c.file, Form::formatted), 0);
  }
}

TEST_F(UnitOpenTest, UfmtendianIsReadOnceAtTheFirstOpen) {
  {
    // Big-endian for every unit except 2, so units 1 and 3 swap and unit 2 does not.
    ScopedEnv env({{"F_UFMTENDIAN", "big;little:2"}});
    ASSERT_EQ(unit_open(1, "a.pk", Form::unformatted), 0);
  }
  // Reading the variable again would now give little-endian everywhere. Unit 3 still swapping
  // shows that the value from the first open is the one in force.
  ScopedEnv later({{"F_UFMTENDIAN", "little"}});
  ASSERT_EQ(unit_open(2, "b.pk", Form::unformatted), 0);
  ASSERT_EQ(unit_open(3, "c.pk", Form::unformatted), 0);
  EXPECT_TRUE(UnitioTestPeer::swaps(1));
  EXPECT_FALSE(UnitioTestPeer::swaps(2));
  EXPECT_TRUE(UnitioTestPeer::swaps(3));
  // The peer forgets it; the next open reads the variable again.
  UnitioTestPeer::reset();
  // With "little" still set, the same unit and file that swapped before the reset no longer do.
  ASSERT_EQ(unit_open(3, "c.pk", Form::unformatted), 0);
  EXPECT_FALSE(UnitioTestPeer::swaps(3));
}

TEST_F(UnitOpenTest, UfmtendianSyntaxErrorWarnsOnce) {
  // The list after "big:" is missing, which makes the value erroneous.
  ScopedEnv env({{"F_UFMTENDIAN", "little;big:"}});
  ::testing::internal::CaptureStderr();
  // A formatted open is the first open too.
  ASSERT_EQ(unit_open(4, "cards", Form::formatted), 0);
  // Two unformatted opens follow while stderr is still captured; a repeated warning would make the
  // exact comparison below fail.
  ASSERT_EQ(unit_open(1, "a.pk", Form::unformatted), 0);
  ASSERT_EQ(unit_open(2, "b.pk", Form::unformatted), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The fixed warning, then the value that was refused.
  EXPECT_EQ(err,
            "tavren: F_UFMTENDIAN environment variable was "
            "ignored:erroneous syntax\n"
            "tavren: F_UFMTENDIAN=little;big: (expected big, little, or "
            "[big;|little;][big:|little:]LIST with LIST like 10,20-22, in "
            "lower case)\n");
  EXPECT_FALSE(UnitioTestPeer::swaps(1));
  EXPECT_FALSE(UnitioTestPeer::swaps(2));
}

// An open that fails must not cost the unit its present file. Unit 6 keeps standard output, which
// it has without any open; unit 3 keeps the file it was given first.
TEST_F(UnitOpenTest, FailedOpenKeepsTheOldConnection) {
  const struct {
    Word unit;
    const char* file;
    Form form;
    OpenStatus status;
    int error;
  } cases[] = {
      {6, "nodir/out.txt", Form::formatted, OpenStatus::append, ENOENT},
      {3, "missing.pk", Form::unformatted, OpenStatus::old, ENOENT},
      {3, ".", Form::unformatted, OpenStatus::unknown, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    UnitioTestPeer::reset();
    if (c.unit != 6) {
      ASSERT_EQ(unit_open(c.unit, "kept", c.form), 0);
    }
    // Copied out before the failing open, so the comparison afterwards is against the name as it
    // was.
    const std::string before(unit_file(c.unit));
    EXPECT_EQ(unit_open(c.unit, c.file, c.form, c.status), c.error);
    EXPECT_EQ(unit_last_error(c.unit), c.error);
    EXPECT_TRUE(unit_connected(c.unit));
    EXPECT_EQ(unit_file(c.unit), before);
    // OpenStatus::old must not create the file it fails to find.
    EXPECT_FALSE(testing::file_exists("missing.pk"));
  }
  EXPECT_EQ(unit_file(6), "<stdout>");

  // The kept connection still works and keeps its position.
  UnitioTestPeer::reset();
  ASSERT_EQ(unit_open(3, "kept.pk", Form::unformatted), 0);
  const Word w[] = {1, 2};
  ASSERT_EQ(unit_write_record(3, &w[0], 1), 0);
  // Fails between two writes. Had the open closed, rewound or truncated the kept file, the records
  // 1 and 2 would not both be there in order at the end.
  EXPECT_NE(unit_open(3, "missing.pk", Form::unformatted, OpenStatus::old), 0);
  ASSERT_EQ(unit_write_record(3, &w[1], 1), 0);
  ASSERT_EQ(unit_close(3), 0);
  EXPECT_EQ(read_file("kept.pk"),
            record({1}, Endian::little) + record({2}, Endian::little));
}

TEST_F(UnitOpenTest, ReopenFlushesTheOldFile) {
  ASSERT_EQ(unit_open(6, "first.txt", Form::formatted), 0);
  ASSERT_EQ(unit_write_line(6, "one"), 0);
  ASSERT_EQ(unit_open(6, "second.txt", Form::formatted), 0);
  // Unit 6 is already on second.txt and no flush was called, so the line can only have got here
  // through the reopen.
  EXPECT_EQ(read_file("first.txt"), "one\n");
  ASSERT_EQ(unit_write_line(6, "two"), 0);
  // Reopening the same file appends after what the old connection wrote.
  ASSERT_EQ(unit_open(6, "second.txt", Form::formatted, OpenStatus::append), 0);
  ASSERT_EQ(unit_write_line(6, "three"), 0);
  ASSERT_EQ(unit_close(6), 0);
  EXPECT_EQ(read_file("second.txt"), "two\nthree\n");
  // Closing unit 6 leaves it unconnected; it does not fall back to standard output.
  EXPECT_FALSE(unit_connected(6));
}

// The old file's lost write is the old file's failure: one line naming it,
// and the new connection is open and clean.
TEST_F(UnitOpenTest, ReopenAfterALostWriteNamesTheOldFile) {
  // On Linux this device fails every write with ENOSPC, as a full disk would.
  ASSERT_EQ(unit_open(3, "/dev/full", Form::formatted), 0);
  // Succeeds because the line is only buffered; the loss comes to light when the reopen below
  // closes the old file.
  ASSERT_EQ(unit_write_line(3, "lost"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(unit_open(3, "new.txt", Form::formatted), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tavren: close failed on unit 3 (/dev/full): No space left on "
            "device\n");
  EXPECT_EQ(unit_last_error(3), 0);
  EXPECT_EQ(unit_file(3), "new.txt");
  ASSERT_EQ(unit_write_line(3, "kept"), 0);
  EXPECT_EQ(unit_close(3), 0);
  EXPECT_EQ(read_file("new.txt"), "kept\n");
}

TEST_F(UnitOpenTest, NamesLoseTrailingBlanks) {
  ASSERT_EQ(unit_open(3, "name.txt   ", Form::formatted), 0);
  EXPECT_EQ(unit_file(3), "name.txt");
  ASSERT_EQ(unit_write_line(3, "x"), 0);
  ASSERT_EQ(unit_close(3), 0);
  EXPECT_EQ(read_file("name.txt"), "x\n");
  // Device and inode together identify a file, so two spellings of one name must give the same
  // pair.
  FileId a{}, b{};
  EXPECT_TRUE(unit_file_id("name.txt  ", a));
  EXPECT_TRUE(unit_file_id("./name.txt", b));
  EXPECT_EQ(a.dev, b.dev);
  EXPECT_EQ(a.ino, b.ino);
  EXPECT_FALSE(unit_file_id("nothing", a));
}

TEST_F(UnitOpenTest, FileServices) {
  testing::write_file("a", "1");
  EXPECT_TRUE(unit_is_directory("."));
  EXPECT_FALSE(unit_is_directory("a"));
  EXPECT_FALSE(unit_is_directory("nothing"));
  EXPECT_EQ(unit_rename("a ", "b"), 0);
  EXPECT_EQ(read_file("b"), "1");
  // The first rename took "a" away, so a missing source is reported, unlike the remove of a
  // missing file below, which counts as success.
  EXPECT_EQ(unit_rename("a", "c"), ENOENT);
  EXPECT_EQ(unit_remove("b "), 0);
  EXPECT_FALSE(testing::file_exists("b"));
  EXPECT_EQ(unit_remove("b"), 0);  // already gone
}

TEST_F(UnitOpenTest, StandardUnitsAndArguments) {
  EXPECT_EQ(unit_file(0), "<stderr>");
  EXPECT_EQ(unit_file(5), "<stdin>");
  EXPECT_EQ(unit_file(6), "<stdout>");
  EXPECT_FALSE(unit_connected(1));
  EXPECT_EQ(unit_file(1), "");

  char prog[] = "/opt/bin/tavren";
  char a1[] = "in.pk";
  char a2[] = "out.pk";
  char* argv[] = {prog, a1, a2, nullptr};
  // The count leaves out the program name: argc 3 gives two arguments, with indexes 0 to 2 valid.
  // An index outside that range, negative included, yields an empty string.
  unit_init(3, argv);
  EXPECT_EQ(unit_arg_count(), 2);
  EXPECT_EQ(unit_arg(0), "/opt/bin/tavren");
  EXPECT_EQ(unit_arg(2), "out.pk");
  EXPECT_EQ(unit_arg(3), "");
  EXPECT_EQ(unit_arg(-1), "");
  // Copies: the caller's storage may change.
  a1[0] = 'X';
  EXPECT_EQ(unit_arg(1), "in.pk");
  // Again replaces the list.
  unit_init(1, argv);
  EXPECT_EQ(unit_arg_count(), 0);
  EXPECT_EQ(unit_arg(1), "");
  // With argc 0 not even the program name is kept, although argv still holds one.
  unit_init(0, argv);
  EXPECT_EQ(unit_arg(0), "");
  EXPECT_EQ(unit_file(6), "<stdout>");
}

// A unit put on a stream is that stream and nothing of its last file: had
// the nameless file's mark stayed, naming it would link the stream's file.
TEST_F(UnitOpenTest, StreamKeepsNothingOfTheUnitsLastFile) {
  const int err =
      unit_open(20, "work.tmp", Form::formatted, OpenStatus::anonymous);
  // Nameless files depend on the kernel and the file system, so a refusal here skips the test.
  if (err != 0) GTEST_SKIP() << "no O_TMPFILE here: " << unit_error_text(err);
  const int fd = ::open("stream.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  unit_connect_stream(20, fd);
  // Linking succeeds with nothing to do, since the unit no longer holds a nameless file; the check
  // below confirms that no name appeared.
  EXPECT_EQ(unit_link_file(20, "named"), 0);
  EXPECT_FALSE(testing::file_exists("named"));
  ::close(fd);
}

}  // namespace
}  // namespace tavren

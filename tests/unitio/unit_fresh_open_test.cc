// The unit layer in real use: fresh files, only under a new name.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::Endian;
using testing::file_exists;
using testing::read_file;
using testing::record;
using testing::Watchdog;
using testing::write_file;

class UnitFreshOpenTest : public testing::UnitTest {};

// A fresh file is a new one: a name taken by anything, a link that leads
// nowhere included, fails with EEXIST and nothing is made anywhere.
TEST_F(UnitFreshOpenTest, OnlyANewNameIsTaken) {
  write_file("taken", "theirs");
  ASSERT_EQ(::symlink("taken", "link"), 0);
  ASSERT_EQ(::symlink("planted", "dangling"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  for (const char* name : {"taken", "link", "dangling", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    UnitioTestPeer::reset();
    Watchdog dog("a fresh open of a taken name");
    EXPECT_EQ(unit_open(3, name, Form::unformatted, OpenStatus::fresh), EEXIST);
    EXPECT_FALSE(unit_connected(3));
    EXPECT_EQ(unit_last_error(3), EEXIST);
    EXPECT_EQ(read_file("taken"), "theirs");
    EXPECT_FALSE(file_exists("planted"));
  }
  // A new name is created and written.
  UnitioTestPeer::reset();
  ASSERT_EQ(unit_open(3, "new.pk", Form::unformatted, OpenStatus::fresh), 0);
  const Word w = 5;
  EXPECT_EQ(unit_write_record(3, &w, 1), 0);
  EXPECT_EQ(unit_close(3), 0);
  EXPECT_EQ(read_file("new.pk"), record({5}, Endian::little));
  // It is taken now.
  EXPECT_EQ(unit_open(3, "new.pk", Form::unformatted, OpenStatus::fresh),
            EEXIST);
}

}  // namespace
}  // namespace tavren

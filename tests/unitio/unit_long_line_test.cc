// The unit layer in real use: lines without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "unit_fixture.h"
#include "unit_real_use.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {
namespace {

using testing::read_whole_line;
using testing::ScopedSysIo;
using testing::Watchdog;
using testing::write_file;

class UnitLongLineTest : public testing::UnitTest {};

// A file of zero bytes with one newline after the first line_bytes of them,
// then "end\n"; sparse, so the size costs nothing.
void write_zero_line(const char* name, unsigned long long line_bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(line_bytes)), 0);
  ASSERT_EQ(::pwrite(fd, "\nend\n", 5, static_cast<off_t>(line_bytes)), 5);
  ::close(fd);
}

unsigned long long bytes_read = 0;
ssize_t counting_read(int fd, void* buf, size_t n) {
  const ssize_t r = kPosixSysIo.read(fd, buf, n);
  if (r > 0) bytes_read += static_cast<unsigned long long>(r);
  return r;
}
ssize_t counting_readv(int fd, const iovec* iov, int count) {
  const ssize_t r = kPosixSysIo.readv(fd, iov, count);
  if (r > 0) bytes_read += static_cast<unsigned long long>(r);
  return r;
}

// Long lines up to the limit are read, keeping the first cap characters.
TEST_F(UnitLongLineTest, LinesUpToTheLimitAreRead) {
  std::string two_mib(std::size_t{2} << 20, '\0');
  for (std::size_t i = 0; i < two_mib.size(); ++i) {
    two_mib[i] = static_cast<char>('a' + i % 26);
  }
  write_file("two", two_mib + "\nend\n");
  write_zero_line("limit", kMaxLineBytes);
  const struct {
    const char* file;
    std::size_t cap;
    std::string first;
  } cases[] = {
      {"two", 100, two_mib.substr(0, 100)},
      {"two", two_mib.size(), two_mib},
      {"limit", 16, std::string(16, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", cap " + std::to_string(c.cap));
    UnitioTestPeer::reset();
    ASSERT_EQ(unit_open(5, c.file, Form::formatted, OpenStatus::read), 0);
    Outcome o;
    const std::string first = read_whole_line(5, c.cap, o);
    EXPECT_EQ(o, Outcome::done);
    EXPECT_TRUE(first == c.first) << first.size() << " characters";
    EXPECT_EQ(read_whole_line(5, c.cap, o), "end");
    read_whole_line(5, c.cap, o);
    EXPECT_EQ(o, Outcome::end_of_file);
  }
}

// A longer line, or one without end, is an error once the limit is passed,
// without reading on.
TEST_F(UnitLongLineTest, LineBeyondTheLimitIsAnError) {
  write_zero_line("over", kMaxLineBytes + 1);
  for (const char* file : {"over", "/dev/zero"}) {
    SCOPED_TRACE(file);
    UnitioTestPeer::reset();
    ASSERT_EQ(unit_open(5, file, Form::formatted, OpenStatus::read), 0);
    Watchdog dog("reading a line without end", 120);
    bytes_read = 0;
    ScopedSysIo io([](SysIo& t) {
      t.read = counting_read;
      t.readv = counting_readv;
    });
    char buf[80];
    std::size_t len = 0;
    EXPECT_EQ(unit_read_line(5, buf, sizeof buf, len), Outcome::error);
    EXPECT_EQ(unit_last_error(5), kErrLineTooLong);
    EXPECT_LE(bytes_read, kMaxLineBytes + (1u << 20) + 1);
    EXPECT_GT(bytes_read, kMaxLineBytes);
  }
}

}  // namespace
}  // namespace tavren

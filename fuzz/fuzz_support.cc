/*
 * Gives fuzz targets a scratch directory, whole-file helpers and an early look at label densities.
 * start comes first: relative file names then resolve inside its directory, and sysio points to a
 * table that discards standard error. The file helpers and fail bypass that table, so failure
 * messages still appear.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/pair_format.h"
#include "unitio/sysio.h"
#include "unitio/unitio.h"

namespace tavren::fuzz {

namespace {

ssize_t quiet_write(int fd, const void* buf, size_t n) {
  // Reports the full count, so the caller sees a complete write.
  if (fd == STDERR_FILENO) return static_cast<ssize_t>(n);
  return kPosixSysIo.write(fd, buf, n);
}

SysIo quiet = kPosixSysIo;

}  // namespace

void start(const char* program) {
  std::string dir = "/tmp/tavren-fuzz-XXXXXX";
  if (const char* tmp = std::getenv("TMPDIR")) {
    dir = std::string(tmp) + "/tavren-fuzz-XXXXXX";
  }
  // mkdtemp fills in the X's inside dir itself, so chdir gets the finished name.
  if (!::mkdtemp(dir.data()) || ::chdir(dir.c_str()) != 0) {
    std::perror("fuzz: temporary directory");
    std::abort();
  }
  static char name[64];
  std::snprintf(name, sizeof name, "%s", program);
  static char* argv[] = {name, nullptr};
  unit_init(1, argv);
  quiet = kPosixSysIo;
  quiet.write = quiet_write;
  sysio = &quiet;
}

void write_file(const char* name, std::string_view bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) fail("cannot create a file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) fail("cannot write a file");
    // After a short write, say 3 of 10 bytes, the next pass sends the remaining 7.
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

std::string read_file(const char* name) {
  std::string out;
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

bool refused_density_ahead(const char* file) {
  constexpr Word kScan = 4;
  if (unit_open(kScan, file, Form::unformatted, OpenStatus::old) != 0) {
    return false;
  }
  bool refused = false;
  for (;;) {
    Word label[8];
    if (unit_read_record(kScan, label, 8) != Outcome::done) break;
    if (!pair_format::density_allowed(label[7])) {
      refused = true;
      break;
    }
    // Takes no words from the data record, only steps past it, so the next pass reads a label
    // again.
    if (unit_read_record(kScan, label, 0) != Outcome::done) break;
  }
  unit_close(kScan);
  return refused;
}

}  // namespace tavren::fuzz

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Unit;

namespace {

int open_file(const std::string& path, OpenStatus status, int& fd) {
  const int create = status == OpenStatus::old ? 0 : O_CREAT;
  fd = sysio->open(path.c_str(), O_RDWR | create, 0666);
  if (fd >= 0) return 0;
  const int err = errno;
  // An input file may be read-only (or an output one write-only): open it
  // for what it allows; a write or a read then reports the rest.
  if (err == EACCES || err == EROFS) {
    fd = sysio->open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) fd = sysio->open(path.c_str(), O_WRONLY, 0);
    if (fd >= 0) return 0;
  }
  return err;
}

}  // namespace

int unit_open(Word unit, std::string_view file, Form form, OpenStatus status) {
  if (unit < 0) return kErrBadUnit;
  const std::string path(unitio_detail::trim_name(file));
  unitio_detail::read_ufmtendian();
  Unit& u = unitio_detail::unit_entry(unit);
  auto failed = [&](int err) {
    u.last_error = err;
    u.error_file = path;
    return err;
  };

  bool swap = false;
  if (form == Form::unformatted) {
    if (const int err = unitio_detail::choose_swap(unit, path, swap)) {
      return failed(err);
    }
  }
  int fd = -1;
  if (const int err = open_file(path, status, fd)) return failed(err);
  struct stat st;
  int err = sysio->fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
  // One file, one unit: a second connection would read what the first
  // overwrites (an output named after the input through FORT<n>, say).
  if (err == 0 && S_ISREG(st.st_mode)) {
    for (const auto& [number, other] : unitio_detail::units()) {
      if (number != unit && other.connected && !other.standard &&
          other.regular && other.dev == st.st_dev && other.ino == st.st_ino) {
        err = kErrAlreadyConnected;
        break;
      }
    }
  }
  if (err != 0) {
    sysio->close(fd);
    return failed(err);
  }

  // Only now that the new file is open does the old connection go, so a
  // failed open leaves the unit as it was.
  const int old_err = u.connected ? unitio_detail::disconnect(u) : 0;

  u.connected = true;
  u.standard = false;
  u.regular = S_ISREG(st.st_mode);
  u.fd = fd;
  u.form = form;
  u.swap = swap;
  u.file = path;
  u.rpos = u.rend = u.wlen = 0;
  u.pos = 0;
  u.write_error = 0;
  u.write_error_reported = false;
  u.records = 0;
  u.records_pending = 0;
  u.records_written = 0;
  u.dev = u.regular ? st.st_dev : 0;
  u.ino = u.regular ? st.st_ino : 0;
  u.failed_read = {};
  if (!u.buf || u.cap != unitio_detail::Tuning::buffer_bytes()) {
    u.cap = unitio_detail::Tuning::buffer_bytes();
    u.buf.reset(new char[u.cap]);
  }
  // An existing file keeps its content until the first write, which cuts
  // it at that point; an appending unit starts after its last record.
  u.cut_pending = u.regular && status != OpenStatus::append;
  if (status == OpenStatus::append && u.regular) {
    const off_t end = sysio->lseek(fd, 0, SEEK_END);
    if (end < 0) {
      err = errno;
      sysio->close(fd);
      u.connected = false;
      u.fd = -1;
      return failed(err);
    }
    u.pos = static_cast<std::uint64_t>(end);
  }
  if (old_err != 0) u.last_error = old_err;
  return old_err;
}

namespace unitio_detail {

int implicit_connect(Word unit, Form form, bool for_write) {
  const std::string var = "FORT" + std::to_string(unit);
  const char* named = std::getenv(var.c_str());
  const std::string file = named ? named : "fort." + std::to_string(unit);
  // A read of a missing file is the read's error; a write creates it.
  return unit_open(unit, file, form,
                   for_write ? OpenStatus::unknown : OpenStatus::old);
}

Unit* unit_for_io_slow(Word unit, Form form, bool for_write, int& err) {
  err = 0;
  if (unit < 0) {
    err = kErrBadUnit;
    return nullptr;
  }
  Unit* u = find_unit(unit);
  if (!u || !u->connected) {
    err = implicit_connect(unit, form, for_write);
    if (err != 0) return nullptr;
    u = find_unit(unit);
  }
  if (u->form != form) {
    err = fail(*u, kErrWrongForm);
    return nullptr;
  }
  return u;
}

}  // namespace unitio_detail
}  // namespace tavren

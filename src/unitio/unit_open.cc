#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

using unitio_detail::Unit;

namespace {

struct Opened {
  int fd = -1;
  int denied_write = 0;  // the open could only read
  int denied_read = 0;   // the open could only write
};

int open_file(const std::string& path, OpenStatus status, Opened& o) {
  int flags = O_RDWR;
  switch (status) {
    case OpenStatus::unknown:
      flags |= O_CREAT;
      break;
    case OpenStatus::append:
      flags |= O_CREAT | O_APPEND;
      break;
    case OpenStatus::old:
      break;
    case OpenStatus::read:
      flags = O_RDONLY;
      break;
    case OpenStatus::fresh:
      // The program's own new file: never through a link someone planted.
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case OpenStatus::anonymous:
      break;
  }
  // The program's own work files start private: whatever they come to
  // hold, nobody else can open them while they fill.
  const bool own = status == OpenStatus::fresh;
  o.fd = sysio->open(path.c_str(), flags, own ? 0600 : 0666);
  if (o.fd >= 0) return 0;
  const int err = errno;
  // An input file may be read-only (or a write-only one written): open it
  // for what it allows, and let the first operation of the other direction
  // report why it cannot. An appending unit is opened to be written, so it
  // gets no read-only stand-in that would take its lines and lose them.
  if ((err == EACCES || err == EROFS) && status != OpenStatus::append &&
      status != OpenStatus::fresh && status != OpenStatus::read) {
    o.fd = sysio->open(path.c_str(), O_RDONLY, 0);
    if (o.fd >= 0) {
      o.denied_write = err;
      return 0;
    }
    o.fd = sysio->open(path.c_str(), O_WRONLY, 0);
    if (o.fd >= 0) {
      o.denied_read = err;
      return 0;
    }
  }
  return err;
}

// Whether the appended text file ends without a newline, so the next line
// would be glued onto its last one.
bool lacks_final_newline(int fd, off_t end) {
  if (end <= 0) return false;
  char last = '\n';
  if (sysio->lseek(fd, end - 1, SEEK_SET) < 0) return false;
  const bool got = sysio->read(fd, &last, 1) == 1;
  sysio->lseek(fd, end, SEEK_SET);
  return got && last != '\n';
}

// The file of an open, opened; a FIFO (a named one, or a pipe reached as
// /dev/stdin or <(...)) is left to be opened at its first use, in the
// direction of that use.
struct Target {
  Opened o;
  struct stat st {};
  bool existed = false;
  bool fifo = false;
};

// The directory part of path: "." when it has none.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int open_target(const std::string& path, OpenStatus status, Target& t) {
  if (status == OpenStatus::anonymous) {
    t.o.fd = sysio->open(directory_of(path).c_str(), O_TMPFILE | O_RDWR, 0600);
    if (t.o.fd < 0) return errno;
    return sysio->fstat(t.o.fd, &t.st) != 0 ? errno : 0;
  }
  t.existed = sysio->stat(path.c_str(), &t.st) == 0;
  t.fifo = status != OpenStatus::fresh && t.existed && S_ISFIFO(t.st.st_mode);
  if (t.fifo) return 0;
  if (const int err = open_file(path, status, t.o)) return err;
  int err = sysio->fstat(t.o.fd, &t.st) != 0 ? errno : 0;
  if (err == 0 && S_ISDIR(t.st.st_mode)) err = EISDIR;
  return err;
}

// One file, one unit: a second connection would read what the first
// overwrites (an output named after the input through FORT<n>, say).
int refuse_second_connection(Word unit, const Target& t) {
  if (!S_ISREG(t.st.st_mode)) return 0;
  for (const auto& [number, other] : unitio_detail::units()) {
    if (number != unit && other.conn.connected && !other.conn.standard &&
        other.conn.regular && other.conn.dev == t.st.st_dev &&
        other.conn.ino == t.st.st_ino) {
      return kErrAlreadyConnected;
    }
  }
  return 0;
}

// The unit's state for the new file, every field set: the one reset of a
// file connection.
void connect_file(Unit& u, const std::string& path, Form form,
                  OpenStatus status, bool swap, const Target& t) {
  u.conn.connected = true;
  u.conn.standard = false;
  u.conn.regular = !t.fifo && S_ISREG(t.st.st_mode);
  u.conn.deferred = t.fifo;
  u.conn.created = !t.existed;
  u.conn.discard_if_empty = false;
  u.conn.anonymous = status == OpenStatus::anonymous;
  u.conn.deferred_for_write = false;
  u.conn.append = status == OpenStatus::append;
  u.conn.line_flush =
      form == Form::formatted &&
      (t.fifo ||
       (!u.conn.regular && unitio_detail::takes_lines_at_once(t.o.fd, t.st)));
  u.due.newline_due = false;
  // A unit opened to be read only refuses a write with its own reason,
  // before any cut could reach the file.
  u.conn.denied_write =
      status == OpenStatus::read ? kErrReadOnly : t.o.denied_write;
  u.conn.denied_read = t.o.denied_read;
  u.conn.fd = t.o.fd;
  u.conn.form = form;
  u.conn.swap = swap;
  u.conn.file = path;
  u.conn.dev = u.conn.regular ? t.st.st_dev : 0;
  u.conn.ino = u.conn.regular ? t.st.st_ino : 0;
  // A FIFO's buffer comes with its descriptor, so the fast paths wait for
  // it.
  if (t.fifo) u.drop_buffer();
  u.reset_buffer(0, !t.fifo);
  // An existing file keeps its content until the first write, which cuts
  // it at that point; an appending unit starts after its last record. A
  // unit that may not be written keeps to the slow path of a write, which
  // reports why.
  u.due.cut_pending = (u.conn.regular && status != OpenStatus::append) ||
                      u.conn.denied_write != 0;
  u.failures.fresh_connection();
}

// An appending unit starts after the last record of its file.
int seek_to_end(Unit& u) {
  const off_t end = sysio->lseek(u.conn.fd, 0, SEEK_END);
  if (end < 0) return errno;
  u.reset_buffer(static_cast<std::uint64_t>(end), true);
  u.due.newline_due =
      u.conn.form == Form::formatted && lacks_final_newline(u.conn.fd, end);
  return 0;
}

// A unit being opened on name: a failure is recorded under the name asked
// for, not the one the unit keeps, with what more the byte order settings
// said; an unformatted unit's byte order is chosen first.
struct Opening {
  Opening(Word unit_, Unit& u_, std::string name_)
      : unit(unit_), u(u_), name(std::move(name_)) {}
  Word unit;
  Unit& u;
  std::string name;
  std::string detail;
  bool swap = false;

  int failed(int err) {
    unitio_detail::fail(u, err);
    u.failures.error_file = name;
    u.failures.error_detail = detail;
    return err;
  }
  int choose_order(Form form) {
    if (form != Form::unformatted) return 0;
    const int err = unitio_detail::choose_swap(unit, name, swap, detail);
    return err != 0 ? failed(err) : 0;
  }
};

// Only now that the new file is open does the old connection go, so a
// failed open leaves the unit as it was. A write the old file lost is its
// own failure, named with that file; the new open succeeded.
void release_old_connection(Word unit, Unit& u) {
  if (!u.conn.connected) return;
  if (const int old_err = u.disconnect()) {
    unit_error_line(unitio_detail::failure_line("close", unit, old_err));
    // The run still ends as a failure: that output is lost.
    unitio_detail::lost_output = true;
  }
}

}  // namespace

int unit_open(Word unit, std::string_view file, Form form, OpenStatus status) {
  if (unit < 0) return kErrBadUnit;
  unitio_detail::read_ufmtendian();
  Unit& u = unitio_detail::unit_entry(unit);
  Opening o{unit, u, std::string(unitio_detail::trim_name(file))};
  const std::string& path = o.name;
  if (const int err = o.choose_order(form)) return err;
  Target t;
  int err = open_target(path, status, t);
  if (err == 0) err = refuse_second_connection(unit, t);
  if (err != 0) {
    if (t.o.fd >= 0) sysio->close(t.o.fd);
    return o.failed(err);
  }
  release_old_connection(unit, u);
  connect_file(u, path, form, status, o.swap, t);
  u.conn.discard_if_empty = status == OpenStatus::unknown && !t.existed &&
                            u.conn.regular &&
                            unitio_detail::discard_wanted(unit);
  if (u.conn.append && u.conn.regular) {
    if ((err = seek_to_end(u)) != 0) {
      sysio->close(u.conn.fd);
      u.conn.connected = false;
      u.conn.fd = -1;
      return o.failed(err);
    }
  }
  return 0;
}

int unit_open_descriptor(Word unit, int fd, std::string_view file) {
  Target t;
  t.o.fd = fd;
  t.existed = true;
  int err = unit < 0 ? kErrBadUnit : 0;
  if (err == 0 && sysio->fstat(fd, &t.st) != 0) err = errno;
  if (err == 0 && S_ISDIR(t.st.st_mode)) err = EISDIR;
  if (err == 0) err = refuse_second_connection(unit, t);
  if (err != 0) {
    sysio->close(fd);
    if (unit < 0) return err;
    Unit& u = unitio_detail::unit_entry(unit);
    unitio_detail::fail(u, err);
    u.failures.error_file = std::string(unitio_detail::trim_name(file));
    u.failures.error_detail.clear();
    return err;
  }
  Unit& u = unitio_detail::unit_entry(unit);
  release_old_connection(unit, u);
  connect_file(u, std::string(unitio_detail::trim_name(file)), Form::formatted,
               OpenStatus::read, false, t);
  return 0;
}

int unit_open_stream(Word unit, int fd, Form form) {
  if (unit < 0) return kErrBadUnit;
  const bool for_write = fd == STDOUT_FILENO;
  unitio_detail::read_ufmtendian();
  Unit& u = unitio_detail::unit_entry(unit);
  Opening o{unit, u, for_write ? "<stdout>" : "<stdin>"};
  if (const int err = o.choose_order(form)) return err;
  // A descriptor of the unit's own (above the standard three), so its
  // close at the end leaves the stream to the rest of the run.
  Target t;
  t.existed = true;
  t.o.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (t.o.fd < 0) return o.failed(errno);
  int err = sysio->fstat(t.o.fd, &t.st) != 0 ? errno : 0;
  if (err == 0 && S_ISDIR(t.st.st_mode)) err = EISDIR;
  if (err == 0) err = refuse_second_connection(unit, t);
  if (err != 0) {
    sysio->close(t.o.fd);
    return o.failed(err);
  }
  // A file opened to append (>>) is written at its end whatever the
  // unit's position: rewinding and cutting it would destroy what it held.
  const int flags = ::fcntl(t.o.fd, F_GETFL);
  const bool appending = flags >= 0 && (flags & O_APPEND) != 0;
  release_old_connection(unit, u);
  connect_file(u, o.name, form, OpenStatus::unknown, o.swap, t);
  if (appending && u.conn.regular) {
    u.conn.regular = false;
    u.conn.dev = u.conn.ino = 0;
    u.due.cut_pending = false;
  }
  // Standard input is only read; a write on it is refused with the reason.
  if (!for_write && u.conn.denied_write == 0) {
    u.conn.denied_write = kErrOneWay;
    u.due.cut_pending = true;
  }
  return 0;
}

namespace unitio_detail {

int open_deferred(Unit& u, bool for_write) {
  if (u.conn.fd >= 0) {
    return u.conn.deferred_for_write == for_write ? 0 : fail(u, kErrOneWay);
  }
  // Blocks, as cat does, until the other end of a named FIFO is there;
  // once a stop is asked, no such wait begins (the writer would go on to
  // the data record of a label that could not be written).
  if (stop_signal != 0) return fail(u, EINTR);
  const int flags =
      for_write ? O_WRONLY | (u.conn.append ? O_APPEND : 0) : O_RDONLY;
  const int fd = sysio->open(u.conn.file.c_str(), flags, 0);
  if (fd < 0) return fail(u, errno);
  u.conn.fd = fd;
  u.conn.deferred_for_write = for_write;
  // From now on the other direction is refused on the slow path of every
  // operation, which these keep it on.
  if (for_write) {
    u.conn.denied_read = kErrOneWay;
  } else {
    if (u.conn.denied_write == 0) u.conn.denied_write = kErrOneWay;
    u.due.cut_pending = true;
  }
  return 0;
}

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
  if (!u || !u->conn.connected) {
    err = implicit_connect(unit, form, for_write);
    if (err != 0) return nullptr;
    u = find_unit(unit);
  }
  if (u->conn.form != form) {
    err = fail(*u, kErrWrongForm);
    return nullptr;
  }
  return u;
}

}  // namespace unitio_detail
}  // namespace tavren

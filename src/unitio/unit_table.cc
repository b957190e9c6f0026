#include "unitio/unit_table.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unitio/sysio.h"

namespace tavren {
namespace unitio_detail {

std::size_t Tuning::buffer_bytes_ = Tuning::kDefaultBufferBytes;
std::uint64_t Tuning::max_subrecord_bytes_ = Tuning::kDefaultMaxSubrecordBytes;
std::size_t Tuning::write_block_bytes_ = Tuning::kDefaultWriteBlockBytes;
bool Tuning::whole_writes_in_memory_ = Tuning::kDefaultWholeWritesInMemory;

namespace {

// Built on first use, so the standard units work before unit_init and from
// other files' static initialisers alike.
std::map<Word, Unit>& table() {
  // The map is never deleted, so units can still be used by static destructors at exit.
  static std::map<Word, Unit>* t = [] {
    auto* m = new std::map<Word, Unit>;
    connect_standard((*m)[0], STDERR_FILENO);
    connect_standard((*m)[5], STDIN_FILENO);
    connect_standard((*m)[6], STDOUT_FILENO);
    return m;
  }();
  return *t;
}

}  // namespace

Unit* direct_units[kDirectUnits] = {};
bool lost_output = false;

std::map<Word, Unit>& units() { return table(); }

// A miss is not remembered: a missing small unit asks the map again each time, so an entry made
// later is found.
Unit* find_unit_in_map(Word unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end()) return nullptr;
  if (unit >= 0 && unit < kDirectUnits) direct_units[unit] = &it->second;
  return &it->second;
}

Unit& unit_entry(Word unit) {
  if (Unit* u = find_unit(unit)) return *u;
  Unit& u = table()[unit];
  if (unit >= 0 && unit < kDirectUnits) direct_units[unit] = &u;
  return u;
}

// The array is cleared along with the map, or it would keep pointers to destroyed entries. Pending
// bytes are dropped, not written.
void reset_table() {
  auto& t = table();
  for (auto& d : direct_units) d = nullptr;
  t.clear();
  connect_standard(t[0], STDERR_FILENO);
  connect_standard(t[5], STDIN_FILENO);
  connect_standard(t[6], STDOUT_FILENO);
}

void connect_standard(Unit& u, int fd) {
  // Nothing of the unit's last connection stays (a nameless file's mark
  // would have unit_link_file link the stream's file).
  u.conn = Connection{};
  u.conn.connected = true;
  u.conn.standard = true;
  u.conn.fd = fd;
  u.due = {};
  // A terminal or a pipe sees each line as it is written; a file (a job's
  // log) takes them in large writes.
  struct stat st;
  u.conn.line_flush = sysio->fstat(fd, &st) == 0 && takes_lines_at_once(fd, st);
  u.conn.file = fd == STDIN_FILENO    ? "<stdin>"
                : fd == STDOUT_FILENO ? "<stdout>"
                                      : "<stderr>";
  // The buffer comes at first use: most runs never touch standard input.
  u.reset_buffer(0, false);
  u.failures.fresh_connection();
  u.failures.error_file.clear();
}

// Character devices that are no terminal, such as /dev/null, get large writes like a file.
bool takes_lines_at_once(int fd, const struct stat& st) {
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
  return S_ISCHR(st.st_mode) && sysio->isatty(fd) == 1;
}

// Copies the file name, so the report still names the right file after a rename or reopen. A
// caller with another name or more detail, as unit_open has, must set them after this call, which
// overwrites both.
int fail(Unit& u, int err) {
  u.failures.last_error = err;
  u.failures.error_file = u.conn.file;
  u.failures.error_detail.clear();
  return err;
}

// The result points into the caller's characters. Only the end is trimmed: "a b  " gives "a b",
// and a name of blanks alone gives an empty one.
std::string_view trim_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

}  // namespace unitio_detail

using unitio_detail::find_unit;

// A unit without an entry has had no failure and gives 0; a negative one is an error itself.
int unit_last_error(Word unit) {
  if (unit < 0) return kErrBadUnit;
  const auto* u = find_unit(unit);
  return u ? u->failures.last_error : 0;
}

// Both are needed: EINTR may be left from an earlier failure, and a stop signal says nothing about
// this unit.
bool unit_interrupted(Word unit) {
  return stop_signal != 0 && unit_last_error(unit) == EINTR;
}

// The connected test matters here and in the next queries: a close leaves created, swap and the
// file name as they were.
bool unit_created(Word unit) {
  const auto* u = unit < 0 ? nullptr : find_unit(unit);
  return u && u->conn.connected && u->conn.created;
}

bool unit_swaps(Word unit) {
  const auto* u = unit < 0 ? nullptr : find_unit(unit);
  return u && u->conn.connected && u->conn.swap;
}

bool unit_connected(Word unit) {
  const auto* u = unit < 0 ? nullptr : find_unit(unit);
  return u && u->conn.connected;
}

// The view is into the unit's own string, so a rename or reopen of the unit can invalidate it.
std::string_view unit_file(Word unit) {
  const auto* u = unit < 0 ? nullptr : find_unit(unit);
  if (!u || !u->conn.connected) return {};
  return u->conn.file;
}

// Asks for no connection, so the place of a failed read can still be told after the close.
RecordPlace unit_failed_record(Word unit) {
  const auto* u = unit < 0 ? nullptr : find_unit(unit);
  return u ? u->failures.failed_read : RecordPlace{};
}

}  // namespace tavren

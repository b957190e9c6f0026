// The file-system services of the unit layer, for the binding layer and
// the programs: what a name or descriptor is, renames and removals, the
// one lock, the sync of a directory. They go through the same system-call
// seam as the units (unitio/sysio.h), so a test's table fails them too.
// Names lose their trailing blanks, as a unit's file name does.
#ifndef TAVREN_UNITIO_FILE_SYSTEM_H_
#define TAVREN_UNITIO_FILE_SYSTEM_H_

#include <string_view>

#include "machine/machine.h"

namespace tavren {

struct FileId {
  unsigned long long dev;
  unsigned long long ino;
  bool regular;  // a regular file (links followed), not a device or FIFO
  // /dev/null under any name: it takes any number of writers unharmed.
  bool null_device;
};
// True and the identity of an existing file; false when it cannot be found.
// /dev/stdout and the like lead to what the descriptor has open: the file,
// pipe, socket or terminal itself.
bool unit_file_id(std::string_view name, FileId& id);
// The same for what descriptor fd has open.
bool unit_file_id(int fd, FileId& id);
// True and the identity of the regular file unit is connected to, as its
// open found it (no further look at the file system); false when the unit
// is on anything else or on nothing.
bool unit_connection_id(Word unit, FileId& id);
// True when name is an existing directory (symbolic links followed).
bool unit_is_directory(std::string_view name);

// What a name is, without following a symbolic link.
enum class FileKind { missing, regular, link, directory, other };
// The kind of name; the permission bits of a regular file (or of what a
// link leads to, when it leads to one) go to mode when it is not null.
FileKind unit_file_kind(std::string_view name, unsigned* mode = nullptr);
// Renames from over to. Returns 0 or errno.
int unit_rename(std::string_view from, std::string_view to);
// Removes the file; a missing file is not an error. Returns 0 or errno.
int unit_remove(std::string_view name);

// How long a lock that another process holds is waited for, in
// milliseconds: the whole seconds (0 to 86400) of TAVREN_LOCK_WAIT, else
// 60 s.
long unit_lock_wait_ms();
// Takes an exclusive flock of the open descriptor fd, waiting at most
// wait_ms for another holder; a stop signal ends the wait. The one lock
// of the programs (the card deck's, pkrename's files). Returns 0 or errno:
// EWOULDBLOCK still held after the wait, EINTR a stop signal came, ENOLCK,
// EOPNOTSUPP or EINVAL no locks on this file system.
int unit_lock(int fd, long wait_ms);
// Forces the current directory's entries (renames just made) to disk,
// where "." can be opened. Returns 0 or errno.
int unit_sync_directory();

}  // namespace tavren

#endif  // TAVREN_UNITIO_FILE_SYSTEM_H_

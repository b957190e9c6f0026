// Inside the unit layer only: the connection table and the routines the
// unit operations share. A connection itself is class Unit (unit.h).
// Callers use unitio.h.
#ifndef TAVREN_UNITIO_UNIT_TABLE_H_
#define TAVREN_UNITIO_UNIT_TABLE_H_

#include <sys/stat.h>

#include <map>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "unitio/unit.h"
#include "unitio/unitio.h"

namespace tavren {
namespace unitio_detail {

// Every record operation looks its unit up, four times a pair. Small unit
// numbers, all a run uses in practice, go through this array in front of
// the map: map nodes never move, and only reset_table drops them. Filled by
// the lookups; nullptr means "ask the map". The units that lend windows.
inline constexpr Word kDirectUnits = kWindowUnits;
extern Unit* direct_units[kDirectUnits];

// The map's entry for unit, or nullptr; remembers small ones.
Unit* find_unit_in_map(Word unit);
// The unit's entry, or nullptr when the table has none.
inline Unit* find_unit(Word unit) {
  if (unit >= 0 && unit < kDirectUnits && direct_units[unit]) {
    return direct_units[unit];
  }
  return find_unit_in_map(unit);
}
// The unit's entry, made unconnected when missing. unit must be >= 0.
Unit& unit_entry(Word unit);
// Every entry, in ascending unit order.
std::map<Word, Unit>& units();
// Puts the table back to its start state: 0, 5 and 6 on the standard
// streams and nothing else. Connections are dropped without closing.
void reset_table();

// Records a failure on the unit and returns err.
int fail(Unit& u, int err);

// Opens a deferred unit's file for the direction asked; 0 when it is open
// for it already. A unit opened for one direction refuses the other.
int open_deferred(Unit& u, bool for_write);

// Connects u to the standard stream fd (0, 1 or 2) as a formatted unit.
void connect_standard(Unit& u, int fd);

// Whether a formatted unit on fd (with status st) writes out each line.
bool takes_lines_at_once(int fd, const struct stat& st);

// Implicit connection for an operation of the given form: the file of
// FORT<n>, else fort.<n>. A read does not create the file.
int implicit_connect(Word unit, Form form, bool for_write);

// The unit for a record or line operation of the given form, connecting it
// implicitly when needed; nullptr with err set on failure.
Unit* unit_for_io_slow(Word unit, Form form, bool for_write, int& err);
inline Unit* unit_for_io(Word unit, Form form, bool for_write, int& err) {
  // The path of every record: a small unit, connected, of the right form.
  if (unit >= 0 && unit < kDirectUnits) {
    Unit* u = direct_units[unit];
    if (u && u->conn.connected && u->conn.form == form) {
      err = 0;
      return u;
    }
  }
  return unit_for_io_slow(unit, form, for_write, err);
}

// The byte order decision of an open: whether the unit swaps, or
// kErrInconsistentOpen for an unknown FORT_CONVERT value.
// detail says which variable and value, for the diagnostic. given: whether
// a setting decided; setting: the last one that did, as NAME=value.
int choose_swap(Word unit, std::string_view file, bool& swap,
                std::string& detail, bool* given = nullptr,
                std::string* setting = nullptr);
// Reads and parses F_UFMTENDIAN at the first open of the run, warning on
// standard error once when its syntax is wrong.
void read_ufmtendian();
// Forgets the parsed F_UFMTENDIAN, so the next open reads it again.
void forget_ufmtendian();

// A connection that lost output was closed before the end of the run (by a
// reopen of its unit): the run's end cannot be a success.
extern bool lost_output;
// Whether unit_discard_created asked for unit.
bool discard_wanted(Word unit);

// Flushes every unit on standard output, so that a line on standard error
// comes after what was written before it. Errors stay with those units.
void flush_standard_output();
// Flushes a standard stream at the end of the run and returns its error,
// the kept lost write included; the unit stays connected.
int finish_standard(Unit& u);

// "<program>: <op> failed on unit <unit> (<file>): <error text>", the file
// being the one the failure met (for a failed open, the file asked for).
std::string failure_line(std::string_view op, Word unit, int err);

// Basename of argument 0, or "tavren" when there is none.
std::string_view program_name();

// Drops trailing blanks, which are never part of a file name.
std::string_view trim_name(std::string_view name);

}  // namespace unitio_detail
}  // namespace tavren

#endif  // TAVREN_UNITIO_UNIT_TABLE_H_

// The unit layer: numbered connections to files and the standard streams,
// formatted lines, and unformatted sequential records with their exact
// on-disk framing and a byte order chosen per unit when it is opened.
//
// Record on disk: a 4-byte signed length N, N data bytes, the same N again;
// lengths and 8-byte words in the unit's byte order. A record too long for
// one length field is a chain of subrecords (negative lengths mark the
// continuation); the reader joins them.
//
// Operations return an outcome. Callers that ask for none pass the result
// to unit_must, which turns a failure into the fatal door: one diagnostic on
// standard error naming the operation, the unit and the file, exit status 2.
#ifndef TAVREN_UNITIO_UNITIO_H_
#define TAVREN_UNITIO_UNITIO_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine/machine.h"

namespace tavren {

enum class Form { formatted, unformatted };

// unknown: open an existing file at its start, or create it empty.
// append: the same, positioned after its last record; every write goes to
// the end of the file as it then is (O_APPEND), so runs that share the file
// never write over each other's lines.
// old: the file must exist; nothing is created.
// read: the same, opened for reading only.
// fresh: a new file, created exclusively with mode 0600: fails with
// EEXIST when the name is taken by anything, a symbolic link included.
// anonymous: a new file without a name (O_TMPFILE) in the directory of
// file, mode 0600, which vanishes with the process unless unit_link_file
// names it; file is the name diagnostics show. Fails (EOPNOTSUPP, EISDIR,
// EINVAL) where the kernel or file system has no such files.
enum class OpenStatus { unknown, append, old, read, fresh, anonymous };

enum class Outcome { done, end_of_file, error };

// Error numbers: an errno value, or one of these (above every errno).
enum UnitError : int {
  kErrInconsistentOpen = 10001,  // "inconsistent OPEN/CLOSE parameters"
  kErrShortRecord,               // the record holds fewer words than asked
  kErrTruncatedRecord,           // the file ends inside a record
  kErrBadFraming,                // the length fields of a record disagree
  kErrWrongForm,                 // a line operation on an unformatted unit,
                                 // or a record operation on a formatted one
  kErrBadUnit,                   // a negative unit number
  kErrNotConnected,              // the unit is not connected
  kErrAlreadyConnected,          // the file is connected to another unit
  kErrOneWay,                    // a pipe or FIFO used in both directions
  kErrLineTooLong,               // a line longer than kMaxLineBytes
  kErrReadOnly,                  // a write on a unit opened for reading
};

// The longest line a formatted read takes (the part of it past the caller's
// room is passed, not kept). A file with a longer line is not a text file
// (/dev/zero, a binary file named as cards): reading it for ever would hang.
inline constexpr unsigned long long kMaxLineBytes = 64ull << 20;

// The text of an error number, for diagnostics.
std::string_view unit_error_text(int err);

// Process entry: keeps copies of the arguments and connects unit 0 to
// standard error, 5 to standard input and 6 to standard output, all
// formatted. Those three are on the standard streams from the start, so
// the layer works before this call too. A later call replaces the argument
// list and leaves connected units alone.
void unit_init(int argc, char** argv);

// The first call of every program, before anything is opened: each of
// descriptors 0, 1 and 2 that is closed is given /dev/null, read-only, so
// no file the program opens can become a standard stream (a closed
// standard output would otherwise take the echo line into the input file).
// A closed standard output or error still refuses every write, and a
// closed standard input reads as empty.
void unit_guard_standard_streams();

// Connects unit to the standard stream fd (0, 1 or 2), formatted, as units
// 0, 5 and 6 are at the start; its old connection is closed first.
void unit_connect_stream(Word unit, int fd);

// Connects unit, with the given form, to what the standard stream fd (0 or
// 1) has open, through a descriptor of its own, to be read (fd 0) or
// written (fd 1) only: "-" on a command line. A regular file is used as a
// named one is (rewound, cut, cut back after a lost write), unless it was
// opened to append (>>): then, as a pipe, it is only written at its end.
// Its name in diagnostics is "<stdin>" or "<stdout>". Returns 0 or an error
// number.
int unit_open_stream(Word unit, int fd, Form form);

// The number of command-line arguments, the program name not counted.
int unit_arg_count();
// Argument i; 0 is the program name exactly as invoked. Empty when i is out
// of range.
std::string_view unit_arg(int i);

// The program runs on one thread; the unit layer takes no locks either way.
void unit_single_threaded();

// Connects unit to file (trailing blanks are not part of the name), with
// the given form and status. Opening a connected unit opens the new file
// first and closes the old connection only when that succeeded: a failed
// open leaves the unit as it was, and a write the old file lost is named
// on standard error as a failed close of that file, not returned as the
// new open's failure. For an unformatted unit the byte order is
// chosen now: host order, then F_UFMTENDIAN (read once, at the first open
// of the run), then FORT_CONVERT.ext / FORT_CONVERT_ext, then
// FORT_CONVERT<unit>; an unknown FORT_CONVERT value fails the open with
// kErrInconsistentOpen. Returns 0 or an error number.
int unit_open(Word unit, std::string_view file, Form form,
              OpenStatus status = OpenStatus::unknown);

// Connects unit, formatted and to be read, to fd: a descriptor the caller
// opened (and perhaps locked) of the file named file. The unit owns it
// from then on: closing the unit closes it, and so does a failed call.
// Returns 0 or an error number.
int unit_open_descriptor(Word unit, int fd, std::string_view file);

// Flushes and disconnects the unit, keeping the file. Returns the first
// error of the flush and the close, or else the first write of the unit
// that failed earlier (lost output must show at the end of the run). A unit
// that is not connected: 0.
int unit_close(Word unit);

// Writes out what the unit has buffered. Returns 0 or an error number.
int unit_flush(Word unit);

// Closes every unit (the standard streams are flushed, not closed). Each
// unit that cannot be flushed or closed gets one diagnostic line on standard
// error. Returns 0 or the first error met; every unit is closed either way.
int unit_close_all();

// Positions the unit before its first record. A unit that is not connected:
// nothing happens, 0.
int unit_rewind(Word unit);

// Cuts the file at the current position; a following read reports end of
// file. A unit that is not connected: kErrNotConnected.
int unit_endfile(Word unit);

// Reads the next line of a formatted unit. Up to cap characters of it go to
// out, the rest of the line is passed; len is the number stored (the newline
// is never stored, nor a carriage return just before it). A last line
// without a newline is still a line. nul, when given, tells whether the
// line held a NUL byte anywhere (no text file does). On error the error
// number is unit_last_error(unit).
Outcome unit_read_line(Word unit, char* out, std::size_t cap, std::size_t& len,
                       bool* nul = nullptr);

// Writes text as one line (a newline is added) on a formatted unit. Returns
// 0 or an error number.
int unit_write_line(Word unit, std::string_view text);

// Reads the next record of an unformatted unit into words[0..n-1], converted
// to host order. A record longer than n words has its rest passed unread; a
// shorter one is an error (kErrShortRecord, the record passed). n of 0 or
// less stores nothing and passes the whole record (skip). End of file: no
// bytes left, or fewer than 4. A file that ends inside a record is
// kErrTruncatedRecord; length fields that disagree, kErrBadFraming.
// Record and line operations on an unconnected unit connect it first to
// the file of FORT<unit>, else fort.<unit>; a read does not create it.
// reversed: the caller wants every word byte-reversed on top of the unit's
// conversion (character data on a little-endian host); it is done while
// the words are copied, not in a pass of its own. Length fields are not
// affected.
Outcome unit_read_record(Word unit, Word* words, Word n, bool reversed = false);

// Writes words[0..n-1] as one record (an empty record for n of 0 or less).
// After a rewind or a non-appending open the file is cut at the current
// position first, so the record becomes the last. Returns 0 or an error
// number. reversed: every word goes out byte-reversed on top of the unit's
// conversion; the caller's words are never changed.
int unit_write_record(Word unit, const Word* words, Word n,
                      bool reversed = false);

// The number of records of the unit that have wholly reached its file since
// it was opened or last rewound. A record still in the buffer, or lost in a
// failed write, is not counted, so after a write failure this says how much
// of the output can be trusted.
Word unit_records_written(Word unit);

// Records read or written since the unit's open or last rewind; 0 for a
// unit not connected.
Word unit_records_passed(Word unit);

// Marks the end of a group of records written on the unit (a record pair
// of a packed file), so that after a lost write the file can be cut back
// to a whole group.
void unit_mark(Word unit);

// The number of groups marked since the unit was opened or last rewound
// whose bytes have all reached its file.
Word unit_marks_written(Word unit);

// After a lost write: cuts a regular file back to the end of the last
// marked group wholly in it (or to where the unit started), so it never
// ends inside a record. Other files, and a unit not connected, cannot be
// cut: nothing happens. Returns 0 or an error number.
int unit_cut_to_mark(Word unit);

// Writes out what the unit has buffered and then forces the file to disk,
// so that a rename that follows cannot leave an empty file after a crash.
int unit_sync(Word unit);

// Gives the unit's file the permission bits mode (& 07777). With a group
// (not -1) that the file does not have (a set-group-ID directory gives new
// files its own), the file is given that group, or, where it cannot be,
// loses its group bits: nobody may read it who could not read the file
// its lines came from.
int unit_chmod(Word unit, unsigned mode, long long group = -1);

// The permission bits and group of the regular file the unit has open
// (fstat of its descriptor, so what was read, whatever the name leads to
// now). False for anything else: a FIFO, a standard stream, no unit.
bool unit_file_mode(Word unit, unsigned& mode, long long& group);

// Gives the file of an anonymous unit (OpenStatus::anonymous) the name
// name, which must be free; the unit is then an ordinary named one. A unit
// whose file has a name already: nothing happens. Returns 0 or an error
// number.
int unit_link_file(Word unit, std::string_view name);

// Renames the file of a connected unit to to (same directory or file
// system). The unit keeps its connection, now under the new name. Returns
// 0 or an error number.
int unit_rename_file(Word unit, std::string_view to);

// True when the unit's last operation failed only because a stop signal
// (SIGINT, SIGTERM, SIGHUP) interrupted it: no damage to report.
bool unit_interrupted(Word unit);

// The error number of the unit's last failed operation; 0 when none failed.
int unit_last_error(Word unit);

// Where the unit's last failed record read began: the record's number
// (1 for the first record after the open or the last rewind) and the byte
// offset of its leading length field. Both 0 when no record read failed.
struct RecordPlace {
  Word record;
  Word offset;
};
RecordPlace unit_failed_record(Word unit);

// The data bytes on disk of the unit's last record read, whole (a record
// longer than the words asked for is passed, not stored), or of the last
// one that failed as shorter than asked. 0 before any.
std::uint64_t unit_last_record_bytes(Word unit);

// True when the unit's open created its file (it did not exist before).
bool unit_created(Word unit);

// A file that a plain open (OpenStatus::unknown) of unit creates from now
// on is the program's only by mistake (an input under a mistyped name): at
// the end of the run, when it is still empty and still under its name, it
// is removed again.
void unit_discard_created(Word unit);

// True when the unit is connected.
bool unit_connected(Word unit);

// True when the unit is connected unformatted and its words are in the
// other byte order than the host's.
bool unit_swaps(Word unit);

// Where a record's data lie in its file: the byte offset and the count.
struct RecordSpan {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

// Whether records can pass from unit `from` to unit `to` with their data
// moved inside the kernel, never through the program's memory: both
// connected to regular files of one file system that pays for it, in the
// same byte order. On a copy-on-write one (XFS, btrfs) the data blocks are
// shared instead of copied; on tmpfs they are copied once where a read and
// a write copy twice.
bool unit_moves_in_kernel(Word from, Word to);

// Passes the next record of a unit reading a regular file without reading
// its data, when it is one subrecord of at least `words` words with
// agreeing length fields; span says where its data lie. False, with the
// unit as it was, otherwise: a read then takes the record (and reports
// what is wrong with it).
bool unit_pass_record_unread(Word unit, Word words, RecordSpan& span);

// The least page-aligned middle of a record that unit_write_record_from
// moves inside the kernel: below about 256 KiB a call per record did not
// pay on XFS, btrfs or tmpfs. A record with fewer data bytes goes through
// the program's memory whatever the file systems.
inline constexpr std::uint64_t kKernelMoveBytes = std::uint64_t{256} << 10;

// Writes a record of the first `words` words of span's data, as they lie
// in the file of unit `from` (no conversion): where unit_moves_in_kernel
// says so, the page-aligned middle is moved inside the kernel, so a
// copy-on-write file system shares its blocks. Returns 0 or an error
// number, as unit_write_record.
int unit_write_record_from(Word unit, Word from, const RecordSpan& span,
                           Word words);

// Windows for a copy's pair runs: part of a unit's buffer lent to a caller
// that moves many small records at once (copy_pair_runs) without a call
// per record. A window stays valid until the next operation on the unit;
// size 0 lends nothing, and the record operations then take the next
// record as usual. Only units 0 to kWindowUnits - 1, connected
// unformatted, lend one: the calls that take a window back look the unit
// up unchecked, in the array of small units that every record operation
// uses, and rely on that.
inline constexpr Word kWindowUnits = 128;
struct UnitWindow {
  char* bytes = nullptr;
  std::size_t size = 0;
  // The file's words and length fields are in the other byte order from
  // the host's.
  bool swap = false;
  // Writing: the largest record, in data bytes, that the buffer takes in
  // one subrecord; a larger one goes to the record operations.
  std::uint64_t largest = 0;
};

// Reading: the bytes an unformatted unit holds read ahead, from its
// position, once it has passed a record; they are the file's bytes as
// they lie. Lends nothing while a write is pending, before the first
// record (whose read also remembers how the file begins), or for a unit
// of kWindowUnits and up.
UnitWindow unit_read_window(Word unit);

// Reading, when the read window ends inside the next record pair: reads
// more of the file behind it, until the window holds need bytes or the file
// ends, in reads suited to unit `to`, which the pairs go to. True when the
// window grew; false leaves the next read to take the record (and report
// the end of the file or an error). A lent window is void after it.
bool unit_refill_window(Word unit, std::size_t need, Word to);

// Passes the first n bytes of the read window, which held `records` whole
// records; the last of them had last_bytes data bytes.
// REQUIRES: unit_read_window(unit) lent at least n bytes, with no other
// operation on the unit since.
void unit_take_window(Word unit, std::size_t n, Word records,
                      std::uint64_t last_bytes);

// Writing: the room in the buffer of an unformatted unit that is writing
// (nothing read ahead, no cut to make), up to where its bytes must go out.
// Lends nothing otherwise, or for a unit of kWindowUnits and up.
UnitWindow unit_write_window(Word unit);

// Writing: the first n bytes at bytes (memory of the
// caller's, the read window of another unit, say; left as it is) as
// `groups` groups of group_records whole records each, in the unit's
// framing, ending at group_ends in them. The bytes up to the last write
// block boundary they reach (all of them, on tmpfs) go straight to the
// file, the rest waits in the buffer. Returns 0 or errno (a lost write: the
// unit keeps it, and its marks stop at the last group the file holds whole).
// REQUIRES: unit_write_window(unit) lent a window, with no other operation
// on the unit since (n may be larger than the window).
int unit_write_groups(Word unit, const char* bytes, std::size_t n,
                      Word group_records, const std::uint64_t* group_ends,
                      std::size_t groups);

// The file name of a connected unit, or a name for its standard stream
// ("<stdin>", "<stdout>", "<stderr>"); empty when not connected.
std::string_view unit_file(Word unit);

// The one door out of the run, for every layer: closes (so flushes) every
// unit, then exits with status; when a unit cannot be flushed or closed, a
// status of 0 becomes 2, so lost output never reads as success. After a
// stop signal the process ends by that signal instead.
[[noreturn]] void unit_exit(int status);

// Ends the run for a failed operation whose caller asked for no outcome:
// "<program>: <op> failed on unit <unit> (<file>): <error text>" on standard
// error, then exit status 2.
[[noreturn]] void unit_fatal(std::string_view op, Word unit, int err);

// The diagnostic of unit_fatal for a failure the caller goes on from; the
// run goes on. A lost write reported here is not named again when the unit
// is closed, though the close still fails.
void unit_report(std::string_view op, Word unit, int err);

// The same for the unit's last failed record read, followed by
// " at record <r>, byte offset <o>" (unit_failed_record) when the read got as
// far as the file, and "; " and hint when the caller has one. The family's
// record routines call it once per failure. A record that failed on its
// framing gets both length fields with their offsets and, where the bytes
// around it fit one, the likeliest mistake; one that holds exactly half the
// words asked for gets half_hint, the caller's likeliest cause, too.
void unit_report_read(Word unit, std::string_view hint = {},
                      std::string_view half_hint = {});

// What that line says of a record holding exactly half the bytes asked
// for, before half_hint; for the programs that check records themselves.
inline constexpr std::string_view kHalfRecordText =
    "exactly half: the values look 4 bytes wide where 8-byte words are read";

// The likeliest mistake behind a record whose leading length field, at
// byte offset lead_at of the file open on fd (size bytes, length fields
// swapped when swap), disagrees with its trailing one (trail), found from
// the bytes around it: "; the file looks written with 8-byte record
// markers (...)" or "; the trailing one reads as the leading length of a
// next record: ..."; empty when none fits. The read failure's line gives
// it, and so do the programs that check records themselves.
std::string framing_mistake(int fd, std::uint64_t size, bool swap,
                            std::uint64_t lead_at, std::int64_t trail);

inline void unit_must(int err, std::string_view op, Word unit) {
  if (err != 0) unit_fatal(op, unit, err);
}

// Writes one line on standard error. The standard-output unit is flushed
// first, so that the two streams keep their order when they share a file.
void unit_error_line(std::string_view text);

// The unit connected to the regular file name (under any of its names), or
// -1 when none is. (What files are, the rename, the lock and the sync of
// a directory: unitio/file_system.h.)
Word unit_connected_to(std::string_view name);

// The program's name for diagnostics: the last part of argument 0.
std::string_view unit_program_name();

// The byte order an unformatted open of file on unit would choose: big
// (else little), and whether a setting (F_UFMTENDIAN, FORT_CONVERT...)
// chose it rather than the host; setting, when asked for, is then the
// last variable that decided, as NAME=value. kErrInconsistentOpen, with
// detail, for an unknown FORT_CONVERT value.
int unit_byte_order(Word unit, std::string_view file, bool& big, bool& given,
                    std::string& detail, std::string* setting = nullptr);

// A routine the one door (unit_exit) calls first, once: whoever has work
// in progress that must not outlive a fatal ending (the card capture's
// work files) sets it, and clears it (nullptr) when done.
void unit_set_exit_hook(void (*hook)());

}  // namespace tavren

#endif  // TAVREN_UNITIO_UNITIO_H_

// A built program started as a child the test keeps hold of: standard input
// and output on a descriptor of the test's choosing (a pipe, a FIFO, a
// file), an optional file size limit and user, and the pid at hand so the
// test can signal it or watch it block. Every wait is bounded, so a program
// that hangs shows as a failure instead of stopping the suite.
#ifndef TAVREN_TESTS_SUPPORT_PROCESS_H_
#define TAVREN_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavren::testing {

struct ProcessSetup {
  std::string program;
  std::vector<std::string> args;  // after argument 0
  std::string argv0;              // empty: the program path
  // Added or replaced; the unit layer's variables are removed first, as
  // run_program does.
  std::vector<std::pair<std::string, std::string>> env;
  int stdin_fd = -1;               // -1: /dev/null
  int stdout_fd = -1;              // -1: a file, read back by Process::out
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1: inherited
  long long memory_limit = -1;     // RLIMIT_AS in bytes; -1: inherited
  // Signals the child starts with ignored, as nohup starts a program.
  std::vector<int> ignored_signals;
  // Runs with this user and group id and no supplementary groups (the test
  // must be root); -1: as the test. A program that user cannot reach (the
  // build under a private directory) is run from a copy of its own.
  int uid = -1;
  // Standard descriptors (0, 1, 2) the child starts with closed, as a
  // daemon or cron job may start it.
  std::vector<int> closed_fds;
};

// How a child ended.
struct Ending {
  bool signaled = false;
  int code = -1;  // the exit status, or the signal that ended it
  // What a shell shows: the exit status, or 128 + signal.
  int status() const { return signaled ? 128 + code : code; }
};
std::string describe(const Ending& ending);
// The status a shell shows for a wait status from waitpid: the exit
// status, or 128 + the signal (a death test's child, say).
int shell_status(int wait_status);

class Process {
 public:
  // Starts the child. The descriptors named in setup stay open in the test;
  // the child gets no other descriptor of the test, and the default action
  // for every signal a test sends.
  explicit Process(const ProcessSetup& setup);
  // A child still running is killed and reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits at most timeout for the child to end; nullopt while it runs on.
  std::optional<Ending> wait_for(std::chrono::milliseconds timeout);
  bool running() { return !wait_for(std::chrono::milliseconds(0)); }
  // SIGKILL and reap, for a child that overran its time.
  void kill();

  // What the child wrote on standard error, and on standard output when
  // setup.stdout_fd was not given. Complete once the child has ended.
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<Ending> ending_;
  std::string out_name_;
  std::string err_name_;
};

// Polls condition every few milliseconds; false when it is still false
// after timeout.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout);

// The scheduler state of a process from /proc/PID/stat ('R', 'S', 'D', ...),
// or '\0' when it cannot be read.
char process_state(pid_t pid);

// True when one of the process's descriptors leads to path (absolute, as
// /proc/PID/fd shows it).
bool has_open(pid_t pid, const std::string& path);

// Bytes waiting in a pipe or FIFO that fd reads or writes; -1 on error.
long pipe_pending(int fd);

// Reads fd until it holds n bytes, reaches end of file or timeout passes;
// whatever arrived is returned.
std::string read_until(int fd, std::size_t n,
                       std::chrono::milliseconds timeout);

// Writes all of bytes to fd (blocking); false on an error.
bool write_all(int fd, const std::string& bytes);

// A pipe whose ends close when it goes away; either end can be closed early.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read();
  void close_write();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_PROCESS_H_

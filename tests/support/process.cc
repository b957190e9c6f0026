/*
 * Starts child programs under conditions a test picks and watches them from outside. The Process
 * constructor builds the argument and environment arrays, makes the capture files and forks; in
 * the child, exec_child sets up descriptors, signals, limits and user, in that order, before
 * execve. The parent polls the pid with wait_for, and once ending_ is set the pid is not waited
 * for or signalled again. Captured output is read back by file name, and the files go when the
 * Process does. The other helpers poll a condition, look into /proc, or move bytes through
 * descriptors.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"
#include "support/unit_env.h"

extern char** environ;

namespace tavren::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string make_capture_file(int& fd, const char* what) {
  std::string name = std::string("/tmp/tavren-process-") + what + "-XXXXXX";
  // mkstemp replaces the X's in place, so name holds the real path afterwards. The caller owns
  // both the open descriptor and the file.
  fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  return name;
}

// In the child, between fork and exec: system calls only.
[[noreturn]] void exec_child(const ProcessSetup& setup,
                             const std::string& program, int out_fd, int err_fd,
                             char* const* argv, char* const* envp) {
  int in_fd = setup.stdin_fd;
  if (in_fd < 0) in_fd = ::open("/dev/null", O_RDONLY);
  // dup2 leaves the new descriptor without close-on-exec, so a Pipe end, opened with O_CLOEXEC,
  // still reaches the program as 0 or 1. Failures in this setup leave with 126, a failed execve
  // with 127.
  if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
      ::dup2(err_fd, 2) < 0) {
    ::_exit(126);
  }
  // A pipe end the test still holds would keep a reader alive that the
  // test meant to be gone.
  ::close_range(3, ~0u, 0);
  // Comes after the dup2 calls, which would otherwise fill the closed numbers again.
  for (const int fd : setup.closed_fds) ::close(fd);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across execve, so whatever the test process ignores must be
  // put back to the default here.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    ::signal(sig, SIG_DFL);
  }

  // Must follow the loop above: SIGPIPE, say, would otherwise be reset to its default action.
  for (const int sig : setup.ignored_signals) ::signal(sig, SIG_IGN);
  if (setup.memory_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.memory_limit),
                       static_cast<rlim_t>(setup.memory_limit)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (setup.file_size_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                       static_cast<rlim_t>(setup.file_size_limit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (setup.uid >= 0) {
    const auto id = static_cast<uid_t>(setup.uid);
    // setuid comes last because dropping root also drops the right to change groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 ||
        ::setuid(id) != 0) {
      ::_exit(126);
    }
  }
  ::execve(program.c_str(), argv, envp);
  ::_exit(127);
}

// True when every directory above path and path itself let anyone search
// or run them: a program under a private directory (a clone made in a
// `mktemp -d` directory as root) cannot be started as another user.
bool reachable_by_others(const std::filesystem::path& path) {
  // Climbs from path towards the root. For /root/build/prog with /root at mode 0700 the third step
  // finds no S_IXOTH and the answer is false. The root is its own parent, so the loop has to stop
  // there.
  for (auto p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  return true;
}

// Copies of programs the tests run as another user, in directories of
// their own that anyone may search, removed when the test binary ends.
class ReachableCopies {
 public:
  ~ReachableCopies() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ec);
  }
  // Returns program itself when others can reach it, else the path of a copy. copies_ maps the
  // absolute source path to its copy, so a second start of the same program reuses the first one.
  std::string copy_of(const std::string& program) {
    namespace fs = std::filesystem;
    const fs::path path = fs::absolute(program);
    if (reachable_by_others(path)) return program;
    for (const auto& [from, to] : copies_) {
      if (from == path.string()) return to;
    }
    std::string dir =
        (fs::temp_directory_path() / "tavren-program-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    // Recorded before the copy is made, so the directory is removed even if a later step throws.
    dirs_.push_back(dir);
    const fs::path to = fs::path(dir) / path.filename();
    fs::copy_file(path, to);
    // mkdtemp makes the directory with mode 0700, hence the chmod. The second reachability check
    // covers the directories above it: the temporary directory may itself be private.
    if (::chmod(dir.c_str(), 0755) != 0 || ::chmod(to.c_str(), 0755) != 0 ||
        !reachable_by_others(to)) {
      throw std::runtime_error("cannot make " + to.string() +
                               " reachable for another user");
    }
    copies_.emplace_back(path.string(), to.string());
    return to.string();
  }

 private:
  std::vector<std::string> dirs_;
  std::vector<std::pair<std::string, std::string>> copies_;
};

ReachableCopies reachable_copies;

}  // namespace

int shell_status(int wait_status) {
  // A child ended by SIGKILL (9) gives 137, one that exited with 2 gives 2.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                : 128 + WTERMSIG(wait_status);
}

std::string describe(const Ending& ending) {
  return ending.signaled ? "killed by signal " + std::to_string(ending.code) +
                               " (" + ::strsignal(ending.code) + ")"
                         : "exit status " + std::to_string(ending.code);
}

Process::Process(const ProcessSetup& setup) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> env_strings = child_environment(setup.env);
  std::vector<char*> envp;
  // The pointers lead into env_strings, so they are taken only once that vector is complete and it
  // must stay unchanged until the fork. The same holds for argv and arg_strings below.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  arg_strings.push_back(setup.argv0.empty() ? setup.program : setup.argv0);
  arg_strings.insert(arg_strings.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Another user may not reach the program where the build lies.
  const std::string program =
      setup.uid >= 0 ? reachable_copies.copy_of(setup.program) : setup.program;

  int out_fd = setup.stdout_fd;
  // out_name_ stays empty when the test supplies its own descriptor; out() and the destructor go
  // by that.
  if (out_fd < 0) out_name_ = make_capture_file(out_fd, "out");
  int err_fd = -1;
  err_name_ = make_capture_file(err_fd, "err");

  pid_ = ::fork();
  if (pid_ == 0) {
    exec_child(setup, program, out_fd, err_fd, argv.data(), envp.data());
  }
  // The child has its own duplicates, so the parent drops the capture descriptors but leaves the
  // test's stdout_fd open. This comes before the fork check so that a failed fork does not leak
  // them.
  if (out_fd != setup.stdout_fd) ::close(out_fd);
  ::close(err_fd);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() {
  if (!ending_) kill();
  if (!out_name_.empty()) ::unlink(out_name_.c_str());
  ::unlink(err_name_.c_str());
}

std::optional<Ending> Process::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // With ending_ set the loop is skipped: the child is already reaped, and another waitpid would
  // fail.
  while (!ending_) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      ending_ = WIFSIGNALED(wstatus) ? Ending{true, WTERMSIG(wstatus)}
                                     : Ending{false, WEXITSTATUS(wstatus)};
      break;
    }
    if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // Checked after waitpid, so a timeout of 0 still looks once; running() relies on that.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ending_;
}

void Process::kill() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (ending_) return;
  ::kill(pid_, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ending_ = Ending{true, SIGKILL};
}

std::string Process::out() const {
  return out_name_.empty() ? std::string() : read_file(out_name_);
}

std::string Process::err() const { return read_file(err_name_); }

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    // Tested after the condition, so the condition is tried at least once, even with a timeout of
    // 0.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "PID (COMMAND) S ...": the command may hold blanks and parentheses, so
  // the state is found after the last ')'.
  const auto close = stat.rfind(')');
  // For "42 (a) b) S 1" the last ')' is at index 7 and the state at 9. An unreadable file leaves
  // stat empty, which ends here too.
  if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
  return stat[close + 2];
}

bool has_open(pid_t pid, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // If the directory cannot be read, ec makes the iterator an end iterator and the answer is
  // false. link_ec does the same for a descriptor closed between the listing and the readlink.
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == path) {
      return true;
    }
  }
  return false;
}

long pipe_pending(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

std::string read_until(int fd, std::size_t n,
                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    // Worked out anew each round, so interrupted polls and small reads do not extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Asks for no more than is still wanted, so later bytes stay in the pipe for the next read.
    // With n = 100000, a full first read of 65536 leaves 34464 to ask for.
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // write may take only part of the bytes; the next round goes on from there.
    done += static_cast<std::size_t>(w);
  }
  return true;
}

Pipe::Pipe() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (fds_[0] >= 0) ::close(fds_[0]);
  // The -1 makes a second call, or the destructor after an early close, do nothing; the old number
  // may by then name another open file.
  fds_[0] = -1;
}

void Pipe::close_write() {
  if (fds_[1] >= 0) ::close(fds_[1]);
  fds_[1] = -1;
}

}  // namespace tavren::testing

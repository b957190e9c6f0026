/*
 * Runs a program to its end and returns its status and both outputs in one call. The arguments and
 * the filtered environment are laid out as C arrays, posix_spawn starts the program with its
 * outputs sent to two temporary files, and the files are read and removed after the wait. There is
 * no time limit, so a program that hangs blocks the caller.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/unit_env.h"

extern char** environ;

namespace tavren::testing {

RunResult run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::string& argv0) {
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not change until posix_spawn has returned.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  arg_strings.push_back(argv0.empty() ? program : argv0);
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Outputs go to files beside the test, so no pipe can fill up.
  char out_name[] = "/tmp/tavren-run-out-XXXXXX";
  char err_name[] = "/tmp/tavren-run-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

  pid_t pid = 0;
  // With null attributes the program keeps this process's signal mask and ignored signals. The
  // error number is the return value, not errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr,
                               argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + program);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // Read only after the wait, when the program has written all it will.
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return result;
}

}  // namespace tavren::testing

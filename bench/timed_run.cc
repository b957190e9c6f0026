// Runs one command and prints what it cost:
//
//   timed_run [--out FILE] -- PROG ARGS...
//
// prints "WALL_S USER_S SYS_S MAXRSS_KIB STATUS" on standard output. With
// --out the command's standard output goes to FILE (created or truncated),
// so `cat IN > OUT` is timed without a shell in between. The figures are
// those of the command's own process, from wait4, with a monotonic clock
// around the spawn and the wait.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: timed_run [--out FILE] -- PROG ARGS...\n");
    return 2;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, out,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }

  const double start = now();
  pid_t pid;
  const int err =
      posix_spawnp(&pid, argv[i], &actions, nullptr, argv + i, environ);
  if (err != 0) {
    std::fprintf(stderr, "timed_run: cannot run %s: %s\n", argv[i],
                 std::strerror(err));
    return 2;
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("timed_run: wait4");
      return 2;
    }
  }
  const double wall = now() - start;
  posix_spawn_file_actions_destroy(&actions);

  const int code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %.6f %.6f %ld %d\n", wall, seconds(ru.ru_utime),
              seconds(ru.ru_stime), ru.ru_maxrss, code);
  return 0;
}

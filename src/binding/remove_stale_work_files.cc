#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "unitio/file_system.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

// The process id in a hidden work file's name ".<final>.<pid>@<host>-<n>"
// when the host is this one; 0 otherwise (another host's, or not a work
// file of this form).
pid_t pid_of_work_file(std::string_view name) {
  for (const std::string_view work : {kCardFile, kDeckFile, kRestFile}) {
    const std::size_t head = work.size() + 2;
    if (name.size() <= head || name[0] != '.' ||
        name.substr(1, work.size()) != work || name[head - 1] != '.') {
      continue;
    }
    const std::string_view rest = name.substr(head);
    const std::size_t at = rest.find('@');
    const std::size_t dash = rest.rfind('-');
    if (at == std::string_view::npos || dash == std::string_view::npos ||
        dash < at || rest.substr(at + 1, dash - at - 1) != work_file_host()) {
      return 0;
    }
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + at, pid);
    return ec == std::errc() && end == rest.data() + at ? pid : 0;
  }
  return 0;
}

}  // namespace

std::string_view work_file_host() {
  static const std::string host = [] {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
      return std::string("localhost");
    }
    return std::string(name);
  }();
  return host;
}

void remove_stale_work_files() {
  // A directory that cannot be read (mode 0300) cannot be searched for
  // them; they stay until a run that can read it comes.
  DIR* dir = ::opendir(".");
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const pid_t pid = pid_of_work_file(e->d_name);
    if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
      stale.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  for (const auto& name : stale) unit_remove(name);
}

}  // namespace tavren

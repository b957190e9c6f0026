#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "machine/exit_status.h"
#include "unitio/sysio.h"
#include "unitio/unit_table.h"

namespace tavren {

namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> args;
  return args;
}

// The layer takes no locks; the flag only records what the program said.
bool single_threaded = false;

// Out of memory (a small ulimit -v) ends the run as any fatal failure does,
// with one line and status 2, not with an uncaught exception's abort
// (status 134, which reads like an xit ending). The line is built without
// allocating; a second failure while the run ends stops at once.
[[noreturn]] void out_of_memory() {
  static bool ending = false;
  if (ending) ::_exit(kExitUnitFailure);
  ending = true;
  unitio_detail::flush_standard_output();
  constexpr std::string_view kText = ": out of memory (see ulimit -v)\n";
  char line[160];
  std::string_view name = unitio_detail::program_name();
  if (name.size() > sizeof line - kText.size()) name = "tavren";
  name.copy(line, name.size());
  kText.copy(line + name.size(), kText.size());
  (void)!sysio->write(STDERR_FILENO, line, name.size() + kText.size());
  unit_exit(kExitUnitFailure);
}

}  // namespace

void unit_init(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  auto& args = arguments();
  args.assign(argv, argv + (argc > 0 ? argc : 0));
  const struct {
    Word unit;
    int fd;
  } standard[] = {{0, STDERR_FILENO}, {5, STDIN_FILENO}, {6, STDOUT_FILENO}};
  for (const auto& s : standard) {
    auto& u = unitio_detail::unit_entry(s.unit);
    if (!u.conn.connected) unitio_detail::connect_standard(u, s.fd);
  }
}

int unit_arg_count() {
  const auto n = static_cast<int>(arguments().size());
  return n > 0 ? n - 1 : 0;
}

std::string_view unit_arg(int i) {
  const auto& args = arguments();
  if (i < 0 || static_cast<std::size_t>(i) >= args.size()) return {};
  return args[static_cast<std::size_t>(i)];
}

void unit_single_threaded() { single_threaded = true; }

void unit_connect_stream(Word unit, int fd) {
  if (unit < 0) return;
  auto& u = unitio_detail::unit_entry(unit);
  if (u.conn.connected) u.disconnect();
  unitio_detail::connect_standard(u, fd);
}

std::string_view unit_program_name() { return unitio_detail::program_name(); }

namespace unitio_detail {

std::string_view program_name() {
  std::string_view name = unit_arg(0);
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name.empty() ? std::string_view("tavren") : name;
}

}  // namespace unitio_detail
}  // namespace tavren

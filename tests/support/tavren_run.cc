/*
 * Prepares runs of the program, bounds their time and builds the summary line tests expect.
 */
#include "support/tavren_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <utility>

namespace tavren::testing {

ProcessSetup tavren_setup(const std::string& program,
                          std::vector<std::string> args) {
  ProcessSetup setup;
  setup.program = program;
  setup.argv0 = "tavren";
  setup.args = std::move(args);
  return setup;
}

Ending finish_within(Process& run, std::chrono::milliseconds limit) {
  if (auto end = run.wait_for(limit)) return *end;
  // Not fatal: the test is marked failed but goes on with the returned Ending.
  ADD_FAILURE() << "pid " << run.pid() << " still running after "
                << limit.count() << " ms: killed";
  run.kill();
  return Ending{true, SIGKILL};
}

std::string summary_line(int n, std::string_view name) {
  const std::string count = std::to_string(n);
  // 42 gets four blanks after the leading one; seven digits or more get none and widen the line.
  return " " + std::string(count.size() < 6 ? 6 - count.size() : 0, ' ') +
         count + " LABELS CHANGED TO NEW NAME  " + std::string(name) + "\n";
}

}  // namespace tavren::testing

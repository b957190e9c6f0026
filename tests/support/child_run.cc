/*
 * Runs body in a death-test child whose standard output and error already point at files, then
 * reads the requested files in the parent after the child has ended.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tavren::testing {

ChildEnding run_in_child(const std::function<void()>& body,
                         std::initializer_list<const char*> collect) {
  ChildEnding ending;
  EXPECT_EXIT(
      {
        for (const auto& [fd, file] :
             {std::pair{STDOUT_FILENO, "stdout.txt"},
              std::pair{STDERR_FILENO, "stderr.txt"}}) {
          const int out = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
          ::dup2(out, fd);
          ::close(out);
        }
        body();
      },
      [&ending](int wait_status) {
        // The predicate runs in the parent, so ending keeps this value; accepting every status
        // leaves the judgement to the caller.
        ending.status = shell_status(wait_status);
        return true;
      },
      "");
  for (const char* file : collect) ending.files[file] = read_file(file);
  return ending;
}

}  // namespace tavren::testing

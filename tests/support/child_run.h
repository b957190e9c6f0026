// The whole program, or any routine that ends the process, run in a death
// test's child in the current directory: its standard output and error go
// to stdout.txt and stderr.txt there, and the files it leaves are read
// once it has ended. The child is a fork ("fast" death tests), so what the
// test set up before (the unit table, the I/O seam, the environment) is
// the child's too.
#ifndef TAVREN_TESTS_SUPPORT_CHILD_RUN_H_
#define TAVREN_TESTS_SUPPORT_CHILD_RUN_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

namespace tavren::testing {

struct ChildEnding {
  int status = -1;  // what a shell shows: the exit status, or 128 + signal
  std::map<std::string, std::string> files;  // name: the bytes it holds
};

// Runs body, which must end the process, in a child and collects the
// files named (stdout.txt and stderr.txt among them when asked for).
ChildEnding run_in_child(const std::function<void()>& body,
                         std::initializer_list<const char*> collect);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_CHILD_RUN_H_

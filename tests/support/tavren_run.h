// The built tavren as the end-to-end tests start it: argument 0 "tavren",
// a bounded wait for its end, and its summary line.
#ifndef TAVREN_TESTS_SUPPORT_TAVREN_RUN_H_
#define TAVREN_TESTS_SUPPORT_TAVREN_RUN_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace tavren::testing {

// A run of program (the binary's path) with args after argument 0.
ProcessSetup tavren_setup(const std::string& program,
                          std::vector<std::string> args);

// The end of the run; one still going after limit fails the test and is
// killed.
Ending finish_within(Process& run, std::chrono::milliseconds limit);

// " <n in 6 columns> LABELS CHANGED TO NEW NAME  <name>" and a newline.
std::string summary_line(int n, std::string_view name);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_TAVREN_RUN_H_

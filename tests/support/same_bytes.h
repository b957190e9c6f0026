// Byte equality of files too large to print: says where they part.
#ifndef TAVREN_TESTS_SUPPORT_SAME_BYTES_H_
#define TAVREN_TESTS_SUPPORT_SAME_BYTES_H_

#include <gtest/gtest.h>

#include <string>

namespace tavren::testing {

::testing::AssertionResult same_bytes(const std::string& got,
                                      const std::string& want);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_SAME_BYTES_H_

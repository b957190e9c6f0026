// The status line a program ends with, built from its layout and not by the
// formatter the programs use, so that a fault there shows in the tests.
#ifndef TAVREN_TESTS_SUPPORT_EXPECTED_STATUS_LINE_H_
#define TAVREN_TESTS_SUPPORT_EXPECTED_STATUS_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tavren::testing {

// The digit 0; a fill group of eight dashes (code 0 or more) or asterisks
// (below 0); "  END  "; name cut or blank-padded to 8 columns; the fill
// group nine times; the code right-aligned in 8 columns, or eight asterisks
// when it is wider. 104 columns, then the newline.
std::string expected_status_line(std::string_view name, std::int64_t code);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SUPPORT_EXPECTED_STATUS_LINE_H_

// The main of every test binary. The byte-order and unit-file variables of
// the shell that runs the suite are gone before the first test, so a test
// sees only what it sets through its own scoped helpers. Death tests fork
// from here and inherit the clean environment.
#include <gtest/gtest.h>

#include "support/unit_env.h"

int main(int argc, char** argv) {
  tavren::testing::clear_unit_variables();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

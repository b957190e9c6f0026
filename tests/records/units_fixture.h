// A test that works in a fresh temp dir with the unit table at its start
// state, unit 6 bound to a file, and machtyp restored afterwards.
#ifndef TAVREN_TESTS_RECORDS_UNITS_FIXTURE_H_
#define TAVREN_TESTS_RECORDS_UNITS_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "support/packed_file.h"
#include "support/temp_dir.h"
#include "unitio/unitio.h"

namespace tavren {

class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything printed so far in the file unit 6 is bound to.
  std::string printed();

  // Opens an unformatted unit whose byte order is order: big-endian through
  // FORT_CONVERT<unit>, which is cleared again once the order is fixed.
  void open_unformatted(Word unit, const std::string& file,
                        testing::Order order,
                        OpenStatus status = OpenStatus::unknown);

  testing::ScopedTempDir dir_;
  Machtyp saved_machtyp_{};
};

}  // namespace tavren

#endif  // TAVREN_TESTS_RECORDS_UNITS_FIXTURE_H_

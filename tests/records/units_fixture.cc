#include "records/units_fixture.h"

#include <cstdlib>

#include "support/temp_dir.h"
#include "unitio/unitio_test_helper.h"

namespace tavren {

namespace {

std::string convert_variable(Word unit) {
  return "FORT_CONVERT" + std::to_string(unit);
}

}  // namespace

void UnitsTest::SetUp() {
  ::unsetenv("F_UFMTENDIAN");
  UnitioTestPeer::reset();
  // The first call of nc4to8 stores machtyp; a test may then change it.
  nc4to8("    ");
  saved_machtyp_ = machtyp;
  ASSERT_EQ(unit_open(6, "out.txt", Form::formatted), 0);
}

void UnitsTest::TearDown() {
  UnitioTestPeer::reset();
  machtyp = saved_machtyp_;
}

std::string UnitsTest::printed() {
  EXPECT_EQ(unit_flush(6), 0);
  return testing::read_file(std::string(unit_file(6)));
}

void UnitsTest::open_unformatted(Word unit, const std::string& file,
                                 testing::Order order, OpenStatus status) {
  const std::string name = convert_variable(unit);
  // Host order is what a unit gets with nothing set.
  ::unsetenv(name.c_str());
  if (order != testing::host_order()) {
    ::setenv(name.c_str(),
             order == testing::Order::big ? "BIG_ENDIAN" : "LITTLE_ENDIAN", 1);
  }
  const int err = unit_open(unit, file, Form::unformatted, status);
  ::unsetenv(name.c_str());
  ASSERT_EQ(err, 0) << unit_error_text(err);
}

}  // namespace tavren

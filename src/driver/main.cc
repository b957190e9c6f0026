/*
 * Prepares the unit layer first, because the copy reads its arguments there.
 */
#include "driver/driver.h"
#include "unitio/unitio.h"

int main(int argc, char** argv) {
  tavren::unit_guard_standard_streams();
  tavren::unit_init(argc, argv);
  tavren::tavren();
}

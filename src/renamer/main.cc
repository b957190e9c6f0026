/*
 * Prepares the unit layer, then hands the run to pkrename.
 */
#include "renamer/renamer.h"
#include "unitio/unitio.h"

int main(int argc, char** argv) {
  tavren::unit_guard_standard_streams();
  tavren::unit_init(argc, argv);
  tavren::pkrename();
}

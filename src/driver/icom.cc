#include "driver/driver.h"

namespace tavren {

Icom icom;

}  // namespace tavren

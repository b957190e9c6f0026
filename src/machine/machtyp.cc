#include "machine/machine.h"

namespace tavren {

Machtyp machtyp = {0, 0};

}  // namespace tavren

#include "binding/binding.h"

namespace tavren {

// All zero at program start: both switches off, STDOUT not yet set.
Jclpntu jclpntu;
Jclpntc jclpntc;
Jclpnta jclpnta;
Jclpntr jclpntr;
Jclpntd jclpntd;
Jclpntp jclpntp;

}  // namespace tavren

#include "binding/binding.h"
#include "unitio/unitio.h"

namespace tavren {

void ofappnd(const Word& UNIT, std::string_view FILNAME,
             std::string_view FORMAT, Word& IOS) {
  const std::string_view form = trim_right(FORMAT);
  if (form == "FORMATTED") {
    IOS = unit_open(UNIT, trim_right(FILNAME), Form::formatted,
                    OpenStatus::append);
  } else if (form == "UNFORMATTED") {
    IOS = unit_open(UNIT, trim_right(FILNAME), Form::unformatted,
                    OpenStatus::append);
  } else {
    // Any other form is a caller's mistake, reported like the unit layer
    // reports a bad open: an outcome, never a stop.
    IOS = kErrInconsistentOpen;
  }
}

}  // namespace tavren

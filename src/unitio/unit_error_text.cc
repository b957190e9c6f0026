/*
 * Turns an error code into message text, taking the layer's own kErr codes first and treating any
 * other value as an errno.
 */
#include <cstring>

#include "unitio/unitio.h"

namespace tavren {

std::string_view unit_error_text(int err) {
  switch (err) {
    case kErrInconsistentOpen:
      return "inconsistent OPEN/CLOSE parameters";
    case kErrShortRecord:
      return "record holds fewer words than requested";
    case kErrTruncatedRecord:
      return "file ends inside a record";
    case kErrBadFraming:
      return "record length fields disagree";
    case kErrWrongForm:
      return "operation does not match the unit's form";
    case kErrBadUnit:
      return "invalid unit number";
    case kErrNotConnected:
      return "unit not connected";
    case kErrAlreadyConnected:
      return "file is already connected to another unit";
    case kErrOneWay:
      return "a pipe or FIFO is either read or written, not both";
    case kErrReadOnly:
      return "the file was opened for reading only";
    case kErrLineTooLong:
      return "line longer than 64 MiB: not a text file";
    default:
      break;
  }
  // The literals above last for the whole run, but this view points into storage that a later
  // strerror call may overwrite, so copy the text before asking for another.
  return std::strerror(err);
}

}  // namespace tavren

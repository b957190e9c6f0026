#include <cstring>

#include "binding/binding.h"
#include "unitio/file_system.h"
#include "unitio/unitio.h"

namespace tavren {

namespace {

constexpr std::string_view kAnswerFile = ".tmp_dirtst";
constexpr Word kAnswerUnit = 98;

// Leaves the answer file holding name exactly when name is a directory, as
// the family's directory-test command does; done here, with no shell, so
// that no command line is ever built from an argument.
void write_answer(std::string_view name) {
  if (!unit_is_directory(name)) {
    // A leftover of an interrupted earlier test must not read as a yes.
    unit_remove(kAnswerFile);
    return;
  }
  unit_must(unit_open(kAnswerUnit, kAnswerFile, Form::formatted), "open",
            kAnswerUnit);
  unit_must(unit_rewind(kAnswerUnit), "rewind", kAnswerUnit);
  unit_must(unit_endfile(kAnswerUnit), "endfile", kAnswerUnit);
  unit_must(unit_write_line(kAnswerUnit, name), "write", kAnswerUnit);
  unit_must(unit_close(kAnswerUnit), "close", kAnswerUnit);
}

}  // namespace

void dirtst(const ArgText& ARG, Word& LDIR, Word& LENDIR, ArgText& DIRNAM) {
  LDIR = kFalse;
  LENDIR = static_cast<Word>(text_length(ARG));
  write_answer(std::string_view(ARG.data(), static_cast<std::size_t>(LENDIR)));

  if (unit_open(kAnswerUnit, kAnswerFile, Form::formatted, OpenStatus::old) !=
      0) {
    return;  // no answer file: not a directory
  }
  unit_must(unit_rewind(kAnswerUnit), "rewind", kAnswerUnit);
  std::size_t len = 0;
  if (unit_read_line(kAnswerUnit, DIRNAM.data(), DIRNAM.size(), len) !=
      Outcome::done) {
    // An answer file without a line cannot be used; it is not a reply.
    const int err = unit_last_error(kAnswerUnit);
    unit_fatal("read", kAnswerUnit, err != 0 ? err : kErrTruncatedRecord);
  }
  std::memset(DIRNAM.data() + len, ' ', DIRNAM.size() - len);
  unit_must(unit_close(kAnswerUnit), "close", kAnswerUnit);
  unit_remove(kAnswerFile);

  LENDIR = static_cast<Word>(text_length(DIRNAM));
  LDIR = kTrue;
}

}  // namespace tavren

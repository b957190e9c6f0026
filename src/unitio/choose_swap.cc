#include <cstdlib>
#include <optional>
#include <string>

#include "machine/byteswap.h"
#include "unitio/byteorder.h"
#include "unitio/unit_table.h"

namespace tavren {
namespace unitio_detail {

namespace {

// F_UFMTENDIAN is read once per run, at the first open.
std::optional<Ufmtendian>& ufmtendian_cache() {
  static std::optional<Ufmtendian> cache;
  return cache;
}

const Ufmtendian& ufmtendian() {
  auto& cache = ufmtendian_cache();
  if (!cache) {
    const char* value = std::getenv("F_UFMTENDIAN");
    cache = parse_ufmtendian(value ? value : "");
    if (cache->syntax_error) {
      std::string line(program_name());
      line +=
          ": F_UFMTENDIAN environment variable was ignored:erroneous syntax";
      unit_error_line(line);
      // The value itself, and the grammar it missed: a user rarely sees
      // the mistake in a variable set far from the run.
      line = std::string(program_name()) + ": F_UFMTENDIAN=" + value +
             " (expected big, little, or [big;|little;][big:|little:]LIST "
             "with LIST like 10,20-22, in lower case)";
      unit_error_line(line);
    }
  }
  return *cache;
}

// A value of blanks only names no order, like an empty one, so the next
// spelling of the variable still applies.
const char* getenv_nonempty(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return nullptr;
  for (const char* c = v; *c; ++c) {
    if (*c != ' ') return v;
  }
  return nullptr;
}

constexpr ByteOrder kHostOrder =
    kHostLittleEndian ? ByteOrder::little : ByteOrder::big;

// Applies one FORT_CONVERT value; false for a value that names no order.
bool apply_convert(const char* value, ByteOrder& order) {
  switch (parse_convert(value)) {
    case Convert::none:
      return true;
    case Convert::native:
      order = kHostOrder;
      return true;
    case Convert::big:
      order = ByteOrder::big;
      return true;
    case Convert::little:
      order = ByteOrder::little;
      return true;
    case Convert::unknown:
      break;
  }
  return false;
}

// What an unknown value is, for the failed open's diagnostic.
std::string unknown_convert(const std::string& name, const char* value) {
  return name + "=" + value +
         " names no byte order; use NATIVE, BIG_ENDIAN or LITTLE_ENDIAN "
         "(also IBM, CRAY, VAXD, VAXG, FDX, FGX), in any case";
}

}  // namespace

void read_ufmtendian() { ufmtendian(); }

void forget_ufmtendian() { ufmtendian_cache().reset(); }

int choose_swap(Word unit, std::string_view file, bool& swap,
                std::string& detail, bool* given, std::string* setting) {
  // Each later setting that applies replaces the earlier result.
  ByteOrder order = kHostOrder;
  if (given) *given = false;
  auto decided = [&](const std::string& name, const char* value) {
    if (given) *given = true;
    if (setting) *setting = name + "=" + value;
  };
  if (const auto o = ufmtendian().order_for(unit)) {
    order = *o;
    const char* value = std::getenv("F_UFMTENDIAN");
    decided("F_UFMTENDIAN", value ? value : "");
  }

  const std::string_view ext = file_extension(file);
  if (!ext.empty()) {
    std::string name = "FORT_CONVERT.";
    name += ext;
    const char* value = getenv_nonempty(name);
    if (!value) {
      name[12] = '_';
      value = getenv_nonempty(name);
    }
    if (value && !apply_convert(value, order)) {
      detail = unknown_convert(name, value);
      return kErrInconsistentOpen;
    }
    if (value) decided(name, value);
  }

  const std::string name = "FORT_CONVERT" + std::to_string(unit);
  if (const char* value = getenv_nonempty(name)) {
    if (!apply_convert(value, order)) {
      detail = unknown_convert(name, value);
      return kErrInconsistentOpen;
    }
    decided(name, value);
  }

  swap = order != kHostOrder;
  return 0;
}

}  // namespace unitio_detail

int unit_byte_order(Word unit, std::string_view file, bool& big, bool& given,
                    std::string& detail, std::string* setting) {
  unitio_detail::read_ufmtendian();
  bool swap = false;
  const int err = unitio_detail::choose_swap(
      unit, unitio_detail::trim_name(file), swap, detail, &given, setting);
  big = swap == kHostLittleEndian;
  return err;
}

}  // namespace tavren

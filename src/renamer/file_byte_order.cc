#include <cstdint>
#include <cstring>
#include <string>

#include "machine/byteswap.h"
#include "renamer/pair_walk.h"
#include "unitio/unitio.h"

namespace tavren::pkrename_detail {

namespace {

// The unit a copy reads its input through, and the one it writes its
// output through: the byte-order settings of both apply.
constexpr Word kInputUnit = 1;
constexpr Word kOutputUnit = 2;

// Why a first record whose length field reads 64 in neither byte order
// (first, as loaded) is no label record.
std::string no_label(PackedFile& f, std::uint32_t first) {
  for (const bool s : {false, true}) {
    const auto lead = static_cast<std::int32_t>(s ? bswap32(first) : first);
    if (starts_chain(f, 0, lead, s)) return in_parts("label record", 1);
    // Half a label: its words written as 4-byte integers.
    const unsigned char* trail =
        lead == 32 && f.size() >= 40 ? f.get(36, 4) : nullptr;
    if (trail != nullptr && length_at(trail, s) == 32) {
      return "the label record holds 32 bytes where a copy writes 64" +
             at_pair(1) + half_text(pair_format::kLabelWordsFix);
    }
  }
  return "the first record is no label record" + at_pair(1);
}

}  // namespace

std::string file_byte_order(PackedFile& f, const std::string& file,
                            bool& swap) {
  const unsigned char* head = f.get(0, 4);
  if (head == nullptr) {
    return read_problem(f);
  }
  const std::uint32_t first = load32(head);
  bool big = false;
  if (first == (kHostLittleEndian ? 64u : bswap32(64))) {
    big = false;
  } else if (first == (kHostLittleEndian ? bswap32(64) : 64u)) {
    big = true;
  } else {
    return no_label(f, first);
  }
  auto order = [](bool b) { return std::string(b ? "big" : "little"); };
  bool set_big[2] = {};
  bool given[2] = {};
  std::string setting[2];
  for (const Word unit : {kInputUnit, kOutputUnit}) {
    const auto u = static_cast<std::size_t>(unit - 1);
    std::string detail;
    if (unit_byte_order(unit, file, set_big[u], given[u], detail,
                        &setting[u]) != 0) {
      return detail;
    }
  }
  if (given[0] && set_big[0] != big) {
    return "the byte-order settings make it " + order(set_big[0]) +
           "-endian, but its first label is " + order(big) + "-endian";
  }
  // With no setting at all the file's own order stands for both units.
  // With any, the copy is written in unit 2's order: the host's unless a
  // setting names another.
  if ((given[0] || given[1]) && set_big[1] != big) {
    const std::string why =
        given[1] ? setting[1] + " makes unit 2"
                 : setting[0] + " names unit 1 alone, which leaves unit 2";
    return why + " (the copy's) " + order(set_big[1]) +
           "-endian, but the file is " + order(big) +
           "-endian: a copy in another byte order cannot be made in place; "
           "use tavren";
  }
  swap = big == kHostLittleEndian;
  return "";
}

}  // namespace tavren::pkrename_detail

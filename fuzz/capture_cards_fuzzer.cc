// The card capture on arbitrary deck contents: every line of the deck up to
// its first separator line must be in "Ftn_Unit_5", every line after it in
// the new "Input_Cards", each as an 80-column card (cut or blank-padded);
// the separator itself goes nowhere, and a deck without one is emptied. A
// carriage return before a line's newline is no part of the line.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/binding.h"
#include "fuzz_support.h"
#include "unitio/unitio.h"
#include "unitio/unitio_test_helper.h"

namespace {

std::string card(std::string_view line) {
  std::string c(line.substr(0, 80));
  c.resize(80, ' ');
  return c;
}

bool separator(const std::string& c) {
  return c.compare(0, 4, "*EOR") == 0 || c.compare(0, 5, "+W 00") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavren::fuzz::start("capture_cards_fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace tavren;
  const std::string_view deck(reinterpret_cast<const char*>(data), size);
  UnitioTestPeer::reset();
  ::unlink("Ftn_Unit_5");
  ::unlink("Scratch");
  fuzz::write_file("Input_Cards", deck);

  capture_cards();
  if (unit_close(5) != 0) fuzz::fail("the card file could not be closed");

  // A last line without a newline is still a line.
  std::string cards, rest;
  bool after = false;
  for (std::size_t at = 0; at < deck.size();) {
    std::size_t nl = deck.find('\n', at);
    const bool ended = nl != std::string_view::npos;
    if (!ended) nl = deck.size();
    std::string_view line = deck.substr(at, nl - at);
    // A carriage return just before the newline is no part of the line.
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string c = card(line);
    at = nl + 1;
    if (!after && separator(c)) {
      after = true;
      continue;
    }
    (after ? rest : cards) += c + "\n";
  }
  if (fuzz::read_file("Ftn_Unit_5") != cards) {
    fuzz::fail("this run's cards are not the deck's first card set");
  }
  if (fuzz::read_file("Input_Cards") != rest) {
    fuzz::fail("the new deck is not what followed the separator");
  }
  UnitioTestPeer::reset();
  return 0;
}

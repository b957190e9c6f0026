/*
 * Isolates the unit-layer tests from the caller's environment and from each other, and builds
 * expected file contents byte by byte. The number helpers shift bytes out of unsigned values, so
 * their output is the same on any host; records are framed from those pieces.
 */
#include "unit_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "machine/byteswap.h"
#include "unitio/unitio_test_helper.h"

extern char** environ;

namespace tavren::testing {

namespace {

bool is_unit_variable(const std::string& name) {
  if (name == "F_UFMTENDIAN") return true;
  if (name.rfind("FORT_CONVERT", 0) == 0) return true;
  // The size test keeps a bare "FORT" out, since the digit search would find nothing wrong in an
  // empty tail. FORT12 matches, FORTRAN does not.
  if (name.size() > 4 && name.rfind("FORT", 0) == 0) {
    return name.find_first_not_of("0123456789", 4) == std::string::npos;
  }
  return false;
}

}  // namespace

void clear_unit_environment() {
  // Names are gathered first because unsetenv changes the array being walked.
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (is_unit_variable(name)) names.push_back(name);
  }
  for (const auto& n : names) unsetenv(n.c_str());
}

ScopedEnv::ScopedEnv(
    std::initializer_list<std::pair<const char*, const char*>> vars) {
  for (const auto& [name, value] : vars) {
    setenv(name, value, 1);
    names_.push_back(name);
  }
}

// Variables are removed, not put back to an earlier value.
ScopedEnv::~ScopedEnv() {
  for (const auto& n : names_) unsetenv(n.c_str());
}

void UnitTest::SetUp() {
  clear_unit_environment();
  UnitioTestPeer::reset();
}

void UnitTest::TearDown() {
  // Runs before the fixture's members are destroyed, so the layer is reset while the temp dir
  // still exists.
  UnitioTestPeer::reset();
  clear_unit_environment();
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string le32(std::int32_t n) {
  std::string s;
  const auto u = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
  return s;
}

std::string be32(std::int32_t n) {
  std::string s = le32(n);
  return std::string(s.rbegin(), s.rend());
}

std::string word_le(Word w) {
  std::string s;
  const auto u = static_cast<std::uint64_t>(w);
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
  return s;
}

std::string word_be(Word w) {
  std::string s = word_le(w);
  return std::string(s.rbegin(), s.rend());
}

std::string frame(std::int32_t lead, const std::string& body,
                  std::int32_t trail, Endian order) {
  auto len = order == Endian::big ? be32 : le32;
  return len(lead) + body + len(trail);
}

// Words {1, 2} give a 16-byte body between two 4-byte lengths, 24 bytes in all.
std::string record(const std::vector<Word>& words, Endian order) {
  std::string body;
  for (Word w : words) body += order == Endian::big ? word_be(w) : word_le(w);
  const auto n = static_cast<std::int32_t>(body.size());
  return frame(n, body, n, order);
}

std::string hex(const std::string& b) {
  std::string out;
  // Two digits, a blank and the terminating null.
  char two[4];
  // Unsigned, so that a byte of 0x80 or more is not sign-extended into eight digits.
  for (unsigned char c : b) {
    std::snprintf(two, sizeof two, "%02x ", c);
    out += two;
  }
  return out;
}

}  // namespace tavren::testing

// What every unit-layer test starts from: a fresh temp dir as the current
// directory, none of the layer's environment variables, and the layer in
// its start state. Also byte-building helpers for exact file contents.
#ifndef TAVREN_TESTS_UNITIO_UNIT_FIXTURE_H_
#define TAVREN_TESTS_UNITIO_UNIT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "support/temp_dir.h"

namespace tavren::testing {

// Removes F_UFMTENDIAN, FORT_CONVERT* and FORT<n> from the environment.
void clear_unit_environment();

// Sets variables for the life of the object and clears them again.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::string> names_;
};

class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  ScopedTempDir dir_;
};

// Bytes from a list of byte values.
std::string bytes(std::initializer_list<int> values);

enum class Endian { little, big };
std::string word_le(Word w);
std::string le32(std::int32_t n);
std::string be32(std::int32_t n);
std::string word_be(Word w);
// One subrecord: lead, the body, trail, lengths in the given order.
std::string frame(std::int32_t lead, const std::string& body,
                  std::int32_t trail, Endian order);
// A whole record of these words, in the given order.
std::string record(const std::vector<Word>& words, Endian order);

// Hex dump for readable failures.
std::string hex(const std::string& bytes);

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_UNITIO_UNIT_FIXTURE_H_

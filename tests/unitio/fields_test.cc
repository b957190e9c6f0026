/*
 * Checks the fixed-width field writers for integers, text and the characters of a word. Each case
 * fills a buffer one byte longer than the field with the guard, calls the writer and compares the
 * whole buffer, so both a write past the field and a position left unwritten show up. No
 * terminator is expected after the field.
 */
#include "unitio/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tavren {
namespace {

// Each helper writes exactly width characters: the byte after the field,
// a guard, must survive.
constexpr char kGuard = '#';

std::string int_field(Word value, std::size_t width) {
  std::string buf(width + 1, kGuard);
  put_int(buf.data(), width, value);
  return buf;
}

TEST(PutIntTest, RightAlignedOrAsterisks) {
  // INT64_MIN needs 19 digits and a sign, so it fits width 20 and turns to asterisks at 19. Its
  // magnitude does not fit a signed 64-bit word. Width 0 must write nothing, not even an asterisk.
  const struct {
    Word value;
    std::size_t width;
    std::string field;  // with the guard
  } cases[] = {
      {0, 8, "       0#"},
      {-1, 8, "      -1#"},
      {65351, 10, "     65351#"},
      {99999999, 8, "99999999#"},
      {-9999999, 8, "-9999999#"},
      {100000000, 8, "********#"},
      {-10000000, 8, "********#"},
      {INT64_MIN, 20, "-9223372036854775808#"},
      {INT64_MIN, 19, "*******************#"},
      {INT64_MAX, 19, "9223372036854775807#"},
      {5, 1, "5#"},
      {-5, 1, "*#"},
      {7, 0, "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
    EXPECT_EQ(int_field(c.value, c.width), c.field);
  }
}

TEST(PutTextTest, LeftAlignedPaddedOrCut) {
  const struct {
    const char* text;
    std::size_t width;
    std::string field;
  } cases[] = {
      {"TAVREN", 8, "TAVREN  #"},
      {"ABCDEFGHIJ", 8, "ABCDEFGH#"},
      {"", 3, "   #"},
      {"AB", 2, "AB#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.width + 1, kGuard);
    put_text(buf.data(), c.width, c.text);
    EXPECT_EQ(buf, c.field);
  }
}

TEST(PutWordCharsTest, MemoryOrderOfTheWord) {
  Word name;
  // Copying the bytes fixes their order in memory, so the expected text does not depend on the
  // host's byte order.
  std::memcpy(&name, "LABL    ", 8);
  const struct {
    std::size_t width;
    std::string field;
  } cases[] = {{4, "LABL#"}, {8, "LABL    #"}, {1, "L#"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::string buf(c.width + 1, kGuard);
    put_word_chars(buf.data(), c.width, name);
    EXPECT_EQ(buf, c.field);
  }
}

}  // namespace
}  // namespace tavren

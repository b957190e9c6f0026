/*
 * Feeds fixed strings straight to three parsers, so no test here sets an environment variable or
 * opens a unit. A byte order list is parsed once into a Ufmtendian, which is then asked about one
 * unit at a time; an empty optional means the value says nothing about that unit. Rejected lists
 * go through the same query, so a bad value must leave no half-read result behind. The conversion
 * names and file extensions are plain lookups from one string to one result.
 */
#include "unitio/byteorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavren {
namespace {

using O = std::optional<ByteOrder>;
constexpr O kNone = std::nullopt;
constexpr O kBig = ByteOrder::big;
constexpr O kLittle = ByteOrder::little;

// Item k is unit k, so a limit on the number of items can be checked by asking for the unit of
// that number. For n = 3 the result is "1,2,3"; for n = 0 it is empty.
std::string numbered_items(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) s += ',';
    s += std::to_string(i);
  }
  return s;
}

TEST(ParseUfmtendianTest, OrderPerUnit) {
  // Units probed for every value: 0, 1, 2, 9, 10, 11, 19, 20, 21, 22, 23.
  const std::vector<Word> probe = {0, 1, 2, 9, 10, 11, 19, 20, 21, 22, 23};
  // A list with no order word means big, and a range includes both ends: "10,20-22" gives big for
  // 10, 20, 21 and 22, while the probed neighbours 9, 11, 19 and 23 catch a bound that is off by
  // one. "007" names unit 7, which is not probed, so that row shows only that leading zeros are
  // accepted and spill onto no probed unit.
  const struct {
    std::string value;
    bool syntax_error;
    std::vector<O> orders;  // one per probed unit
  } cases[] = {
      {"",
       false,
       {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
        kNone}},
      {"big",
       false,
       {kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig}},
      {"little",
       false,
       {kLittle, kLittle, kLittle, kLittle, kLittle, kLittle, kLittle, kLittle,
        kLittle, kLittle, kLittle}},
      {"10,20-22",
       false,
       {kNone, kNone, kNone, kNone, kBig, kNone, kNone, kBig, kBig, kBig,
        kNone}},
      {"big;little:1",
       false,
       {kBig, kLittle, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig}},
      {"little:2,10-11",
       false,
       {kNone, kNone, kLittle, kNone, kLittle, kLittle, kNone, kNone, kNone,
        kNone, kNone}},
      {"little;9",
       false,
       {kLittle, kLittle, kLittle, kBig, kLittle, kLittle, kLittle, kLittle,
        kLittle, kLittle, kLittle}},
      // The exception order equal to the general one changes nothing.
      {"big;big:1",
       false,
       {kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig, kBig}},
      {"0,22-22",
       false,
       {kBig, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kBig,
        kNone}},
      {"007",
       false,
       {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
        kNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("F_UFMTENDIAN=" + c.value);
    const Ufmtendian u = parse_ufmtendian(c.value);
    EXPECT_EQ(u.syntax_error, c.syntax_error);
    // Must stop the test on a mismatch, because the loop below indexes orders by the size of
    // probe.
    ASSERT_EQ(c.orders.size(), probe.size());
    for (std::size_t i = 0; i < probe.size(); ++i) {
      SCOPED_TRACE(probe[i]);
      EXPECT_EQ(u.order_for(probe[i]), c.orders[i]);
    }
  }
}

TEST(ParseUfmtendianTest, RejectedValuesNameNothing) {
  // The items take 9 + 180 + 3 digits and 99 commas, 291 characters, so the value is 295 long.
  const std::string long_value = "big;" + numbered_items(100);  // > 260
  ASSERT_GE(long_value.size(), 261u);
  const struct {
    std::string value;
    bool syntax_error;
  } cases[] = {
      {"little;big:", true},  // exception part with an empty list
      {"big;", true},         // general part with an empty list
      {"little:", true},
      {"22-20", true},  // last below first
      {"10,", true},    // trailing ","
      {"10-", true},    // trailing "-"
      {",10", true},
      {"10,,11", true},
      {"1-2-3", true},
      {"BIG", true},  // compared case-sensitively
      {"big ", true},
      {" 1", true},
      {"-1", true},
      {"big:little;1", true},  // the parts in the wrong order
      {"little;little;1", true},
      {"x", true},
      {"99999999999999999999", true},  // no word holds it
      {numbered_items(65), true},      // a 65th item
      {std::string(261, '1'), false},  // too long: as if unset, no warning
      {long_value, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("F_UFMTENDIAN=" + c.value.substr(0, 40));
    const Ufmtendian u = parse_ufmtendian(c.value);
    // The 261 ones are also too large for a word, yet no syntax error is expected, so the length
    // has to be judged before the digits are.
    EXPECT_EQ(u.syntax_error, c.syntax_error);
    // Several of these units occur in the rejected values, such as 10 in "10," and 65 in the list
    // of 65 items, so a parser that kept the items read before the error would fail here.
    for (Word unit : {0, 1, 10, 20, 22, 65}) {
      EXPECT_EQ(u.order_for(unit), kNone) << "unit " << unit;
    }
  }
}

TEST(ParseUfmtendianTest, LimitsOfTheList) {
  // 64 items is the most; 260 characters is the longest value read.
  const Ufmtendian sixty_four = parse_ufmtendian(numbered_items(64));
  EXPECT_FALSE(sixty_four.syntax_error);
  EXPECT_EQ(sixty_four.order_for(64), kBig);
  EXPECT_EQ(sixty_four.order_for(65), kNone);

  // The prefix is 11 characters, so 249 zeros and the 7 make 261, one too many. Erasing index 11
  // removes the first zero and leaves 260.
  std::string padded = "little;big:" + std::string(249, '0') + "7";
  ASSERT_EQ(padded.size(), 261u);
  // None rather than little: an overlong value loses its general part too.
  EXPECT_EQ(parse_ufmtendian(padded).order_for(7), kNone);
  padded.erase(11, 1);
  EXPECT_EQ(parse_ufmtendian(padded).order_for(7), kBig);
  EXPECT_EQ(parse_ufmtendian(padded).order_for(8), kLittle);
}

TEST(ParseConvertTest, Values) {
  // BIG_ENDIAN has 10 characters. Ten blanks after it put "trailing" at character 21, where it is
  // ignored; nine blanks put the x at character 20, where it still counts and spoils the name.
  const struct {
    std::string value;
    Convert result;
  } cases[] = {
      {"", Convert::none},
      {"   ", Convert::none},
      {"NATIVE", Convert::native},
      {"native", Convert::native},
      {"BIG_ENDIAN", Convert::big},
      {"big_endian", Convert::big},
      {"Big_Endian", Convert::big},
      {"IBM", Convert::big},
      {"cray", Convert::big},
      {"LITTLE_ENDIAN", Convert::little},
      {"vaxd", Convert::little},
      {"VAXG", Convert::little},
      {"fdx", Convert::little},
      {"FGX", Convert::little},
      // Only 20 characters count, and trailing blanks do not.
      {"BIG_ENDIAN  ", Convert::big},
      {"BIG_ENDIAN          trailing", Convert::big},
      {"BIG_ENDIAN         x", Convert::unknown},
      {"BIG", Convert::unknown},
      {"BIG_ENDIANX", Convert::unknown},
      {" BIG_ENDIAN", Convert::unknown},
      {"swap", Convert::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value \"" + c.value + "\"");
    EXPECT_EQ(parse_convert(c.value), c.result);
  }
}

TEST(FileExtensionTest, AfterTheLastDot) {
  // A name without a dot and one ending in a dot both give an empty extension, so a caller cannot
  // tell them apart.
  const struct {
    const char* file;
    const char* ext;
  } cases[] = {
      {"data.pk", "pk"}, {"a.b.c", "c"},        {"noext", ""},
      {"trailing.", ""}, {".hidden", "hidden"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(file_extension(c.file), c.ext);
  }
}

}  // namespace
}  // namespace tavren

/*
 * Feeds short setting texts to the cleaning and parsing functions and checks both the result and
 * what is left behind on refusal. The parsers return whether they accepted the text and hand the
 * value back through an output argument. Each test fills that output with a known value first, so
 * a refused text must leave it as it was. The last test checks the same restraint for environment
 * variables, where a default may fill a gap but not overwrite. The cases are table rows, and the
 * traced input text tells which row failed.
 */
#include "settings/ini_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "runtime/environment.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::ScopedEnv;

// With this as the maximum, the range check has nothing left to refuse among 32-bit values, so a
// refusal in such a row comes from the text itself.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMax64 = ~uint64_t{0};

// Blanks go from both ends only: the one inside "a b" stays, and a text made of blanks alone
// becomes empty.
TEST(IniValues, TrimAndLowercaseTouchOnlyBlanksAndAsciiLetters) {
  EXPECT_EQ("a b", trim_copy(" \t\v\f\r\na b\r\n "));
  EXPECT_EQ("", trim_copy(" \t\r\n"));
  // The bytes C3 89 are a capital E with acute in UTF-8. They must come back unchanged, because
  // lowering is done byte by byte for A to Z alone.
  EXPECT_EQ("mixed [case] 123 \xC3\x89", lowercase_copy("MiXeD [CASE] 123 \xC3\x89"));
}

// A mark counts only outside quotes, and a run of quotes ends only at the character that opened
// it. In 'a''b;c';d the first run closes after a, the second hides the first semicolon, and the
// cut falls at the last one. A quote that never closes hides each later mark. Blanks around the
// remaining value are dropped too.
TEST(IniValues, InlineCommentsEndAtTheFirstMarkOutsideQuotes) {
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {" 640 ; full HD", "640"},
      {"a#b;c", "a"},
      {"; only a comment", ""},
      {"\"my;log.txt\" ; note", "\"my;log.txt\""},      // quotes kept
      {"'it\"s;here' # note", "'it\"s;here'"},          // the other quote is plain inside
      {"\"a'b;c\"#x", "\"a'b;c\""},
      {"x \"y\" ;z", "x \"y\""},
      {"\"never closed ; still value", "\"never closed ; still value"},
      {"'a''b;c';d", "'a''b;c'"},                        // two runs back to back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.expected, strip_inline_comment(c.value));
  }
}

// Words match in either case and with blanks around them. Digits are compared as words, not as
// numbers, so "01" and "2" are refused.
TEST(IniValues, BooleansAcceptFourWordsEachWay) {
  struct Case {
    const char* value;
    std::optional<bool> expected;  // nullopt: refused
  };
  const Case cases[] = {
      {"1", true},      {"true", true},   {" YES ", true},  {"On", true},
      {"0", false},     {"False", false}, {"no", false},    {"OFF", false},
      {"", std::nullopt}, {"2", std::nullopt}, {"enabled", std::nullopt},
      {"y", std::nullopt}, {"tru e", std::nullopt}, {"01", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both start values are needed: a refusal that wrongly wrote false would go unnoticed if out
    // already held false.
    for (const bool sentinel : {false, true}) {
      bool out = sentinel;
      EXPECT_EQ(c.expected.has_value(), parse_settings_bool(c.value, out));
      EXPECT_EQ(c.expected.value_or(sentinel), out);
    }
  }
}

// Both bounds belong to the range, and a value outside it is refused, not clamped. The sign is
// applied before the range check: "-1" becomes 4294967295, which fits under kMax32 but not under
// 400.
TEST(IniValues, Integers32AreDecimalWithSignAndRange) {
  struct Case {
    const char* value;
    uint32_t minimum;
    uint32_t maximum;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {"640", 320, 16384, 640u},
      {" 16384 ", 320, 16384, 16384u},
      {"320", 320, 16384, 320u},
      {"319", 320, 16384, std::nullopt},
      {"16385", 320, 16384, std::nullopt},
      {"+50", 0, 400, 50u},
      {"-0", 0, 400, 0u},
      {"-1", 0, 400, std::nullopt},                  // 4294967295 after negation
      {"-1", 0, kMax32, 4294967295u},                // negated modulo 2^32, not 2^64
      {"-4294967295", 0, kMax32, 1u},
      {"-4294967296", 0, kMax32, std::nullopt},      // magnitude too wide
      {"4294967295", 0, kMax32, 4294967295u},
      {"4294967296", 0, kMax32, std::nullopt},
      {"99999999999999999999999", 0, kMax32, std::nullopt},
      {"00012", 0, 100, 12u},                        // decimal, never octal
      {"0x200", 0, kMax32, std::nullopt},            // text left after the 0
      {"1e3", 0, kMax32, std::nullopt},
      {"12abc", 0, kMax32, std::nullopt},
      {"7 7", 0, kMax32, std::nullopt},
      {"", 0, kMax32, std::nullopt},
      {"+", 0, kMax32, std::nullopt},
      {"-", 0, kMax32, std::nullopt},
      {"+-1", 0, kMax32, std::nullopt},
      {"- 1", 0, kMax32, std::nullopt},
      {"1.0", 0, kMax32, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // No row expects 12345, so finding it afterwards shows that the parser did not write.
    uint32_t out = 12345;
    EXPECT_EQ(c.expected.has_value(), parse_settings_uint(c.value, c.minimum, c.maximum, out));
    EXPECT_EQ(c.expected.value_or(12345), out);
  }
}

// The width moves with the type: 4294967296 is refused by the 32-bit parser but accepted here, and
// "-1" now wraps to 2^64 - 1.
TEST(IniValues, Integers64FollowTheSameRulesWithTheirOwnWidth) {
  struct Case {
    const char* value;
    uint64_t minimum;
    uint64_t maximum;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"1000000000", 0, 1000000000, 1000000000u},
      {"1000000001", 0, 1000000000, std::nullopt},
      {"4294967296", 0, kMax64, 4294967296u},
      {"18446744073709551615", 0, kMax64, kMax64},
      {"18446744073709551616", 0, kMax64, std::nullopt},
      {"-1", 0, kMax64, kMax64},
      {"-1", 1, 36000, std::nullopt},
      {"0", 1, 36000, std::nullopt},
      {"+36000", 1, 36000, 36000u},
      {"0x10", 0, kMax64, std::nullopt},
      {"", 0, kMax64, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint64_t out = 777;
    EXPECT_EQ(c.expected.has_value(), parse_settings_uint64(c.value, c.minimum, c.maximum, out));
    EXPECT_EQ(c.expected.value_or(777), out);
  }
}

// The text is rounded to a float before it meets the bounds. As a double, 0.95 is slightly greater
// than 0.95f and would be refused at its own limit. "1e-50" is refused although 0 lies within its
// range, so underflow needs its own check, as does nan, for which both "below minimum" and "above
// maximum" are false.
TEST(IniValues, RealsAreFiniteSinglePrecisionWithinRange) {
  struct Case {
    const char* value;
    float minimum;
    float maximum;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"0.5", 0.0f, 1.0f, 0.5f},
      {" -0.28 ", -1.0f, 1.0f, -0.28f},
      {"+1", -1.0f, 1.0f, 1.0f},
      {"4500", 1.0f, 100000.0f, 4500.0f},
      {"2.5e3", 1.0f, 100000.0f, 2500.0f},
      {"0x1p-2", 0.0f, 1.0f, 0.25f},                     // hexadecimal form
      {"0.95", 0.0f, 0.95f, 0.95f},                      // bound compared in single precision
      {"0.9500001", 0.0f, 0.95f, std::nullopt},
      {"6.2831855", 0.0f, 6.2831855f, 6.2831855f},
      {"6.283186", 0.0f, 6.2831855f, std::nullopt},      // the next float up
      {"0.5", 1.0f, 100000.0f, std::nullopt},
      {"-1.0001", -1.0f, 1.0f, std::nullopt},
      {"inf", -1e30f, 1e30f, std::nullopt},
      {"-Infinity", -1e30f, 1e30f, std::nullopt},
      {"nan", -1e30f, 1e30f, std::nullopt},
      {"NAN(1)", -1e30f, 1e30f, std::nullopt},
      {"1e39", -3e38f, 3e38f, std::nullopt},             // overflow
      {"1e-50", -1.0f, 1.0f, std::nullopt},              // underflow
      {"", 0.0f, 1.0f, std::nullopt},
      {"0.5f", 0.0f, 1.0f, std::nullopt},
      {"0,5", 0.0f, 1.0f, std::nullopt},
      {".", 0.0f, 1.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    float out = 42.0f;
    EXPECT_EQ(c.expected.has_value(), parse_settings_float(c.value, c.minimum, c.maximum, out));
    // Exact comparison works because the parsed text and the literal round to the same float.
    EXPECT_EQ(c.expected.value_or(42.0f), out);
  }
}

// "auto" is reported as 0 and 0, a pair no accepted ratio can give, since each side must be from 1
// to 1000.
TEST(IniValues, AspectRatiosAreAutoOrTwoSmallNumbers) {
  struct Case {
    const char* value;
    bool accepted;
    uint32_t x;
    uint32_t y;
  };
  const Case cases[] = {
      {"auto", true, 0, 0},      {" AuTo ", true, 0, 0},   {"21:9", true, 21, 9},
      {"21 : 9", true, 21, 9},   {"1000:1", true, 1000, 1}, {"+16:9", true, 16, 9},
      {"21:0", false, 7, 7},     {"0:9", false, 7, 7},     {"1001:9", false, 7, 7},
      {"21", false, 7, 7},       {"", false, 7, 7},        {":", false, 7, 7},
      {"21:9:1", false, 7, 7},   {"-21:9", false, 7, 7},   {"a:b", false, 7, 7},
      {"16/9", false, 7, 7},     {"automatic", false, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // For "21:0" the first number is good and the second is not, yet x must still be 7: both sides
    // have to be checked before either is written.
    uint32_t x = 7;
    uint32_t y = 7;
    EXPECT_EQ(c.accepted, parse_aspect_ratio(c.value, x, y));
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.y, y);
  }
}

// The return value says whether the default was written, so a caller can tell the two outcomes
// apart.
TEST(IniValues, EnvDefaultNeverReplacesAVariableThatIsSet) {
  struct Case {
    std::optional<std::string> before;
    bool written;
    const char* after;
  };
  const Case cases[] = {
      {std::nullopt, true, "fresh"},
      {"", false, ""},  // an empty value is still set
      {"user", false, "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.value_or("<unset>"));
    ScopedEnv env("KESTRIN_TEST_DEFAULT", c.before);
    EXPECT_EQ(c.written, set_env_default("KESTRIN_TEST_DEFAULT", "fresh"));
    const std::optional<std::string> value = env_value("KESTRIN_TEST_DEFAULT");
    // Stops the test here if the variable is unset, since reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(c.after, *value);
  }
}

}  // namespace
}  // namespace tervalo

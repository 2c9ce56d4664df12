/*
 * Pins down how environment text turns into switches and numbers. Tables feed the same kinds of
 * text to the strict parsers, to env_u64 and to diag_env_u64, so their differences on overflow and
 * malformed input show up side by side. ScopedEnv sets or unsets a variable for one scope, and
 * each lookup has to happen inside it.
 */
#include "runtime/environment.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::ScopedEnv;

// The prefix selects the base: 0x1f is 31, 010 is 8 and 12 is decimal. A number followed by
// anything else is refused rather than cut short, so 12abc does not yield 12. Each text goes
// through both widths because they part ways at 2^32.
TEST(Environment, Base0NumbersCountOnlyWhenTheWholeValueParses) {
  struct Case {
    const char* text;
    std::optional<uint32_t> u32;
    std::optional<uint64_t> u64;
  };
  const Case cases[] = {
      {"0", 0u, 0u},
      {"4096", 4096u, 4096u},
      {"0x20", 32u, 32u},
      {"0X1f", 31u, 31u},
      {"010", 8u, 8u},           // leading 0: octal
      {"  12", 12u, 12u},        // leading white space skipped
      {"+7", 7u, 7u},
      {"-1", 0xFFFFFFFFu, ~uint64_t{0}},  // negated modulo the width
      {"0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"0x100000000", std::nullopt, 0x100000000u},  // too wide for 32 bits
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"0x10 ", std::nullopt, std::nullopt},  // trailing characters
      {"zz", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"08", std::nullopt, std::nullopt},  // 8 is no octal digit
      {"-", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.u32, parse_base0_u32(c.text));
    EXPECT_EQ(c.u64, parse_base0_u64(c.text));
  }
}

TEST(Environment, SwitchExistsEvenWhenEmpty) {
  {
    ScopedEnv env("KESTRIN_TEST_SWITCH", "");
    EXPECT_TRUE(env_exists("KESTRIN_TEST_SWITCH"));
    EXPECT_FALSE(env_nonempty("KESTRIN_TEST_SWITCH"));
  }
  // The scope above has ended, so the variable is gone again and the lookup must notice that.
  EXPECT_FALSE(env_exists("KESTRIN_TEST_SWITCH"));
}

// An unset variable, an empty one and a malformed one all yield the default of 77; a partly
// numeric text contributes nothing.
TEST(Environment, U64FallsBackUnlessTheValueParses) {
  struct Case {
    std::optional<std::string> value;
    uint64_t expected;
  };
  const Case cases[] = {
      {std::nullopt, 77}, {"", 77}, {"5", 5}, {"0x400", 1024}, {"12abc", 77}, {"0x100000000", 0x100000000}};
  for (const Case& c : cases) {
    ScopedEnv env("KESTRIN_TEST_NUMBER", c.value);
    EXPECT_EQ(c.expected, env_u64("KESTRIN_TEST_NUMBER", 77)) << c.value.value_or("<unset>");
  }
}

// The two readers differ on overflow: 2^64 gives the largest value here, whereas a strict parse
// rejects it. Leftover characters weigh more than overflow, so ten thousand nines followed by an x
// still give the default.
TEST(Environment, DiagnosticNumbersSaturateWhereEnvU64FallsBack) {
  struct Case {
    std::optional<std::string> value;
    uint64_t expected;
  };
  const Case cases[] = {
      {std::nullopt, 77},
      {"", 77},
      {" 12", 12},                                 // leading blanks accepted
      {"+5", 5},
      {"-1", ~uint64_t{0}},                        // negated modulo 2^64
      {"0x", 77},                                  // "0" parsed, "x" left over
      {"0x10", 16},
      {"010", 8},
      {"08", 77},
      {"12abc", 77},
      {"18446744073709551616", ~uint64_t{0}},      // saturates
      {"  7  ", 77},                               // trailing blanks refused
      {std::string(10'000, '9') + "x", 77},
  };
  for (const Case& c : cases) {
    ScopedEnv env("KESTRIN_TEST_NUMBER", c.value);
    EXPECT_EQ(c.expected, diag_env_u64("KESTRIN_TEST_NUMBER", 77)) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tervalo

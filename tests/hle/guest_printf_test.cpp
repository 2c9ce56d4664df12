/*
 * Checks the guest printf formatter against a small guest memory: conversions, argument placement,
 * limits and the errors that end a run. Each case writes the format string to guest RAM, loads the
 * argument words where a PSP caller would put them, and compares either the returned text or the
 * message of the thrown error. Strings, stack words and %n targets sit at fixed addresses in one
 * runtime per test, so writes by one case are still there for the next.
 */
#include "hle/guest_printf.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace {

using test_support::error_text;

constexpr uint32_t kFormat = 0x08900000;
constexpr uint32_t kText = 0x08901000;
constexpr uint32_t kStack = 0x08A00000;

// Arguments as the guest passes them: a1..t3, then words at sp.
struct Args {
  std::vector<uint32_t> words;
};

uint32_t low(double d) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(d)); }
uint32_t high(double d) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(d) >> 32); }

class GuestPrintfTest : public ::testing::Test {
 public:
  // 0x2000000 bytes of RAM end just below 0x0A000000, the edge that the out-of-range cases rely
  // on.
  GuestPrintfTest() : runtime_(std::make_unique<tervalo::Runtime>(0x2000000)) {
    put_string(kText, "abcdef");
  }

  void put_string(uint32_t address, const std::string& text) {
    // Runs one step past the text to write the terminating NUL.
    for (size_t i = 0; i <= text.size(); ++i) {
      runtime_->memory.write8(address + static_cast<uint32_t>(i), i < text.size() ? text[i] : 0);
    }
  }

  // Formats `format` with the argument words in a1..t3 and then on the stack.
  std::string format(const std::string& text, const std::vector<uint32_t>& words,
                     uint32_t sp = kStack) {
    put_string(kFormat, text);
    tervalo::AllegrexContext& c = runtime_->cpu();
    // Clears registers left by the previous case, so a missing argument reads as 0 and not as an
    // old value.
    c = {};
    c.gpr[tervalo::kA0] = kFormat;
    c.gpr[tervalo::kSp] = sp;
    for (size_t i = 0; i < words.size(); ++i) {
      // a0 holds the format, which leaves seven registers. The eighth word (i = 7) goes to sp, the
      // ninth to sp + 4.
      if (i < 7) {
        c.gpr[tervalo::kA1 + i] = words[i];
      } else {
        runtime_->memory.write32(sp + 4 * static_cast<uint32_t>(i - 7), words[i]);
      }
    }
    return marl::format_guest_printf(*runtime_, c);
  }

  tervalo::Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<tervalo::Runtime> runtime_;
};

TEST_F(GuestPrintfTest, ConversionsFollowThePspSizes) {
  struct Case {
    const char* format;
    std::vector<uint32_t> words;
    std::string text;
  };
  // A 64-bit value or double needs an even-numbered register first, low word before high. For
  // "%lld %d", a1 is skipped and a2/a3 hold 1 and 2, giving 2 * 2^32 + 1 = 8589934593; the leading
  // 0 in the floating-point rows fills the skipped a1. Short lengths cut the word before printing:
  // 0x12345 as %hu is 0x2345, or 9029. A negative * width, such as 0xFFFFFFFC (-4), means
  // left-justified in 4 columns.
  const Case cases[] = {
      {"%d %u %x", {0xFFFFFFFF, 0xFFFFFFFF, 255}, "-1 4294967295 ff"},
      {"%lld %d", {5, 1, 2, 9}, "8589934593 9"},  // a1 skipped; t0 next
      {"%d %lld", {7, 1, 2}, "7 8589934593"},     // a2/a3 already even
      {"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7, 8}, "1 2 3 4 5 6 7 8"},
      {"%d %d %d %d %d %d %lld", {1, 2, 3, 4, 5, 6, 0xFF, 3, 0}, "1 2 3 4 5 6 3"},  // t3 skipped
      {"%jx %llX", {0, 0xDEADBEEF, 1, 0xFFFFFFFF, 0xFFFFFFFF}, "1deadbeef FFFFFFFFFFFFFFFF"},
      {"%ld %zu %Lx", {0xFFFFFFFE, 0xFFFFFFFE, 0x10}, "-2 4294967294 10"},
      {"%hhd %hu", {0x1FF, 0x12345}, "-1 9029"},
      {"%hd %hhx %ho", {0x8000, 0x1FF, 0x10008}, "-32768 ff 10"},
      {"%5.2f", {0, low(3.14159), high(3.14159)}, " 3.14"},
      {"%e|%G", {0, low(1500.0), high(1500.0), low(0.5), high(0.5)}, "1.500000e+03|0.5"},
      {"%s", {0}, "(null)"},
      {"%.3s|%5s|%-4.1s|", {kText, kText + 4, kText}, "abc|   ef|a   |"},
      {"%.0s", {0x00000100}, ""},  // reads nothing, so the address is never checked
      {"%*d|", {0xFFFFFFFC, 7}, "7   |"},
      {"%*.*d", {6, 3, 5}, "   005"},
      {"%.*d", {0xFFFFFFFF, 5}, "5"},  // negative precision: none
      {"%p %-20p %08p", {0x08804000, 0x10, 0xABC}, "0x08804000 0x00000010 0x00000abc"},
      {"100%% %c%c", {0x141, 0x42}, "100% AB"},
      {"%+d % d %#x %#o %05d", {5, 5, 255, 8, 42}, "+5  5 0xff 010 00042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.text, format(c.format, c.words));
  }
}

TEST_F(GuestPrintfTest, BadFormatsAndArgumentsEndTheRun) {
  // The terminator falls at offset 4096, beyond the part that is read as a format. It lands on
  // 0x08901000, the first byte of kText, so a case placed after this one must not print kText.
  std::string unterminated(4096, 'x');
  struct Case {
    std::string format;
    std::vector<uint32_t> words;
    uint32_t sp;
    std::string error;
  };
  // Limits are inclusive: a width of 1024 passes and 1025 fails. A * width of 0x80000000 is the
  // one negative value whose magnitude does not fit a signed 32-bit integer. The two stack cases
  // give only seven words, so the helper writes nothing at the bad sp and the error comes from
  // fetching the eighth argument.
  const Case cases[] = {
      {"abc%", {}, kStack, "Truncated PSP printf format"},
      {"%5", {}, kStack, "Missing PSP printf conversion"},
      {"%-#", {}, kStack, "Missing PSP printf conversion"},
      {"%ll", {}, kStack, "Missing PSP printf conversion"},
      {"%k", {}, kStack, "Unsupported PSP printf conversion"},
      {"%5%", {}, kStack, "Unsupported PSP printf conversion"},
      {"%1025d", {1}, kStack, "PSP printf width exceeds bound"},
      {"%1024d", {1}, kStack, ""},
      {"%.1025d", {1}, kStack, "PSP printf precision exceeds bound"},
      {"%*d", {1025, 1}, kStack, "PSP printf field too large"},
      {"%*d", {0x80000000, 1}, kStack, "PSP printf field too large"},
      {"%.*d", {1025, 1}, kStack, "PSP printf field too large"},
      {"%s", {0x00000100}, kStack, "printf string outside PSP memory"},
      {"%.4s", {0x09FFFFFE}, kStack, "printf string outside PSP memory"},  // runs off RAM
      {"%n", {0x00000100}, kStack, "printf count output outside PSP memory"},
      {"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, 0x0A000000,
       "printf argument outside PSP stack"},
      {"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, 0xFFFFFFFE,
       "printf argument outside PSP stack"},
      {unterminated, {}, kStack, "Unterminated guest string at 0x08900000"},
  };
  runtime().memory.write8(0x09FFFFFE, 'a');  // the last two bytes of RAM, unterminated
  runtime().memory.write8(0x09FFFFFF, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.substr(0, 40));
    // An empty expected error means that the call must return normally.
    EXPECT_EQ(c.error, error_text([&] { format(c.format, c.words, c.sp); }));
  }
}

TEST_F(GuestPrintfTest, StringArgumentIsBoundedAt4095Characters) {
  put_string(0x08910000, std::string(4095, 's'));
  EXPECT_EQ(4095u, format("%s", {0x08910000}).size());
  put_string(0x08910000, std::string(4096, 's'));
  EXPECT_EQ("Unterminated PSP printf string", error_text([&] { format("%s", {0x08910000}); }));
}

// 65 fields of 1000 characters make 65000; 536 more reach exactly 65536, which is accepted, and
// 537 is one too many. The last case shows that a literal character counts like converted text.
TEST_F(GuestPrintfTest, OutputIsBoundedAt64KiB) {
  std::string pattern;
  for (int i = 0; i < 65; ++i) pattern += "%1000d";
  std::vector<uint32_t> words(66, 1);
  EXPECT_EQ(65000u, format(pattern, words).size());
  EXPECT_EQ(65536u, format(pattern + "%536d", words).size());
  EXPECT_EQ("PSP printf output exceeds bound",
            error_text([&] { format(pattern + "%537d", words); }));
  EXPECT_EQ("PSP printf output exceeds bound",
            error_text([&] { format(pattern + "%536dx", words); }));
}

TEST_F(GuestPrintfTest, CountStoresTheOutputLengthInTheLengthsWidth) {
  struct Case {
    const char* format;
    uint32_t word0;
    uint32_t word1;
  };
  const Case cases[] = {
      {"abc%n", 0x00000003, 0xFFFFFFFF},
      {"abc%hhn", 0xFFFFFF03, 0xFFFFFFFF},
      {"abc%hn", 0xFFFF0003, 0xFFFFFFFF},
      {"abc%lln", 0x00000003, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Both words start as all ones, so bytes the conversion leaves alone stay visible. %hhn
    // changes just the lowest byte (0xFFFFFF03), while %lln writes eight bytes and so clears the
    // second word.
    runtime().memory.write32(0x08920000, 0xFFFFFFFF);
    runtime().memory.write32(0x08920004, 0xFFFFFFFF);
    EXPECT_EQ("abc", format(c.format, {0x08920000}));
    EXPECT_EQ(c.word0, runtime().memory.read32(0x08920000));
    EXPECT_EQ(c.word1, runtime().memory.read32(0x08920004));
  }
}

}  // namespace

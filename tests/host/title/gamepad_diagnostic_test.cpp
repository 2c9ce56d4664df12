/*
 * Checks the text form of a pad sample and the reader that takes it from a file. A line is parsed
 * into a sequence number and a sample; the reader compares that number with the highest one seen
 * and then replaces the stored sample, keeps it or ends with an error. The caller owns both the
 * highest number and the stored sample, so they live on from one read to the next.
 */
#include "host/title/gamepad_diagnostic.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace kestrin {
namespace {

using test_support::error_text;
using test_support::ScopedTempDir;

TEST(GamepadDiagnostic, LineHoldsExactlyNineIntegersInRange) {
  struct Case {
    const char* what;
    std::string line;
    bool accepted;
  };
  // The fields are sequence, connected, four stick axes, two triggers and buttons.
  // 18446744073709551615 is 2^64 - 1, the largest sequence that fits. The NUL case gives its
  // length, 18, because the visible text has 17 characters; without it the string would stop at
  // the NUL and be a valid line.
  const Case cases[] = {
      {"nine fields", "1 1 -32768 32767 0 0 32767 0 32767", true},
      {"tabs and a carriage return", "7\t0 1 2 3 4 5 6 7\r", true},
      {"largest sequence", "18446744073709551615 1 0 0 0 0 0 0 0", true},
      {"ten fields", "1 1 0 0 0 0 0 0 0 0", false},
      {"eight fields", "1 1 0 0 0 0 0 0", false},
      {"empty", "", false},
      {"20-digit sequence beyond 64 bits", "99999999999999999999 1 0 0 0 0 0 0 0", false},
      {"20-digit stick", "1 1 10000000000000000000 0 0 0 0 0 0", false},
      {"stick beyond 32767", "1 1 32768 0 0 0 0 0 0", false},
      {"negative trigger", "1 1 0 0 0 0 -1 0 0", false},
      {"buttons beyond 32767", "1 1 0 0 0 0 0 0 32768", false},
      {"connected 2", "1 2 0 0 0 0 0 0 0", false},
      {"a sign on the sequence", "-1 1 0 0 0 0 0 0 0", false},
      {"binary bytes", "1 1 0 0\x01\xff 0 0 0 0 0", false},
      {"embedded NUL", std::string("1 1 0 0 0 0 0 0 0\0", 18), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.accepted, parse_gamepad_diagnostic_line(c.line).has_value());
  }
  // The axes and triggers all differ, so two swapped fields would show.
  const GamepadDiagnosticLine line = *parse_gamepad_diagnostic_line("9 1 -5 6 -7 8 9 10 11");
  EXPECT_EQ(9u, line.sequence);
  const tervalo::HostPadSample& s = line.sample;
  EXPECT_EQ(1, s.connected);
  EXPECT_EQ(1, s.usable);
  EXPECT_EQ(0, s.keyboard_mouse);
  EXPECT_EQ((std::vector<int>{-5, 6, -7, 8, 9, 10}),
            (std::vector<int>{s.left_x, s.left_y, s.right_x, s.right_y, s.left_trigger,
                              s.right_trigger}));
  EXPECT_EQ(11u, s.buttons);
}

TEST(GamepadDiagnostic, HigherSequencesReplaceTheSampleAndLowerOnesEndTheRun) {
  ScopedTempDir dir;
  uint64_t highest = 0;
  tervalo::HostPadSample stored;
  // Rewrites the same file before each read, while highest and stored carry over by reference.
  const auto read = [&](const char* line, uint64_t frame) {
    return read_gamepad_diagnostic_sample(dir.write("pad.txt", line), frame, highest, stored);
  };
  testing::internal::CaptureStderr();
  // Just the first line of the file counts, and sequence 1 is above the starting 0.
  EXPECT_EQ(100, read("1 1 100 0 0 0 0 0 0\nignored\n", 3).left_x);
  // Returns the stored 100, not the 200 in the file, and prints no line.
  EXPECT_EQ(100, read("1 1 200 0 0 0 0 0 0", 4).left_x);  // equal: nothing changes
  EXPECT_EQ(300, read("2 0 300 -4 5 -6 7 8 9", 5).left_x);
  EXPECT_EQ(
      "[gamepad008] frame=3 sequence=1 connected=1 sticks=100,0,0,0 triggers=0,0 buttons=0 "
      "(controller input only)\n"
      "[gamepad008] frame=5 sequence=2 connected=0 sticks=300,-4,5,-6 triggers=7,8 buttons=9 "
      "(controller input only)\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ("Gamepad diagnostic sequence moved backwards",
            error_text([&] { read("1 1 0 0 0 0 0 0 0", 6); }));
  EXPECT_EQ("Invalid KESTRIN_GAMEPAD_DIAGNOSTIC sample",
            error_text([&] { read("3 1 0 0 0 0 0 0 0 0", 7); }));
  // A line of 1048576 digits gets the same error as a malformed one.
  EXPECT_EQ("Invalid KESTRIN_GAMEPAD_DIAGNOSTIC sample",
            error_text([&] { read(std::string(1 << 20, '1').c_str(), 8); }));
  // No file: an empty sample, the stored one kept for later.
  const tervalo::HostPadSample none =
      read_gamepad_diagnostic_sample(dir.path() / "missing.txt", 9, highest, stored);
  // A missing file reads as an unplugged pad for this frame.
  EXPECT_EQ(0, none.connected);
  EXPECT_EQ(300, stored.left_x);
}

}  // namespace
}  // namespace kestrin

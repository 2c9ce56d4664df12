#include "diagnostics/frame_dump.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(WritePpmRgb, HeaderThenPixelsAndTruncatesAnOlderFile) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path path = dir.path() / "frame.ppm";
  test_support::write_file(path, std::string(100, 'x'));
  const DisplayFramebuffer fb{0x04000000, 2, 1, 512, 3};
  write_ppm_rgb(path, fb, {1, 2, 3, 250, 251, 252});
  EXPECT_EQ(std::string("P6\n2 1\n255\n\x01\x02\x03\xFA\xFB\xFC", 17), test_support::read_file(path));
}

TEST(WritePpmRgb, RefusesMismatchedPixelsAndUnwritablePaths) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path path = dir.path() / "frame.ppm";
  const DisplayFramebuffer fb{0x04000000, 2, 2, 512, 3};
  EXPECT_EQ("PPM image size does not match its pixels: 2x2 needs 12 bytes, got 6",
            error_text([&] { write_ppm_rgb(path, fb, std::vector<uint8_t>(6)); }));
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::filesystem::path missing = dir.path() / "no" / "frame.ppm";
  EXPECT_EQ("Cannot write PPM image " + missing.string(),
            error_text([&] { write_ppm_rgb(missing, fb, std::vector<uint8_t>(12)); }));
}

}  // namespace
}  // namespace tervalo

/*
 * Checks write_ppm_rgb and presentation_720p_rgb against bytes that the tests work out for
 * themselves. The write tests use a fresh temporary directory and compare the whole file read
 * back, or the error text when the write is refused. The scaling test builds a source image whose
 * pixels encode their own coordinates, so an output pixel tells which source pixel it came from.
 */
#include "diagnostics/frame_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/error.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::error_text;

TEST(WritePpmRgb, HeaderThenPixelsAndTruncatesAnOlderFile) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path path = dir.path() / "frame.ppm";
  // The old file is longer than the new one, so without truncation 83 of its 100 bytes would
  // survive behind the 17 new ones.
  test_support::write_file(path, std::string(100, 'x'));
  const DisplayFramebuffer fb{0x04000000, 2, 1, 512, 3};
  write_ppm_rgb(path, fb, {1, 2, 3, 250, 251, 252});
  // The length is passed explicitly: 11 header bytes plus 2 x 1 x 3 payload bytes make 17. The
  // payload has no row padding, although the framebuffer's fourth field is 512.
  EXPECT_EQ(std::string("P6\n2 1\n255\n\x01\x02\x03\xFA\xFB\xFC", 17), test_support::read_file(path));
}

TEST(WritePpmRgb, MakesMissingParentDirectories) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path path = dir.path() / "a" / "b" / "frame.ppm";
  write_ppm_rgb(path, DisplayFramebuffer{0x04000000, 1, 1, 1, 3}, {7, 8, 9});
  EXPECT_EQ(std::string("P6\n1 1\n255\n\x07\x08\x09"), test_support::read_file(path));
}

TEST(WritePpmRgb, RefusesAMismatchedPayloadBeforeMakingAnything) {
  test_support::ScopedTempDir dir;
  const std::filesystem::path path = dir.path() / "new" / "frame.ppm";
  const DisplayFramebuffer fb{0x04000000, 2, 2, 512, 3};
  // A 2 x 2 image needs 12 bytes and gets 6.
  EXPECT_EQ("RGB framebuffer payload has an unexpected size",
            error_text([&] { write_ppm_rgb(path, fb, std::vector<uint8_t>(6)); }));
  // The size check has to come before the directories are made, or a refused dump would leave an
  // empty "new" behind.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(WritePpmRgb, ADirectoryInPlaceOfTheFileCannotBeCreated) {
  test_support::ScopedTempDir dir;
  // The parent exists and the size is right, so the only thing left to fail is opening the file.
  dir.make_dir("frame.ppm");
  const std::filesystem::path path = dir.path() / "frame.ppm";
  EXPECT_EQ("Could not create frame dump " + path.string(),
            error_text([&] {
              write_ppm_rgb(path, DisplayFramebuffer{0x04000000, 1, 1, 1, 3}, {1, 2, 3});
            }));
}

// The source pixel of each output pixel, by the nearest-neighbour rule with
// the aspect ratio kept, against each pixel of a distinct-colour image.
TEST(Presentation720p, ScalesCentredWithBlackBars) {
  struct Case {
    uint32_t width, height, out_width, out_height, left, top;
  };
  // The smaller of the two scale factors decides. For 480 x 272 the height limits: 480 * 720 / 272
  // is 1270 after truncation, which leaves bars of (1280 - 1270) / 2 = 5. For 512 x 272 the width
  // limits: 272 * 1280 / 512 = 680, with bars of 20.
  const Case cases[] = {
      {480, 272, 1270, 720, 5, 0},
      {512, 272, 1280, 680, 0, 20},
      {640, 480, 960, 720, 160, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> source;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        // Setting 0x80 keeps green above zero in each source pixel, so a zero green in the output
        // can only be a bar.
        source.insert(source.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8 | 0x80),
                                     static_cast<uint8_t>(y)});
      }
    }
    const std::vector<uint8_t> image = presentation_720p_rgb(source, c.width, c.height);
    ASSERT_EQ(1280u * 720 * 3, image.size());
    const auto pixel = [&](uint32_t x, uint32_t y) {
      const size_t at = (size_t{y} * 1280 + x) * 3;
      return std::vector<uint8_t>(image.begin() + at, image.begin() + at + 3);
    };
    const auto expected = [&](uint32_t x, uint32_t y) -> std::vector<uint8_t> {
      if (x < c.left || x >= c.left + c.out_width || y < c.top || y >= c.top + c.out_height) {
        return {0, 0, 0};
      }
      // Multiplying before dividing keeps the precision; the division then rounds down. With 480 x
      // 272, output column 640 gives 635 * 480 / 1270 = 240.
      const uint32_t sx = (x - c.left) * c.width / c.out_width;
      const uint32_t sy = (y - c.top) * c.height / c.out_height;
      return {static_cast<uint8_t>(sx), static_cast<uint8_t>(sx >> 8 | 0x80), static_cast<uint8_t>(sy)};
    };
    // Both edges of each bar and of the picture, and a spread of samples.
    const uint32_t xs[] = {0, c.left - (c.left > 0), c.left, c.left + 1, 640, 1000,
                           c.left + c.out_width - 1, std::min(c.left + c.out_width, 1279u), 1279};
    // Subtracting the comparison instead of 1 keeps an unsigned 0 from wrapping when there is no
    // bar, and std::min keeps the row past the picture inside the image.
    const uint32_t ys[] = {0, c.top - (c.top > 0), c.top, 137, 400, c.top + c.out_height - 1,
                           std::min(c.top + c.out_height, 719u), 719};
    for (uint32_t y : ys) {
      for (uint32_t x : xs) EXPECT_EQ(expected(x, y), pixel(x, y)) << x << "," << y;
    }
    // The samples touch few pixels, so this counts the black ones over the whole image. For 640 x
    // 480 that is 921600 - 691200 = 230400.
    uint64_t black = 0;
    for (size_t i = 0; i < image.size(); i += 3) black += image[i + 1] == 0;
    EXPECT_EQ(1280u * 720 - uint64_t{c.out_width} * c.out_height, black);
  }
}

}  // namespace
}  // namespace tervalo

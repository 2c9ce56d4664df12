/*
 * Checks the readers that turn a guest framebuffer into packed RGBA or RGB bytes. Where pixel
 * values matter, a test first writes them to guest memory. It then describes the picture with a
 * record of address, width, height, stride in pixels and format, and compares the returned bytes.
 * Bad records and unmapped ranges are checked through the text of the error thrown.
 */
#include "host/framebuffer_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using tervalo::DisplayFramebuffer;
using test_support::error_text;

constexpr uint32_t kEdram = 0x04000000;

class FramebufferReadersTest : public ::testing::Test {
 public:
  tervalo::Runtime runtime{0x2000000};
};

TEST_F(FramebufferReadersTest, PixelFormatsWidenToBytes) {
  struct Case {
    uint32_t format;
    uint32_t pixel;
    std::array<uint8_t, 4> rgba;
  };
  // Red sits in the lowest bits of the guest pixel, so 0x5A3C in format 2 splits from the low end
  // into C, 3, A, 5, and each nibble n widens to n * 17: 0xCC, 0x33, 0xAA, 0x55.
  const Case cases[] = {
      {2, 0xF00F, {255, 0, 0, 255}},       // 4444
      {2, 0x5A3C, {0xCC, 0x33, 0xAA, 0x55}},
      {1, 0x801F, {255, 0, 0, 255}},       // 5551, alpha bit set
      {1, 0x7FFF, {255, 255, 255, 0}},     // alpha bit clear
      {1, 0x0010, {132, 0, 0, 0}},         // 16 -> (16 << 3) | (16 >> 2)
      {0, 0x001F, {255, 0, 0, 255}},       // 565
      {0, 0x07E0, {0, 255, 0, 255}},
      {0, 0xF800, {0, 0, 255, 255}},
      {0, 0x0200, {0, 0x41, 0, 255}},      // g6 = 16 -> (16 << 2) | (16 >> 4)
      {3, 0x80112233, {0x33, 0x22, 0x11, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " pixel " << std::hex << c.pixel);
    // Only format 3 has four bytes per pixel; the others are written as one halfword.
    if (c.format == 3) {
      runtime.memory.write32(kEdram, c.pixel);
    } else {
      runtime.memory.write16(kEdram, static_cast<uint16_t>(c.pixel));
    }
    const DisplayFramebuffer fb{kEdram, 1, 1, 1, c.format};
    EXPECT_EQ(std::vector<uint8_t>(c.rgba.begin(), c.rgba.end()), tervalo::read_framebuffer_rgba(runtime, fb));
    EXPECT_EQ(std::vector<uint8_t>(c.rgba.begin(), c.rgba.begin() + 3), tervalo::read_framebuffer_rgb(runtime, fb));
  }
}

TEST_F(FramebufferReadersTest, RowsFollowTheStrideAndPackWithoutPadding) {
  // 2 x 2 pixels of 8888 in rows of 3: the third pixel of each row is skipped.
  const uint32_t words[] = {0x000000A1, 0x000000A2, 0x000000FF, 0x000000B1, 0x000000B2};
  // Five words are enough: the last row ends at its second pixel, so the skipped column after it
  // is not part of the picture.
  for (uint32_t i = 0; i < 5; ++i) runtime.memory.write32(kEdram + 4 * i, words[i]);
  const std::vector<uint8_t> rgb = tervalo::read_framebuffer_rgb(runtime, {kEdram, 2, 2, 3, 3});
  EXPECT_EQ((std::vector<uint8_t>{0xA1, 0, 0, 0xA2, 0, 0, 0xB1, 0, 0, 0xB2, 0, 0}), rgb);
}

TEST_F(FramebufferReadersTest, WholeRangeMustBeMapped) {
  // The full screen at the start of EDRAM: (271 x 512 + 480) x 4 bytes.
  EXPECT_EQ(480u * 272 * 4,
            tervalo::read_framebuffer_rgba(runtime, {kEdram, 480, 272, 512, 3}).size());
  // 4 bytes before the end of RAM: only the first pixel is mapped.
  EXPECT_EQ("PSP framebuffer lies outside EDRAM/RAM at 0x09FFFFFC",
            error_text([&] { tervalo::read_framebuffer_rgba(runtime, {0x09FFFFFC, 480, 272, 512, 3}); }));
  // One row of one pixel spans 4 bytes up to 0x0A000000, the end of the 32 MiB of RAM. The stride
  // of 512 must not count after the last row, or this would throw too.
  EXPECT_EQ("", error_text([&] { tervalo::read_framebuffer_rgb(runtime, {0x09FFFFFC, 1, 1, 512, 3}); }));
}

TEST_F(FramebufferReadersTest, BadRecordsThrow) {
  struct Case {
    DisplayFramebuffer fb;
    const char* message;
  };
  // Each record breaks one rule and keeps the rest valid, so the message shows which check fired.
  // A stride of 479 is one short of the width.
  const Case cases[] = {
      {{kEdram, 0, 272, 512, 3}, "PSP framebuffer dimensions must be non-zero"},
      {{kEdram, 480, 0, 512, 3}, "PSP framebuffer dimensions must be non-zero"},
      {{kEdram, 480, 272, 0, 3}, "PSP framebuffer stride is smaller than its width"},
      {{kEdram, 480, 272, 479, 3}, "PSP framebuffer stride is smaller than its width"},
      {{kEdram, 480, 272, 512, 4}, "Unsupported PSP framebuffer pixel format 4"},
      {{0, 480, 272, 512, 3}, "PSP framebuffer lies outside EDRAM/RAM at 0x00000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, error_text([&] { tervalo::read_framebuffer_rgba(runtime, c.fb); }));
  }
  EXPECT_EQ(2u, tervalo::framebuffer_bytes_per_pixel(0));
  EXPECT_EQ(2u, tervalo::framebuffer_bytes_per_pixel(2));
  EXPECT_EQ(4u, tervalo::framebuffer_bytes_per_pixel(3));
}

}  // namespace

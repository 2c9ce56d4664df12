// Replacement image decoding over files written by hand (image_files.h):
// PNG (RGBA, palette, 16-bit grey), TGA (top-down, bottom-up, run-length)
// and DDS (DXT1, DXT5), and every failure a file can provoke.

#include "overrides/image_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/overrides/image_files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using image_files::Bytes;
using kestrin::overrides::ImageKind;
using kestrin::overrides::Texture;

// A 3 x 2 RGBA image with every channel distinct.
const Bytes kPixels = {255, 0,   0,   255, 0,   255, 0,   128, 0,  0,  255, 0,
                       10,  20,  30,  40,  50,  60,  70,  80,  90, 100, 110, 255};

// Writes image files into a temporary directory, decodes them and compares size, pixels or error
// message with what the bytes must give. Tests hand their bytes to file(), which returns the path;
// decode() then fills texture_ and returns the message. Since texture_ persists between calls, the
// two table-driven tests reset it for each case and plant values in it, to see whether a decode
// replaced them or left them alone.
class ImageDecoderTest : public testing::Test {
 protected:
  fs::path file(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_.path() / name;
    image_files::write_file(path, bytes);
    return path;
  }
  // The error of decoding `path`, "" on success (the texture goes to
  // texture_).
  std::string decode(const fs::path& path) {
    // The starting text makes sure success clears the message: the check below ties an empty
    // message to a true result.
    std::string error = "untouched";
    const bool ok = kestrin::overrides::decode_override_image(path, &texture_, &error);
    EXPECT_EQ(ok, error.empty());
    return error;
  }
  test_support::ScopedTempDir dir_;
  Texture texture_;
};

TEST_F(ImageDecoderTest, DecodesEveryKindToRgba) {
  // Each 8-byte block covers 4 x 4 pixels, so in the top row pixels 0 to 3 are red and 4 to 7
  // blue.
  Bytes dxt1;  // 8 x 4: red and blue blocks
  for (uint16_t c : {0xF800, 0x001F}) {
    const Bytes block = image_files::dxt1_block(c);
    dxt1.insert(dxt1.end(), block.begin(), block.end());
  }
  // DXT5: alpha endpoints 255 and 0, every alpha index 1 (the second
  // endpoint, 0), then a green colour block.
  Bytes dxt5 = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
  const Bytes green = image_files::dxt1_block(0x07E0);
  dxt5.insert(dxt5.end(), green.begin(), green.end());
  const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  struct Case {
    const char* name;
    Bytes file;
    uint32_t width, height;
    std::vector<std::pair<uint32_t, uint32_t>> probes;  // (pixel index, RGBA as 0xAABBGGRR)
  };
  // The TGA files store one picture in different row orders, so pixel 3, the start of the second
  // row, catches a missing flip. The single tRNS byte covers palette entry 0, and entry 1 stays
  // opaque. Grey 0x1212 is 0x12 * 257, so dropping the low byte and scaling both give 0x12.
  const Case cases[] = {
      {"rgba.png", image_files::png_rgba(3, 2, kPixels), 3, 2, {{0, 0xFF0000FF}, {1, 0x8000FF00}, {3, 0x281E140A}, {5, 0xFF6E645A}}},
      {"palette.png", image_files::png(3, 1, 3, 8, {0, 1, 2}, palette), 3, 1, {{0, 0xFF0000FF}, {1, 0xFF00FF00}, {2, 0xFFFF0000}}},
      {"palette_alpha.png", image_files::png(2, 1, 3, 8, {0, 1}, palette, {0x40}), 2, 1, {{0, 0x400000FF}, {1, 0xFF00FF00}}},
      {"grey16.png", image_files::png(3, 1, 0, 16, {0x00, 0x00, 0xFF, 0xFF, 0x12, 0x12}), 3, 1, {{0, 0xFF000000}, {1, 0xFFFFFFFF}, {2, 0xFF121212}}},
      {"top.tga", image_files::tga(3, 2, kPixels, true, false), 3, 2, {{0, 0xFF0000FF}, {1, 0x8000FF00}, {3, 0x281E140A}}},
      {"bottom.tga", image_files::tga(3, 2, kPixels, false, false), 3, 2, {{0, 0xFF0000FF}, {3, 0x281E140A}, {5, 0xFF6E645A}}},
      {"runs.tga", image_files::tga(3, 2, kPixels, false, true), 3, 2, {{0, 0xFF0000FF}, {2, 0x00FF0000}, {4, 0x50463C32}}},
      {"blocks.dds", image_files::dds(8, 4, "DXT1", dxt1), 8, 4, {{0, 0xFF0000FF}, {3, 0xFF0000FF}, {4, 0xFFFF0000}, {31, 0xFFFF0000}}},
      {"alpha.dds", image_files::dds(4, 4, "DXT5", dxt5), 4, 4, {{0, 0x0000FF00}, {15, 0x0000FF00}}},
      {"CAPITALS.PNG", image_files::png_rgba(3, 2, kPixels), 3, 2, {{0, 0xFF0000FF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    texture_ = Texture{};
    // Both flags start true so that the checks below show a successful decode resetting them.
    texture_.keep_guest_alpha = true;
    texture_.prompt = true;
    ASSERT_EQ("", decode(file(c.name, c.file)));
    EXPECT_EQ(c.width, texture_.width);
    EXPECT_EQ(c.height, texture_.height);
    ASSERT_EQ(uint64_t{c.width} * c.height * 4, texture_.pixels.size());
    EXPECT_FALSE(texture_.keep_guest_alpha);
    EXPECT_FALSE(texture_.prompt);
    for (const auto& [index, rgba] : c.probes) {
      SCOPED_TRACE(index);
      const uint8_t* p = &texture_.pixels[index * 4];
      EXPECT_EQ(rgba, uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    }
    // The bytes decode the same way.
    Texture from_bytes;
    std::string error;
    ASSERT_TRUE(kestrin::overrides::decode_override_image_bytes(
        c.file, kestrin::overrides::image_kind_of(c.name), &from_bytes, &error))
        << error;
    EXPECT_EQ(texture_.pixels, from_bytes.pixels);
  }
}

TEST_F(ImageDecoderTest, EveryFailureHasItsMessageAndLeavesTheTexture) {
  const Bytes png = image_files::png_rgba(3, 2, kPixels);
  Bytes bad_crc = png;
  // Offset 29 is past the 8-byte signature, 8 bytes of length and type and 13 of data, so the
  // header fields stay intact.
  bad_crc[8 + 8 + 13] ^= 1;  // the IHDR checksum
  Bytes wide(4097 * 4, 7);
  struct Case {
    const char* what;
    std::string name;
    Bytes bytes;  // not written when "name" ends in "missing"
    const char* message;
  };
  // The extension is checked before the file is opened, hence the first message for a path that
  // does not exist. It also picks the format, so PNG bytes fail as .tga. The 65535 x 65535 file
  // carries 4 bytes a row where RGBA needs 262140.
  const Case cases[] = {
      {"no extension, not even a file", "nothing.missing", {}, "Expected .dds, .tga or .png"},
      {"other extension", "image.bmp", png, "Expected .dds, .tga or .png"},
      {"missing", "absent.png.missing", {}, "Cannot open override texture"},
      {"empty", "empty.png", {}, "Texture file exceeds size limit or is empty"},
      {"PNG named .tga", "wrong.tga", png, "Invalid texture data"},
      {"wrong checksum", "crc.png", bad_crc, "Invalid texture data"},
      {"4097 wide", "wide.png", image_files::png_rgba(4097, 1, wide), "Texture dimensions must be between 1 and 4096"},
      {"declares 65535 x 65535", "huge.png", image_files::png(65535, 65535, 6, 8, Bytes(65535 * 4, 0)),
       "Invalid texture data"},
      {"DDS header size 0", "zero.dds", image_files::dds(4, 4, "DXT1", image_files::dxt1_block(0), 0), "Invalid texture data"},
      {"DDS too short", "short.dds", Bytes{'D', 'D', 'S', ' ', 124, 0}, "Invalid texture data"},
      {"TGA header only", "short.tga", Bytes(18, 0), "Invalid texture data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = c.name;
    fs::path path = dir_.path() / name;
    if (name.ends_with(".missing")) {
      // Removing the 8 characters of ".missing" gives the path to decode, which is never created:
      // "absent.png.missing" becomes "absent.png".
      path = dir_.path() / name.substr(0, name.size() - 8);
    } else {
      path = file(name, c.bytes);
    }
    texture_ = Texture{};
    // A failed decode must leave the caller's texture as it was, so this width has to survive.
    texture_.width = 77;
    EXPECT_EQ(c.message, decode(path));
    EXPECT_EQ(77u, texture_.width);
    EXPECT_TRUE(texture_.pixels.empty());
  }
}

TEST_F(ImageDecoderTest, OnlyRegularFilesAreOpened) {
  fs::create_directories(dir_.path() / "folder.png");
  EXPECT_EQ("Cannot open override texture", decode(dir_.path() / "folder.png"));
#ifndef _WIN32  // no FIFOs in a Windows file system
  // A blocking open of a FIFO for reading waits for a writer, and none comes here, so it would
  // hang the test.
  ASSERT_EQ(0, mkfifo((dir_.path() / "pipe.png").c_str(), 0600));
  EXPECT_EQ("Cannot open override texture", decode(dir_.path() / "pipe.png"));
#endif
  std::error_code links;
  // A link to itself cannot be resolved. It comes last because GTEST_SKIP leaves the test, with
  // folder and pipe already checked.
  fs::create_symlink(dir_.path() / "loop.png", dir_.path() / "loop.png", links);
  if (links) GTEST_SKIP() << "this system makes no symbolic links: " << links.message();
  EXPECT_EQ("Cannot open override texture", decode(dir_.path() / "loop.png"));
}

TEST_F(ImageDecoderTest, TheSizeLimitIs128MiB) {
  const fs::path at_limit = file("limit.png", {});
  // 128 * 1024 * 1024 is 134217728, a size still accepted; the zero bytes then fail for want of a
  // PNG signature. One byte more is refused for its size.
  fs::resize_file(at_limit, 134217728);  // sparse: read whole, then rejected as data
  EXPECT_EQ("Invalid texture data", decode(at_limit));
  const fs::path above = file("above.png", {});
  fs::resize_file(above, 134217729);
  EXPECT_EQ("Texture file exceeds size limit or is empty", decode(above));
}

TEST_F(ImageDecoderTest, TheLargestImageDecodes) {
  // These are 64 MiB of pixels; the uncompressed PNG is slightly larger, still below the 128 MiB
  // file limit.
  const Bytes pixels(uint64_t{4096} * 4096 * 4, 0x5A);
  ASSERT_EQ("", decode(file("largest.png", image_files::png_rgba(4096, 4096, pixels))));
  EXPECT_EQ(4096u, texture_.width);
  EXPECT_EQ(pixels, texture_.pixels);
}

TEST_F(ImageDecoderTest, FilesCutAtEveryChunkBoundaryFailCleanly) {
  // Dimension and open errors are left out, so a cut file reporting either fails the test.
  const std::set<std::string> messages = {"Invalid texture data", "Texture decoding failed",
                                          "Texture file exceeds size limit or is empty"};
  const Bytes png = image_files::png_rgba(3, 2, kPixels);
  // For this image the list is 8, 33, 82 and the end, 94.
  std::vector<size_t> cuts = image_files::png_chunk_starts(png);
  cuts.pop_back();  // the whole file decodes
  // Without its IEND chunk the image is complete and decodes.
  ASSERT_EQ("", decode(file("cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(cuts.back())))));
  cuts.pop_back();
  // The cuts are now 0, 4, 8, 8 and 33: nothing, half the signature, the signature alone (twice)
  // and the header without pixels.
  cuts.insert(cuts.begin(), {0, 4, 8});
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string error = decode(file("cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(cut))));
    EXPECT_TRUE(messages.contains(error)) << cut << ": " << error;
  }
  const Bytes tga = image_files::tga(3, 2, kPixels, false, true);
  const Bytes dds = image_files::dds(8, 4, "DXT1", Bytes(16, 0x55));
  for (const auto& [name, whole] : {std::pair{"cut.tga", tga}, std::pair{"cut.dds", dds}}) {
    // 18 bytes are a whole TGA header without pixels. Neighbouring pixels differ, so each run
    // packet holds one pixel in 5 bytes and the TGA has 18 + 6 * 5 = 48 bytes; the DDS has 128 +
    // 16 = 144.
    for (size_t cut : {size_t{1}, size_t{17}, size_t{18}, whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(cut));
      // A run-length TGA one byte short still decodes: accepted too.
      const std::string error = decode(file(name, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))));
      EXPECT_TRUE(error.empty() || messages.contains(error)) << cut << ": " << error;
    }
  }
}

}  // namespace

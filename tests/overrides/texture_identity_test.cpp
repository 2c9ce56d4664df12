// The three texture identities against SHA-256 digests computed by the
// runtime's own implementation (runtime/sha256.h) over the documented input.

#include "overrides/texture_identity.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "runtime/sha256.h"
#include "tests/support/test_support.h"

namespace {

using kestrin::overrides::GuestTextureInfo;
using kestrin::overrides::texture_identity_indexed;
using kestrin::overrides::texture_identity_rgb;
using kestrin::overrides::texture_identity_v1;
using Bytes = std::vector<uint8_t>;

// Checks the three identities by assembling the hashed bytes by hand and comparing the prefixed
// SHA-256 digest with what each function returns. The input starts with the width and height as
// little-endian 32-bit numbers; tex-v1 adds all pixel bytes, tex-rgb leaves out each fourth byte,
// and tex-idx adds further header words and the raw texels. Other tests compare identities with
// each other to show which inputs count and which do not, or pass sizes that must be refused. The
// tests share no state, so their order does not matter.
std::string digest(const std::string& prefix, const Bytes& input) { return prefix + tervalo::sha256_hex(input); }

TEST(TextureIdentity, OnePixelMatchesTheKnownVectors) {
  const Bytes pixel = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ("tex-v1-6c19dea60b5f7dca009c1a7783f1cfcc845cc46acde1ee8cd99507ae75c1d88b",
            texture_identity_v1(1, 1, pixel));
  const std::string rgb = texture_identity_rgb(1, 1, pixel);
  // Eleven bytes are hashed: width 1, height 1 and three colour bytes. The alpha 0x44 is left out.
  EXPECT_EQ(digest("tex-rgb-", {1, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x22, 0x33}), rgb);
  // The prefix has 8 characters, so these are the first 8 digits, and offset 68 of 72 gives the
  // last 4. Both literals hold even if digest and the identity code went wrong together.
  EXPECT_EQ("tex-rgb-e73e7e7c", rgb.substr(0, 16));
  EXPECT_EQ("ac9f", rgb.substr(68));
}

TEST(TextureIdentity, HashesTheSizeThenThePixels) {
  Bytes pixels(3 * 2 * 4);
  // 37 is odd, so all 24 bytes differ modulo 256 and a swapped or dropped byte changes the digest.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 1);
  Bytes input = {3, 0, 0, 0, 2, 0, 0, 0};
  input.insert(input.end(), pixels.begin(), pixels.end());
  EXPECT_EQ(digest("tex-v1-", input), texture_identity_v1(3, 2, pixels));
  // The same 24 bytes with the sides exchanged: the size is part of the input, so the identities
  // differ.
  EXPECT_NE(texture_identity_v1(3, 2, pixels), texture_identity_v1(2, 3, pixels));
  Bytes rgb_input = {3, 0, 0, 0, 2, 0, 0, 0};
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Bytes 3, 7, 11 and so on are alpha. Of the 24 bytes 18 remain, which makes 26 with the size.
    if (i % 4 != 3) rgb_input.push_back(pixels[i]);
  }
  EXPECT_EQ(digest("tex-rgb-", rgb_input), texture_identity_rgb(3, 2, pixels));
}

TEST(TextureIdentity, RgbSpansManyChunks) {
  // More pixels than one conversion chunk holds, with a tail.
  Bytes pixels(uint64_t{100} * 70 * 4);
  // i * 7 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes, so a
  // chunk that is repeated or out of order would show.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  Bytes input = {100, 0, 0, 0, 70, 0, 0, 0};
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 4 != 3) input.push_back(pixels[i]);
  }
  EXPECT_EQ(digest("tex-rgb-", input), texture_identity_rgb(100, 70, pixels));
}

TEST(TextureIdentity, RefusesBadDimensions) {
  struct Case {
    uint32_t width;
    uint32_t height;
    size_t bytes;
  };
  // Each row breaks one rule. The zero and 4097 rows have the byte count that fits their size, and
  // 16 x 16 needs 1,024 bytes, so 1,023 and 1,025 miss by one on either side.
  const Case cases[] = {{0, 16, 0},           {16, 0, 0},          {4097, 1, 4097 * 4},
                        {1, 4097, 4097 * 4},  {16, 16, 1023},      {16, 16, 1025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.bytes));
    const Bytes pixels(c.bytes);
    EXPECT_EQ("Invalid texture identity dimensions",
              test_support::error_text([&] { texture_identity_v1(c.width, c.height, pixels); }));
  }
  // The limit itself is accepted: 4096 x 4096 takes 67,108,864 bytes, and the result has 7 prefix
  // characters and 64 digits.
  const Bytes largest(uint64_t{4096} * 4096 * 4);
  EXPECT_EQ(71u, texture_identity_v1(4096, 4096, largest).size());
}

TEST(TextureIdentity, AlphaOnlyChangesTheFullIdentity) {
  const Bytes a = {10, 20, 30, 255, 40, 50, 60, 255};
  // Differs from a in bytes 3 and 7 alone, the two alpha values.
  const Bytes b = {10, 20, 30, 0, 40, 50, 60, 128};
  EXPECT_NE(texture_identity_v1(2, 1, a), texture_identity_v1(2, 1, b));
  EXPECT_EQ(texture_identity_rgb(2, 1, a), texture_identity_rgb(2, 1, b));
}

TEST(TextureIdentity, IndexedHashesHeaderAndRawBytesOnly) {
  const Bytes raw = {0, 1, 2, 3, 3, 2, 1, 0};
  GuestTextureInfo clut8;
  clut8.format = 5;
  clut8.address = 0x08900000;
  clut8.clut_address = 0x08910000;
  clut8.buffer_width = 4;
  // raw_texels is a bare pointer that the copies of clut8 below share, so raw must outlive them
  // all.
  clut8.raw_texels = raw.data();
  clut8.raw_texel_bytes = raw.size();
  // Four 32-bit words come before the texels: width 4, height 2, format 5 and a zero.
  Bytes input = {4, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  input.insert(input.end(), raw.begin(), raw.end());
  const std::string id = texture_identity_indexed(4, 2, clut8);
  EXPECT_EQ(digest("tex-idx-", input), id);

  // Another palette and another place: the same identity.
  GuestTextureInfo moved = clut8;
  moved.clut_address = 0x08920000;
  moved.address = 0x08930000;
  // The address, the palette address and the level can all change without changing the identity,
  // because none of them is hashed.
  moved.level = 1;
  EXPECT_EQ(id, texture_identity_indexed(4, 2, moved));
  // The palette variants differ in tex-v1.
  const Bytes red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  EXPECT_NE(texture_identity_v1(1, 1, red), texture_identity_v1(1, 1, blue));

  GuestTextureInfo swizzled = clut8;
  swizzled.swizzled = true;
  GuestTextureInfo clut4 = clut8;
  // The raw bytes stay as they were, so the format alone makes the difference here.
  clut4.format = 4;
  EXPECT_NE(id, texture_identity_indexed(4, 2, swizzled));
  EXPECT_NE(id, texture_identity_indexed(4, 2, clut4));
}

TEST(TextureIdentity, DigitsAreLowerCase) {
  // 8 x 8 pixels take 256 bytes, so each byte value occurs exactly once.
  Bytes pixels(64 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  for (const std::string& id : {texture_identity_v1(8, 8, pixels), texture_identity_rgb(8, 8, pixels)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::string::npos, id.find_first_of("ABCDEF"));
    // The set joins the letters of both prefixes to the hex digits. It tests which characters
    // occur, not where they stand.
    EXPECT_EQ(std::string::npos, id.find_first_not_of("tex-v1rgb0123456789abcdef"));
  }
}

}  // namespace

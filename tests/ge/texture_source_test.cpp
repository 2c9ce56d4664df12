// A level's replacement slot as the draw path fills it: only while texture
// overrides are active, never for a level above 4096 texels a side, through
// the source cache instance of the active input when the level's bytes are
// mapped and past it when they are not; and the byte spans the cache keeps.

#include "ge/texture_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "overrides/override_links.h"
#include "overrides/texture_identity.h"
#include "overrides/texture_override_state.h"
#include "overrides/texture_source_cache.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"
#include "tests/overrides/image_files.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

constexpr uint32_t kTex = 0x08900000;

// Builds a small level by hand, without registers, and lets resolve_texture_source fill its
// replacement slot from a PNG named after the level's identity. The cache counters and the
// returned pointer then tell which path the lookup took. Override state, caches, links and the
// host case cache are process-wide, so the fixture resets them around each test; the span tests
// further down need none of this.
class TextureSourceTest : public ::testing::Test {
 protected:
  TextureSourceTest() : rt_(std::make_unique<Runtime>(0x2000000)) {
    reset();
    // A 2 x 2 8888 level at kTex; its replacement is a 4 x 4 PNG.
    const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
    for (uint32_t i = 0; i < 4; ++i) rt_->memory.write32(kTex + 4 * i, texels[i]);
    level_.address = kTex;
    // Points straight into guest memory, so it is valid only as long as rt_ lives.
    level_.texels = rt_->memory.host_pointer_read(kTex, 16);
    level_.texel_bytes = 16;
    level_.width = 2;
    level_.height = 2;
    level_.buffer_width = 2;
    level_.format = 3;
    // Format 3 texels already lie in memory as R, G, B, A bytes, so the raw 16 bytes give the same
    // identity as a decoded image. The 4 x 4 size of the PNG differs from the level's 2 x 2 and so
    // marks the replacement.
    const image_files::Bytes pixels(level_.texels, level_.texels + 16);
    image_files::write_file(dir_.path() / "textures" / (kestrin::overrides::texture_identity_v1(2, 2, pixels) + ".png"),
                            image_files::png_rgba(4, 4, image_files::Bytes(64, 0x40)));
  }
  ~TextureSourceTest() override { reset(); }
  static void reset() {
    kestrin::overrides::reset_texture_override_state();
    kestrin::overrides::reset_texture_source_caches();
    kestrin::overrides::override_links() = {};
    reset_host_case_cache();
  }
  // Resolves the level with the replacement folder of the fixture.
  void resolve(GeTextureLevel& level) {
    testing::internal::CaptureStderr();
    resolve_texture_source(*rt_, level);
    testing::internal::GetCapturedStderr();
  }
  static kestrin::overrides::TextureSourceCache& cache(bool mouse) {
    return kestrin::overrides::texture_source_cache(mouse);
  }

  test_support::ScopedTempDir dir_;
  std::unique_ptr<Runtime> rt_;
  GeTextureLevel level_;
};

TEST_F(TextureSourceTest, FillsTheSlotOnlyWhileOverridesAreActive) {
  // Inactive: the slot is not touched.
  const auto held = std::make_shared<const kestrin::overrides::Texture>();
  {
    const test_support::ScopedEnv root("KESTRIN_OVERRIDE_ROOT", std::nullopt);
    const test_support::ScopedEnv dump("KESTRIN_DUMP_TEXTURES", std::nullopt);
    // Only the pointer of this empty texture matters: a resolve that cleared or refilled the slot
    // would be noticed.
    level_.replacement = held;
    resolve_texture_source(*rt_, level_);
    EXPECT_EQ(held, level_.replacement);
  }
  // Drops the state left by the run without the variables, so the next resolve starts afresh with
  // the root set.
  reset();
  const test_support::ScopedEnv root("KESTRIN_OVERRIDE_ROOT", dir_.path().string());
  testing::internal::CaptureStderr();
  resolve_texture_source(*rt_, level_);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, level_.replacement);
  EXPECT_EQ(4u, level_.replacement->width);

  // A level above 4096 a side keeps whatever its slot held.
  GeTextureLevel wide = level_;
  wide.width = 8192;
  wide.replacement = held;
  resolve_texture_source(*rt_, wide);
  EXPECT_EQ(held, wide.replacement);
}

TEST_F(TextureSourceTest, MappedLevelsAnswerFromTheInstanceOfTheActiveInput) {
  const test_support::ScopedEnv root("KESTRIN_OVERRIDE_ROOT", dir_.path().string());
  resolve(level_);
  const auto replacement = level_.replacement;
  ASSERT_NE(nullptr, replacement);
  // With the slot emptied, the same pointer can only come back from the second resolve, and the
  // counters show it as a hit.
  level_.replacement = nullptr;
  resolve(level_);
  EXPECT_EQ(replacement, level_.replacement);
  EXPECT_EQ(1u, cache(false).hits);
  EXPECT_EQ(1u, cache(false).misses);
  ASSERT_EQ(1u, cache(false).entries.size());
  EXPECT_EQ(16u, cache(false).source_bytes);

  // Keyboard and mouse: the other instance, missing at first.
  kestrin::overrides::override_links().modern_controls_mouse_active = [] { return true; };
  resolve(level_);
  EXPECT_EQ(replacement, level_.replacement);
  EXPECT_EQ(0u, cache(true).hits);
  EXPECT_EQ(1u, cache(true).misses);
  EXPECT_EQ(1u, cache(false).hits);
}

TEST_F(TextureSourceTest, LevelsWhoseBytesAreNotMappedPassTheCache) {
  const test_support::ScopedEnv root("KESTRIN_OVERRIDE_ROOT", dir_.path().string());
  struct Case {
    const char* what;
    uint32_t address, clut_address;
    int32_t format;
  };
  // The CLUT8 case reads the 8888 texels as indices into an unmapped CLUT.
  const Case cases[] = {
      {"texels below RAM", 0x00001000, 0, 3},
      {"an unmapped CLUT", kTex, 0x0A000000, 5},
      {"format 11", kTex, 0, 11},
  };
  // Each case spoils one span: a null texel pointer, a CLUT that starts at 0x0A000000, just where
  // RAM ends, and a format whose texel length is 0 although its address is mapped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeTextureLevel level = level_;
    level.address = c.address;
    level.texels = c.address == kTex ? level_.texels : nullptr;
    level.clut_address = c.clut_address;
    level.format = c.format;
    level.clut_max_index = 255;
    level.clut_entry_size = 4;
    // A second bind would turn an entry stored by the first into a hit.
    for (int bind = 0; bind < 2; ++bind) resolve(level);
    EXPECT_EQ(0u, cache(false).hits + cache(false).misses);
    EXPECT_TRUE(cache(false).entries.empty());
  }
}

TEST(TextureSourceSpan, CoversTheBytesUpToTheLastTexelTheLevelReads) {
  struct Case {
    int32_t format;
    uint32_t width, height, buffer_width;
    bool swizzled;
    uint32_t bytes;
  };
  // A linear span is the last row times the row bytes, plus the last texel's offset and size, so
  // padding behind that texel is left out: format 0 at 8 x 4 with pitch 16 ends at 3 * 32 + 14 + 2
  // = 112, not 128. Swizzled blocks are 16 bytes by 8 rows: format 3 at 8 x 16 is two blocks wide,
  // its last texel lies in block 2 * 1 + 1 = 3, row 7, and (3 * 8 + 7) * 16 + 12 + 4 = 512.
  const Case cases[] = {
      {4, 8, 8, 16, false, 60},    // 7 x 8 + 3 + 1
      {4, 8, 8, 16, true, 116},    // ((1 x 0 + 0) x 8 + 7) x 16 + 3 + 1
      {8, 16, 16, 16, false, 128},  // last block 4 x 3 + 3
      {9, 16, 16, 16, false, 256},
      {10, 16, 16, 16, false, 256},
      {10, 16, 16, 16, true, 256},  // swizzling is ignored for blocks
      {8, 1, 1, 1, false, 8},
      {0, 8, 4, 16, false, 3 * 32 + 14 + 2},
      {1, 8, 4, 8, true, ((1 * 0 + 0) * 8 + 3) * 16 + 14 + 2},
      {2, 1, 1, 1, false, 2},
      {3, 64, 64, 64, false, 64 * 64 * 4},
      {3, 8, 16, 8, true, ((2 * 1 + 1) * 8 + 7) * 16 + 12 + 4},
      {5, 32, 32, 32, false, 32 * 32},
      {6, 4, 2, 8, false, 16 + 6 + 2},
      {7, 4, 2, 8, false, 32 + 12 + 4},
      {11, 8, 8, 8, false, 0},
      {15, 8, 8, 8, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height << " buffer "
                                    << c.buffer_width << (c.swizzled ? " swizzled" : ""));
    GeTextureLevel level;
    level.format = c.format;
    level.width = c.width;
    level.height = c.height;
    level.buffer_width = c.buffer_width;
    level.swizzled = c.swizzled ? 1 : 0;
    EXPECT_EQ(c.bytes, texture_source_length(level));
  }
}

TEST(TextureSourceSpan, OnlyClutFormatsHaveAClutSpan) {
  GeTextureLevel level;
  level.clut_max_index = 255;
  level.clut_entry_size = 4;
  for (int32_t format = 0; format <= 15; ++format) {
    level.format = format;
    // (255 + 1) * 4 = 1024 covers the whole table, so format 4 gets as much as format 5 though its
    // indices have only 4 bits.
    EXPECT_EQ(format >= 4 && format <= 7 ? 1024u : 0u, texture_clut_length(level)) << format;
  }
  level.format = 4;
  // Twice the entries at half the size: (511 + 1) * 2 is again 1024.
  level.clut_max_index = 511;
  level.clut_entry_size = 2;
  EXPECT_EQ(1024u, texture_clut_length(level));
}

}  // namespace
}  // namespace tervalo

// A level's replacement slot as the draw path fills it: only while texture
// overrides are active, and never for a level above 4096 texels a side.

#include "ge/texture_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "overrides/texture_identity.h"
#include "overrides/texture_override_state.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"
#include "tests/overrides/image_files.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

constexpr uint32_t kTex = 0x08900000;

class TextureSourceTest : public ::testing::Test {
 protected:
  TextureSourceTest() : rt_(std::make_unique<Runtime>(0x2000000)) {
    reset();
    // A 2 x 2 8888 level at kTex; its replacement is a 4 x 4 PNG.
    const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
    for (uint32_t i = 0; i < 4; ++i) rt_->memory.write32(kTex + 4 * i, texels[i]);
    level_.address = kTex;
    level_.texels = rt_->memory.host_pointer_read(kTex, 16);
    level_.texel_bytes = 16;
    level_.width = 2;
    level_.height = 2;
    level_.buffer_width = 2;
    level_.format = 3;
    const image_files::Bytes pixels(level_.texels, level_.texels + 16);
    image_files::write_file(dir_.path() / "textures" / (kestrin::overrides::texture_identity_v1(2, 2, pixels) + ".png"),
                            image_files::png_rgba(4, 4, image_files::Bytes(64, 0x40)));
  }
  ~TextureSourceTest() override { reset(); }
  static void reset() {
    kestrin::overrides::reset_texture_override_state();
    reset_host_case_cache();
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
    level_.replacement = held;
    resolve_texture_source(*rt_, level_);
    EXPECT_EQ(held, level_.replacement);
  }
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

}  // namespace
}  // namespace tervalo

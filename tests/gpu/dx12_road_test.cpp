// The GE's hardware-transform road into the Direct3D 12 renderer's recording
// half: draws through draw_primitive with the Direct3D 12 side of the
// facade installed, on the layer's recording double. Runs in its own
// executable with TERVALO_GE_GPU_HW_TRANSFORM=1 and
// TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER=1 (the GPU owns the target; both read
// once).

#include <gtest/gtest.h>

#include <bit>

#include "ge/lighting.h"
#include "gpu/dx12/dx12_backend.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"
#include "tests/ge/gpu_draw_fixture.h"
#include "tests/gpu/dx12_recording_api.h"

namespace tervalo {
namespace {

constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kIndices = 0x08910000;
constexpr uint32_t kPacked = 0x0115;
constexpr uint32_t kNormalFloat = (3u << 5) | (3u << 7);  // normal, position

class Dx12RoadTest : public test_support::GpuDrawFixture {
 protected:
  Dx12RoadTest() : GpuDrawFixture(kPacked) {
    registers_[0x9C] = 0;  // the target at 0x04000000
    registers_[0x50] = 1;
    dx12_install_api(&api_);
    host_settings() = HostSettings{};
    host_settings().Rendering.Backend = RenderBackend::DirectX12;
    host_settings().Rendering.DX12GEColor = true;
    started_ = dx12_initialize(&start_error_) && dx12_state().native_initialised;
    gpu_install_backend(&dx12_);
  }
  ~Dx12RoadTest() override {
    set_per_pixel_lighting(false);
    gpu_install_backend(nullptr);
    dx12_shutdown();
    dx12_install_api(nullptr);
    host_settings() = HostSettings{};
  }
  bool draw(uint32_t primitive, uint32_t count) {
    return draw_at(kVertices, kIndices, primitive, count);
  }

  test_support::RecordingDx12Api api_;
  Dx12Backend dx12_;
  bool started_ = false;
  std::string start_error_;
};

TEST_F(Dx12RoadTest, PackedDrawsArrivePackedAndMerge) {
  ASSERT_TRUE(started_) << start_error_;
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t a = kVertices + 10 * k;
    rt_->memory.write16(a + 2, 0xFFFF);
    rt_->memory.write16(a + 4, static_cast<uint16_t>(k * 100));
  }
  ASSERT_TRUE(draw(3, 6)) << error_;
  ASSERT_TRUE(draw(3, 6)) << error_;
  const Dx12GeState& s = dx12_state();
  ASSERT_FALSE(s.batches.empty());
  const Dx12Batch& batch = s.batches.back();
  EXPECT_TRUE(batch.packed);
  EXPECT_TRUE(batch.hardware);
  EXPECT_EQ(0u, s.packed_bytes.size() % 10);
  EXPECT_GE(s.packed_bytes.size(), 60u);
  EXPECT_EQ(2u, s.status.native_draws);
  EXPECT_EQ(2u, batch.draw_count);  // the second draw merged into the first
}

TEST_F(Dx12RoadTest, AClut8TextureMovesToAGpuPaletteOnItsFourthPaletteChange) {
  ASSERT_TRUE(started_) << start_error_;
  constexpr uint32_t kTexture = 0x08920000;
  constexpr uint32_t kClut = 0x08930000;
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t a = kVertices + 10 * k;
    rt_->memory.write8(a, static_cast<uint8_t>(k));
    rt_->memory.write16(a + 2, 0xFFFF);
    rt_->memory.write16(a + 4, static_cast<uint16_t>(k * 100));
  }
  registers_[0x1E] = 1;  // textured, CLUT8 4 x 4
  registers_[0xC3] = 5;
  registers_[0xA0] = kTexture & 0xFFFFF0;
  registers_[0xA8] = ((kTexture >> 24) << 16) | 4;
  registers_[0xB8] = (2u << 8) | 2u;
  registers_[0xB0] = kClut & 0xFFFFF0;
  registers_[0xB1] = (kClut >> 24) << 16;
  registers_[0xC5] = 1 | (255u << 8);
  for (uint32_t i = 0; i < 16; ++i) rt_->memory.write8(kTexture + i, static_cast<uint8_t>(i));
  std::vector<bool> gpu_palette;
  for (uint32_t d = 0; d < 5; ++d) {
    rt_->memory.write16(kClut, static_cast<uint16_t>(0x100 + d));  // five palettes
    ASSERT_TRUE(draw(3, 6)) << error_;
    gpu_palette.push_back(dx12_state().batches.back().state.gpu_palette != 0);
  }
  EXPECT_EQ((std::vector<bool>{false, false, false, false, true}), gpu_palette);
  const Dx12Batch& last = dx12_state().batches.back();
  EXPECT_TRUE(last.packed);
  const uint32_t block = last.state.palette_control & 0xFFFF;
  ASSERT_NE(0u, block);
  EXPECT_LE(uint64_t{block} * 512, dx12_state().light_blocks.size());
  EXPECT_EQ(last.state.palette_control, build_pixel_state(last, true).palette_control);
}

TEST_F(Dx12RoadTest, LitDrawsCarryTheirLightBlockWithPerPixelLighting) {
  ASSERT_TRUE(started_) << start_error_;
  set_per_pixel_lighting(true);
  registers_[0x12] = kNormalFloat;
  registers_[0x17] = 1;         // lighting on
  registers_[0x18] = 1;         // light 0 on
  registers_[0x90] = 0xFFFFFF;  // its diffuse colour
  registers_[0x56] = 0xFFFFFF;  // material diffuse
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t a = kVertices + 24 * k;
    rt_->memory.write32(a + 8, std::bit_cast<uint32_t>(1.0f));
    rt_->memory.write32(a + 12, std::bit_cast<uint32_t>(static_cast<float>(k)));
  }
  ASSERT_TRUE(draw_at(kVertices, kIndices, 3, 3, 0, 9)) << error_;
  const Dx12GeState& s = dx12_state();
  ASSERT_FALSE(s.batches.empty());
  EXPECT_FALSE(s.batches.back().packed);
  EXPECT_EQ(1u, s.batches.back().native.lighting_slot);
  EXPECT_EQ(512u, s.light_blocks.size());
}

}  // namespace
}  // namespace tervalo

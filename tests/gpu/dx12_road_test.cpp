// The GE's hardware-transform road into the Direct3D 12 renderer's recording
// half: display lists built here run through the GE's interpreter and
// draw_primitive with the Direct3D 12 side of the facade installed. Each
// draw's batch is read as it is recorded, before any replay. Two backends
// under the same tests: the layer's recording double (OnTheDouble, every
// build) and, in the Windows build, the real device (OnTheDevice: vkd3d
// under wine, brought up with the smoke programs). Runs in its own
// executable with TERVALO_GE_GPU_HW_TRANSFORM=1 and
// TERVALO_GE_GPU_SKIP_SOFTWARE_RASTER=1 (the GPU owns the target; both read
// once).

#include <gtest/gtest.h>

#include <bit>
#include <ostream>
#include <vector>

#include "ge/draw_command.h"
#include "ge/draw_state.h"
#include "ge/lighting.h"
#include "gpu/dx12/dx12_backend.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"
#include "tests/ge/ge_fixture.h"
#include "tests/gpu/dx12_recording_api.h"
#include "tests/gpu/dx12_smoke_shaders.h"

namespace tervalo {
namespace {

constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kPacked = 0x0115;
constexpr uint32_t kNormalFloat = (3u << 5) | (3u << 7);  // normal, position

enum class Layer { kDouble, kDevice };
void PrintTo(Layer layer, std::ostream* out) {
  *out << (layer == Layer::kDouble ? "the recording double" : "the device");
}

class Dx12RoadTest : public ge_test::GeTest, public testing::WithParamInterface<Layer> {
 protected:
  Dx12RoadTest() {
    if (GetParam() == Layer::kDouble) {
      dx12_install_api(&api_);
    } else {
      dx12_set_shader_sources(&test_support::kSmoke);
    }
    host_settings() = HostSettings{};
    host_settings().Rendering.Backend = RenderBackend::DirectX12;
    host_settings().Rendering.DX12GEColor = true;
    started_ = dx12_initialize(&start_error_) && dx12_state().native_initialised;
    gpu_install_backend(&dx12_);
    reset_draw_state_cache();
    // The GE's own draw, with each draw's batch kept as it is recorded.
    ge_draw_hooks().draw = [this](Runtime& rt, const GeRegisters& registers,
                                  const GeMatrixState& matrices, uint32_t vertex_address,
                                  uint32_t index_address, uint32_t argument, GeDrawStats& stats,
                                  std::string& error, uint32_t prim_words, uint64_t render_state,
                                  uint64_t transform, uint64_t lighting, bool trace,
                                  uint32_t pc) {
      const bool drawn = draw_primitive(rt, registers, matrices, vertex_address, index_address,
                                        argument, stats, error, prim_words, render_state,
                                        transform, lighting, trace, pc);
      if (!dx12_state().batches.empty()) recorded_.push_back(dx12_state().batches.back());
      return drawn;
    };
  }
  ~Dx12RoadTest() override {
    set_per_pixel_lighting(false);
    gpu_install_backend(nullptr);
    dx12_shutdown();
    dx12_set_shader_sources(nullptr);
    dx12_install_api(nullptr);
    host_settings() = HostSettings{};
  }

  // The list's start: an 8888 target 512 wide at 0x04000000, the whole
  // screen as scissor, Gouraud shading and `vertex_type`.
  void begin_list(uint32_t vertex_type) {
    ge_frame_buffer(b(), 0, 512, 3);
    ge_scissor(b(), 0, 0, 479, 271);
    ge_cmd(b(), 0x50, 1);
    ge_vtype(b(), vertex_type);
  }
  // Six 0x0115 vertices (u8 texture coordinates, 4444 colour, s16
  // position) at kVertices.
  void write_packed_vertices() {
    for (uint32_t k = 0; k < 6; ++k) {
      const uint32_t a = kVertices + 10 * k;
      runtime().memory.write8(a, static_cast<uint8_t>(k));
      runtime().memory.write16(a + 2, 0xFFFF);
      runtime().memory.write16(a + 4, static_cast<uint16_t>(k * 100));
    }
  }
  // Finishes the list and runs it.
  void run_list() {
    ge_finish(b(), 0);
    GeList made = list();
    ASSERT_TRUE(run(made)) << runtime().stop_reason();
  }

  test_support::RecordingDx12Api api_;
  Dx12Backend dx12_;
  bool started_ = false;
  std::string start_error_;
  std::vector<Dx12Batch> recorded_;  // the last batch after each draw
};

TEST_P(Dx12RoadTest, PackedDrawsArrivePackedAndMerge) {
  ASSERT_TRUE(started_) << start_error_;
  write_packed_vertices();
  begin_list(kPacked);
  for (int d = 0; d < 2; ++d) {
    ge_vaddr(b(), kVertices);  // both draws read the same six vertices
    ge_prim(b(), GE_PRIM_TRIANGLES, 6);
  }
  run_list();
  ASSERT_EQ(2u, recorded_.size());
  const Dx12GeState& s = dx12_state();
  const Dx12Batch& batch = recorded_.back();
  EXPECT_TRUE(batch.packed);
  EXPECT_TRUE(batch.hardware);
  EXPECT_EQ(0u, s.packed_bytes.size() % 10);
  EXPECT_GE(s.packed_bytes.size(), 60u);
  EXPECT_EQ(2u, s.status.native_draws);
  EXPECT_EQ(2u, batch.draw_count);  // the second draw merged into the first
  EXPECT_EQ(1u, s.batches.size());
}

TEST_P(Dx12RoadTest, AClut8TextureMovesToAGpuPaletteOnItsFourthPaletteChange) {
  ASSERT_TRUE(started_) << start_error_;
  constexpr uint32_t kTexture = 0x08920000;
  constexpr uint32_t kClut = 0x08930000;
  write_packed_vertices();
  for (uint32_t i = 0; i < 16; ++i) {
    runtime().memory.write8(kTexture + i, static_cast<uint8_t>(i));
  }
  // Five lists, one draw each, with the palette at kClut rewritten before
  // each (its first entry; 256 5551 entries).
  for (uint32_t d = 0; d < 5; ++d) {
    runtime().memory.write16(kClut, static_cast<uint16_t>(0x100 + d));
    at(kList);
    begin_list(kPacked);
    ge_texture(b(), kTexture, 4, 2, 2, 5);  // CLUT8 4 x 4
    ge_clut(b(), kClut, 1 | (255u << 8), 16);
    ge_vaddr(b(), kVertices);
    ge_prim(b(), GE_PRIM_TRIANGLES, 6);
    run_list();
  }
  ASSERT_EQ(5u, recorded_.size());
  std::vector<bool> gpu_palette;
  for (const Dx12Batch& batch : recorded_) gpu_palette.push_back(batch.state.gpu_palette != 0);
  EXPECT_EQ((std::vector<bool>{false, false, false, false, true}), gpu_palette);
  const Dx12Batch& last = recorded_.back();
  EXPECT_TRUE(last.packed);
  const uint32_t block = last.state.palette_control & 0xFFFF;
  ASSERT_NE(0u, block);
  EXPECT_LE(uint64_t{block} * 512, dx12_state().light_blocks.size());
  EXPECT_EQ(last.state.palette_control, build_pixel_state(last, true).palette_control);
}

TEST_P(Dx12RoadTest, LitDrawsCarryTheirLightBlockWithPerPixelLighting) {
  ASSERT_TRUE(started_) << start_error_;
  set_per_pixel_lighting(true);
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t a = kVertices + 24 * k;
    runtime().memory.write32(a + 8, std::bit_cast<uint32_t>(1.0f));
    runtime().memory.write32(a + 12, std::bit_cast<uint32_t>(static_cast<float>(k)));
  }
  begin_list(kNormalFloat);
  ge_cmd(b(), 0x17, 1);         // lighting on
  ge_cmd(b(), 0x18, 1);         // light 0 on
  ge_cmd(b(), 0x90, 0xFFFFFF);  // its diffuse colour
  ge_cmd(b(), 0x56, 0xFFFFFF);  // material diffuse
  ge_vaddr(b(), kVertices);
  ge_prim(b(), GE_PRIM_TRIANGLES, 3);
  run_list();
  ASSERT_EQ(1u, recorded_.size());
  EXPECT_FALSE(recorded_.back().packed);
  EXPECT_EQ(1u, recorded_.back().native.lighting_slot);
  EXPECT_EQ(512u, dx12_state().light_blocks.size());
}

INSTANTIATE_TEST_SUITE_P(OnTheDouble, Dx12RoadTest, testing::Values(Layer::kDouble));
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(OnTheDevice, Dx12RoadTest, testing::Values(Layer::kDevice));
#endif

}  // namespace
}  // namespace tervalo

// The Direct3D 12 renderer for real, in the Windows build: under wine, on
// vkd3d and Mesa's software Vulkan driver. One process brings one device up
// (with smoke programs inside wine's HLSL subset) and every test uses it, in
// order; the ctest entry fails on any "vkd3d:err:" line. With --frame-rate
// the program measures the frame instead (see frame_rate).
//
// What samples through descriptor tables cannot run here: those tests first
// check that a 1x1 texture can be sampled through a table and skip with
// kNoTables otherwise.

#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "bench/raster_scene_gpu.h"
#include "gpu/backend_start.h"
#include "gpu/dx12/dx12_bloom.h"
#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_shadows.h"
#include "gpu/dx12/dx12_state.h"
#include "gpu/dx12/dx12_textures.h"
#include "gpu/gpu_backend.h"
#include "settings/host_settings.h"
#include "tests/gpu/dx12_smoke_shaders.h"

namespace tervalo {
namespace {

using test_support::kSmoke;
using test_support::kSmokeMainHead;

constexpr const char* kNoTables = "descriptor tables unsupported by vkd3d 1.6 on lavapipe 22.3";

// The lower-left half of the target: an edge along its diagonal.
constexpr char kEdgeSource[] = R"hlsl(
float4 EdgeVS(uint id : SV_VertexID) : SV_Position {
  return float4((float)(id / 2) * 2.0 - 1.0, (float)(id % 2) * 2.0 - 1.0, 0.0, 1.0);
}
float4 EdgePS(float4 position : SV_Position) : SV_Target0 { return float4(1.0, 1.0, 0.0, 1.0); }
)hlsl";

// Samples t0 through the main table at the centre.
constexpr char kSampleSource[] = R"hlsl(
Texture2D<float4> SourceTexture : register(t0);
SamplerState SourceSampler : register(s0);
float4 SamplePS(float4 position : SV_Position) : SV_Target0 {
  return SourceTexture.Sample(SourceSampler, float2(0.5, 0.5));
}
)hlsl";

// The smoke main source with a PSMain that discards.
const std::string kDiscardSource = std::string(kSmokeMainHead) + R"hlsl(
float4 PSMain(float4 position : SV_Position) : SV_Target0 {
  if (position.x > 4.0) discard;
  return float4(1.0, 1.0, 1.0, 1.0);
}
)hlsl";

Dx12Api& api() { return *dx12_api(); }
Dx12GeState& s() { return dx12_state(); }

// The one device of the process.
class Dx12Device : public testing::Environment {
 public:
  void SetUp() override {
    setenv("TERVALO_DX12_GE_READBACK", "1", 1);
    host_settings() = HostSettings{};
    host_settings().Rendering.Backend = RenderBackend::DirectX12;
    host_settings().Rendering.DX12GEColor = true;
    host_settings().Rendering.MSAA = 4;
    dx12_set_shader_sources(&kSmoke);
    const auto start = std::chrono::steady_clock::now();
    started = dx12_initialize(&error);
    bring_up_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            start)
                      .count();
    std::printf("[dx12-wine] bring-up %.1f ms\n", bring_up_ms);
  }
  void TearDown() override {
    dx12_shutdown();
    dx12_set_shader_sources(nullptr);
  }
  static inline bool started = false;
  static inline std::string error;
  static inline double bring_up_ms = 0;
};

// Compiles one entry point; the compiler's text in `errors`.
Dx12Ref compile(const char* source, const char* entry, const char* profile, std::string* errors) {
  Dx12Ref blob;
  api().compile(source, "KestrinWineTest", entry, profile, 0, blob.put(), errors);
  return blob;
}

// The recording steps the tests share.
class GpuSteps {
 protected:
  // Opens the command list on frame slot 0.
  void open() {
    Dx12FrameSlot& slot = s().frame_slots[0];
    ASSERT_TRUE(s().wait_fence(slot.fence_value, &error)) << error;
    ASSERT_FALSE(dx12_failed(api().reset_allocator(slot.allocator.get())));
    ASSERT_FALSE(dx12_failed(api().reset_list(s().command_list.get(), slot.allocator.get())));
    s().list_open = true;
  }
  // Closes, executes and waits for the GPU.
  void submit() {
    s().list_open = false;
    ASSERT_FALSE(dx12_failed(api().close_list(s().command_list.get())));
    api().execute(s().queue.get(), s().command_list.get());
    ASSERT_TRUE(s().wait_gpu_idle(&error)) << error;
  }
  // Records the copy of `texture` (in `state`) into the read-back buffer.
  void copy_to_readback(Dx12Object* texture, uint32_t state) {
    Dx12Object* list = s().command_list.get();
    api().barrier(list, texture, state, kStateCopySource);
    api().copy_to_buffer(list, s().readback_buffer.get(), texture, s().readback_footprint);
    api().barrier(list, texture, kStateCopySource, state);
  }
  // The read-back buffer as tightly packed RGBA rows of the render size.
  std::vector<uint8_t> read_back() {
    std::vector<uint8_t> pixels(uint64_t{s().render_width} * s().render_height * 4);
    void* data = nullptr;
    EXPECT_FALSE(dx12_failed(api().map(s().readback_buffer.get(), &data)));
    if (data == nullptr) return {};
    const Dx12Footprint& f = s().readback_footprint;
    for (uint32_t row = 0; row < s().render_height; ++row) {
      std::memcpy(pixels.data() + uint64_t{row} * s().render_width * 4,
                  static_cast<uint8_t*>(data) + f.offset + uint64_t{row} * f.row_pitch,
                  uint64_t{s().render_width} * 4);
    }
    api().unmap(s().readback_buffer.get());
    return pixels;
  }
  const uint8_t* pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
    return pixels.data() + (uint64_t{y} * s().render_width + x) * 4;
  }
  // A pipeline of `vs` and `ps` for the targets (MSAA and depth format of
  // the renderer, no depth test) or one sample without depth.
  Dx12Ref pipeline(Dx12Object* vs, Dx12Object* ps, bool for_targets) {
    Dx12PipelineDesc desc;
    desc.root_signature = s().ge_root_signature.get();
    desc.vertex_shader = vs;
    desc.pixel_shader = ps;
    if (for_targets) {
      desc.depth_format = s().depth_format;
      desc.samples = s().msaa_count;
    }
    Dx12Ref made;
    EXPECT_FALSE(dx12_failed(api().create_pipeline(s().device.get(), desc, made.put())));
    return made;
  }
  // Binds the target with its depth buffer, clears both and sets the
  // viewport to the render size.
  void bind_cleared(FramebufferTarget& t) {
    Dx12Object* list = s().command_list.get();
    s().transition_target_to_render(t);
    api().set_target(list, s().rtv_handle(t.rtv_slot), s().dsv_handle(t.dsv_slot));
    api().clear_target(list, s().rtv_handle(t.rtv_slot), {0.0f, 0.0f, 0.0f, 1.0f});
    api().clear_depth(list, s().dsv_handle(t.dsv_slot), 0.0f, true, 0);
    api().set_viewport(list, 0, 0, float(s().render_width), float(s().render_height));
    api().set_scissor(list, 0, 0, int32_t(s().render_width), int32_t(s().render_height));
  }

  std::string error;

 public:
  // Whether a 1x1 texture cleared to (0.2, 0.4, 0.6) and sampled through a
  // descriptor table reads back as that colour.
  bool check_tables() {
    Dx12Ref texture;
    Dx12ResourceDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = Dx12Format::R8G8B8A8Unorm;
    desc.render_target = true;
    desc.initial_state = kStateRenderTarget;
    if (dx12_failed(api().create_resource(s().device.get(), desc, texture.put()))) return false;
    const uint32_t rtv = s().next_rtv_slot++;
    const uint32_t srv = s().next_srv_slot++;
    api().create_rtv(s().device.get(), texture.get(), s().rtv_handle(rtv));
    api().create_srv(s().device.get(), texture.get(), {Dx12Format::R8G8B8A8Unorm, 1},
                     s().srv_handle(srv));
    std::string errors;
    Dx12Ref ps = compile(kSampleSource, "SamplePS", "ps_5_0", &errors);
    if (!ps) return false;
    Dx12Ref sampling = pipeline(s().shaders[size_t(Dx12Shader::PresentVS)].get(), ps.get(), true);
    if (!sampling || !s().create_target(0x04150000, &error)) return false;
    FramebufferTarget& t = *s().find_target(0x04150000);
    open();
    Dx12Object* list = s().command_list.get();
    api().clear_target(list, s().rtv_handle(rtv), {0.2f, 0.4f, 0.6f, 1.0f});
    api().barrier(list, texture.get(), kStateRenderTarget, kStatePixelShaderResource);
    bind_cleared(t);
    api().set_pipeline(list, sampling.get());
    api().set_root_signature(list, s().ge_root_signature.get());
    api().set_heaps(list, s().srv_heap.get(), s().sampler_heap.get());
    api().set_root_table(list, 0, s().srv_gpu_handle(srv));
    api().set_root_table(list, 1, s().sampler_gpu_handle(s().present_sampler()));
    api().set_root_table(list, 4, s().srv_gpu_handle(s().frame_slots[0].lighting_srv_pair));
    api().draw_triangles(list, 3);
    s().finish_target(t, false);
    copy_to_readback(t.color.get(), t.color_state);
    submit();
    const std::vector<uint8_t> pixels = read_back();
    if (pixels.empty()) return false;
    const uint8_t* p = pixel(pixels, 10, 10);
    return p[0] == 51 && p[1] == 102 && p[2] == 153;
  }
};

constexpr const wchar_t* kSelfCheckFlag = L"--descriptor-table-self-check";

// The table self-check runs in a child process of this program, with
// vkd3d's own messages off (VKD3D_DEBUG=none): where tables do not work,
// vkd3d says so on its error channel, which would fail this entry. The
// child's output goes to NUL; its exit code answers.
bool tables_work() {
  static const bool works = [] {
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
    std::wstring command = std::wstring(L"\"") + path + L"\" " + kSelfCheckFlag;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION child = {};
    DWORD code = 1;
    SetEnvironmentVariableW(L"VKD3D_DEBUG", L"none");
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"VKD3D_DEBUG", nullptr);
    if (created) {
      if (WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
      }
      GetExitCodeProcess(child.hProcess, &code);
      CloseHandle(child.hThread);
      CloseHandle(child.hProcess);
    }
    CloseHandle(nul);
    return code == 0;
  }();
  return works;
}

class Dx12Wine : public testing::Test, public GpuSteps {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dx12Device::started) << Dx12Device::error;
    ASSERT_TRUE(s().native_initialised) << s().status.message;
  }
};

TEST_F(Dx12Wine, BringUpWithTheSmokeProgramsReportsTheNativePath) {
  const GeBackendStatus& status = s().status;
  EXPECT_EQ(1, status.active_backend);
  EXPECT_EQ(kDx12NativeMessage, status.message);
  EXPECT_EQ(480u, status.render_width);
  EXPECT_EQ(272u, status.render_height);
  EXPECT_EQ(4u, status.msaa);
  EXPECT_EQ(24u, status.depth_bits);
  EXPECT_EQ(480u * 272 * 4, status.readback_bytes);
  EXPECT_FALSE(s().adapter_name.empty());
  EXPECT_LT(Dx12Device::bring_up_ms, 10000.0);
}

TEST_F(Dx12Wine, FenceWaitsReturnOnceTheGpuPassedTheValue) {
  const uint64_t before = s().fence_counter;
  ASSERT_TRUE(s().wait_gpu_idle(&error)) << error;
  EXPECT_EQ(before + 1, s().fence_counter);
  EXPECT_GE(api().fence_completed(s().fence.get()), before);
  EXPECT_TRUE(s().wait_fence(before, &error)) << error;
  EXPECT_TRUE(s().wait_fence(0, &error));
}

TEST_F(Dx12Wine, AnMsaaTargetIsClearedDrawnResolvedAndReadBack) {
  ASSERT_TRUE(s().create_target(0x04000000, &error)) << error;
  FramebufferTarget& t = *s().find_target(0x04000000);
  ASSERT_TRUE(t.msaa_color);
  std::string errors;
  Dx12Ref vs = compile(kEdgeSource, "EdgeVS", "vs_5_0", &errors);
  ASSERT_TRUE(vs) << errors;
  Dx12Ref ps = compile(kEdgeSource, "EdgePS", "ps_5_0", &errors);
  ASSERT_TRUE(ps) << errors;
  Dx12Ref edge = pipeline(vs.get(), ps.get(), true);
  ASSERT_TRUE(edge);
  const uint64_t resolves = s().status.msaa_resolves;
  open();
  Dx12Object* list = s().command_list.get();
  bind_cleared(t);
  api().set_pipeline(list, edge.get());
  api().set_root_signature(list, s().ge_root_signature.get());
  api().draw_triangles(list, 3);
  s().finish_target(t, false);
  EXPECT_EQ(resolves + 1, s().status.msaa_resolves);
  copy_to_readback(t.color.get(), t.color_state);
  submit();
  const std::vector<uint8_t> pixels = read_back();
  ASSERT_FALSE(pixels.empty());
  // Inside the drawn half (below the diagonal from the top-left corner to the
  // bottom-right one) and outside it, exact.
  const uint8_t drawn[4] = {255, 255, 0, 255};
  const uint8_t cleared[4] = {0, 0, 0, 255};
  EXPECT_EQ(0, std::memcmp(drawn, pixel(pixels, 20, 260), 4));
  EXPECT_EQ(0, std::memcmp(cleared, pixel(pixels, 460, 10), 4));
  // Pixels that are neither lie on the edge and hold a mix of the two.
  int between = 0;
  for (uint32_t y = 0; y < s().render_height; ++y) {
    for (uint32_t x = 0; x < s().render_width; ++x) {
      const uint8_t* p = pixel(pixels, x, y);
      if (std::memcmp(p, drawn, 4) == 0 || std::memcmp(p, cleared, 4) == 0) continue;
      ++between;
      const double edge_y = (x + 0.5) * s().render_height / s().render_width;
      EXPECT_LT(std::abs((y + 0.5) - edge_y), 2.0) << x << "," << y;
      EXPECT_EQ(p[0], p[1]);
      EXPECT_GT(p[0], 0);
      EXPECT_LT(p[0], 255);
    }
  }
  EXPECT_GT(between, 100);
}

TEST_F(Dx12Wine, TheFeedbackSnapshotHoldsACopyOfTheTarget) {
  ASSERT_TRUE(s().create_target(0x04000000, &error)) << error;
  FramebufferTarget& t = *s().find_target(0x04000000);
  ASSERT_TRUE(s().create_feedback_snapshot(t, &error)) << error;
  open();
  Dx12Object* list = s().command_list.get();
  bind_cleared(t);
  s().finish_target(t, false);
  // Clear the picture to a colour of its own, then copy it.
  s().transition_target_to_render(t);
  api().clear_target(list, s().rtv_handle(t.rtv_slot), {0.0f, 1.0f, 0.0f, 1.0f});
  s().finish_target(t, false);
  api().barrier(list, t.color.get(), kStatePixelShaderResource, kStateCopySource);
  api().barrier(list, t.feedback_snapshot.get(), kStatePixelShaderResource, kStateCopyDest);
  api().copy_resource(list, t.feedback_snapshot.get(), t.color.get());
  api().barrier(list, t.feedback_snapshot.get(), kStateCopyDest, kStatePixelShaderResource);
  api().barrier(list, t.color.get(), kStateCopySource, kStatePixelShaderResource);
  copy_to_readback(t.feedback_snapshot.get(), kStatePixelShaderResource);
  submit();
  const std::vector<uint8_t> pixels = read_back();
  ASSERT_FALSE(pixels.empty());
  const uint8_t green[4] = {0, 255, 0, 255};
  EXPECT_EQ(0, std::memcmp(green, pixel(pixels, 0, 0), 4));
  EXPECT_EQ(0, std::memcmp(green, pixel(pixels, 479, 271), 4));
}

TEST_F(Dx12Wine, ASwapChainOnAnSdlWindowIsMadeResizedAndPresented) {
  SDL_SetMainReady();
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("dx12", 0, 0, 640, 360, SDL_WINDOW_RESIZABLE);
  ASSERT_NE(nullptr, window) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  dx12_attach_window(info.info.win.window);
  ASSERT_TRUE(s().ensure_swap_chain(&error)) << error;
  EXPECT_EQ(640u, s().swap_width);
  EXPECT_EQ(360u, s().swap_height);
  EXPECT_EQ(1, s().status.swapchain);
  SDL_SetWindowSize(window, 800, 450);
  SDL_PumpEvents();
  // Each frame clears the back buffer and presents it; the present draw
  // itself samples through a table (see the tests below).
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(s().ensure_swap_chain(&error)) << error;
    open();
    Dx12Object* list = s().command_list.get();
    const uint32_t index = api().current_back_buffer(s().swap_chain.get());
    Dx12Object* back_buffer = s().back_buffers[index].get();
    const uint64_t rtv =
        api().heap_cpu_start(s().swap_rtv_heap.get()) + uint64_t{index} * s().swap_rtv_increment;
    api().barrier(list, back_buffer, kStateCommon, kStateRenderTarget);
    api().clear_target(list, rtv, {0.1f * frame, 0.0f, 0.0f, 1.0f});
    api().barrier(list, back_buffer, kStateRenderTarget, kStateCommon);
    submit();
    const uint32_t flags = s().tearing_supported ? kDxgiPresentAllowTearing : 0;
    EXPECT_FALSE(dx12_failed(api().present(s().swap_chain.get(), 0, flags)));
    SDL_PumpEvents();
  }
  EXPECT_EQ(800u, s().swap_width);
  EXPECT_EQ(450u, s().swap_height);
  dx12_attach_window(nullptr);
  EXPECT_FALSE(s().swap_chain);
  // The process's end takes the window down: unmapping it makes wine wait
  // 2 s for a window manager that the test's X server does not have.
}

TEST_F(Dx12Wine, ASourceTheCompilerRejectsGivesItsTextUnchanged) {
  // The compiler's own answer for the rejected entry point, called as the
  // shader table calls it.
  Dx12Ref blob;
  std::string direct;
  const Dx12Result result =
      api().compile(kDiscardSource, "MarlNativeDX12GE", "PSMain", "ps_5_0", 0x48000, blob.put(),
                    &direct);
  ASSERT_TRUE(dx12_failed(result));
  ASSERT_FALSE(direct.empty());
  const Dx12ShaderSources rejected = {kDiscardSource,
                                      kSmoke.present, "5_0"};
  std::string table_error;
  dx12_set_shader_sources(&rejected);
  const bool compiled = s().compile_shaders(&table_error);
  dx12_set_shader_sources(&kSmoke);
  EXPECT_FALSE(compiled);
  EXPECT_EQ(direct, table_error);
  // The renderer's programs compile again.
  ASSERT_TRUE(s().compile_shaders(&table_error)) << table_error;
}

// What needs descriptor tables: sampling the display target through the
// present program.
// Level i of a w x h texture as tightly packed RGBA bytes, every byte
// different from its neighbours.
std::vector<uint8_t> level_bytes(uint32_t width, uint32_t height, uint32_t levels, uint8_t seed) {
  std::vector<uint8_t> out(*dx12_mip_chain_bytes(width, height, levels));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + seed);
  return out;
}

TEST_F(Dx12Wine, TexturesWithLevelsReachTheGpuThroughTheRingAndAFallback) {
  struct Upload {
    uint32_t address, width, height, levels;
    uint64_t ring_cursor;  // near the end: a fallback buffer
  };
  const Upload uploads[] = {{0x08800000, 8, 4, 3, 0}, {0x08900000, 5, 3, 2, 0x2000000 - 16}};
  Dx12FrameSlot& slot = s().frame_slots[0];
  ASSERT_TRUE(slot.upload_ring);
  for (const Upload& u : uploads) {
    SCOPED_TRACE(u.address);
    GeDrawState state;
    state.textured = 1;
    state.tex_format = 3;
    state.tex_address = u.address;
    state.tex_width = state.tex_buffer_width = u.width;
    state.tex_height = u.height;
    const std::vector<uint8_t> bytes = level_bytes(u.width, u.height, u.levels, uint8_t(u.levels));
    ASSERT_TRUE(s().create_texture(state, u.width, u.height, u.levels, std::vector<uint8_t>(bytes)));
    const Dx12TextureEntry& entry = s().textures.at(dx12_texture_key(state));
    const size_t deferred = slot.deferred_releases.size();
    open();
    slot.ring_cursor = u.ring_cursor;
    s().upload_pending_textures(slot);
    EXPECT_EQ(deferred + (u.ring_cursor != 0 ? 1 : 0), slot.deferred_releases.size());

    // Every level back into a read-back buffer.
    std::vector<Dx12Footprint> footprints(u.levels);
    const uint64_t total = api().texture_footprints(s().device.get(), u.width, u.height, u.levels,
                                                    Dx12Format::R8G8B8A8Unorm, 0, footprints);
    Dx12ResourceDesc desc;
    desc.heap = Dx12HeapKind::Readback;
    desc.width = total;
    desc.initial_state = kStateCopyDest;
    Dx12Ref readback;
    ASSERT_FALSE(dx12_failed(api().create_resource(s().device.get(), desc, readback.put())));
    Dx12Object* list = s().command_list.get();
    api().barrier(list, entry.texture.get(), kStatePixelShaderResource, kStateCopySource);
    for (uint32_t i = 0; i < u.levels; ++i) {
      api().copy_level_to_buffer(list, readback.get(), entry.texture.get(), i, footprints[i]);
    }
    api().barrier(list, entry.texture.get(), kStateCopySource, kStatePixelShaderResource);
    submit();
    void* data = nullptr;
    ASSERT_FALSE(dx12_failed(api().map(readback.get(), &data)));
    uint64_t offset = 0;
    uint32_t w = u.width, h = u.height;
    for (uint32_t i = 0; i < u.levels; ++i) {
      for (uint32_t row = 0; row < h; ++row) {
        EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(data) + footprints[i].offset +
                                     uint64_t{row} * footprints[i].row_pitch,
                                 bytes.data() + offset, w * 4))
            << "level " << i << " row " << row;
        offset += w * 4;
      }
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
    api().unmap(readback.get());
  }
  slot.ring_cursor = 0;
}

TEST_F(Dx12Wine, PipelinesForEveryBlendClassAndTestMappingAreBuiltAndCached) {
  std::vector<Dx12Batch> batches;
  const uint32_t blends[][4] = {{2, 3, 0, 0},        {10, 10, 0xFFFFFF, 0},
                                {10, 10, 0xFFFFFF, 0xFFFFFF}, {10, 10, 0x808080, 0x7F7F7F},
                                {2, 10, 0, 0xFFFFFF}, {6, 7, 0, 0}};
  for (const auto& b : blends) {
    Dx12Batch batch;
    batch.state.blend = 1;
    batch.state.blend_src = b[0];
    batch.state.blend_dst = b[1];
    batch.state.blend_fix_a = b[2];
    batch.state.blend_fix_b = b[3];
    batches.push_back(batch);
  }
  for (uint8_t ge = 0; ge < 8; ++ge) {
    Dx12Batch batch;
    batch.state.depth_test = 1;
    batch.state.depth_write = ge & 1;
    batch.state.depth_func = ge;
    batch.state.stencil_test = 1;
    batch.state.stencil_func = ge;
    batch.state.stencil_fail = ge;
    batch.state.stencil_zfail = uint8_t((ge + 1) & 7);
    batch.state.stencil_zpass = uint8_t((ge + 2) & 7);
    batch.state.stencil_mask = uint8_t(0x11 * ge);
    batch.state.pixel_mask = uint32_t(ge) << 24;
    batches.push_back(batch);
  }
  const size_t before = s().pipelines.size();
  for (const Dx12Batch& batch : batches) {
    for (const bool packed : {false, true}) {
      Dx12Object* made = s().get_pipeline(batch, packed, true, false, &error);
      ASSERT_NE(nullptr, made) << error;
      EXPECT_EQ(made, s().get_pipeline(batch, packed, true, false, &error));
    }
  }
  EXPECT_EQ(before + batches.size() * 2, s().pipelines.size());
  EXPECT_EQ(s().pipelines.size(), s().status.pipeline_count);
}

TEST_F(Dx12Wine, TablesThePresentProgramShowsTheTargetsPicture) {
  if (!tables_work()) GTEST_SKIP() << kNoTables;
  ASSERT_TRUE(s().create_target(0x04000000, &error)) << error;
  FramebufferTarget& t = *s().find_target(0x04000000);
  ASSERT_TRUE(s().create_target(0x04160000, &error)) << error;
  FramebufferTarget& shown = *s().find_target(0x04160000);
  std::string errors;
  Dx12Ref vs = compile(dx12_builtin_shader_sources().present.data(), "PresentVS", "vs_5_1",
                       &errors);
  ASSERT_TRUE(vs) << errors;
  Dx12Ref ps = compile(dx12_builtin_shader_sources().present.data(), "PresentPS", "ps_5_1",
                       &errors);
  ASSERT_TRUE(ps) << errors;
  Dx12Ref present = pipeline(vs.get(), ps.get(), true);
  open();
  Dx12Object* list = s().command_list.get();
  s().transition_target_to_render(t);
  api().clear_target(list, s().rtv_handle(t.rtv_slot), {1.0f, 0.0f, 1.0f, 1.0f});
  s().finish_target(t, false);
  bind_cleared(shown);
  api().set_pipeline(list, present.get());
  api().set_root_signature(list, s().ge_root_signature.get());
  api().set_heaps(list, s().srv_heap.get(), s().sampler_heap.get());
  api().set_root_table(list, 0, s().srv_gpu_handle(t.srv_slot));
  api().set_root_table(list, 1, s().sampler_gpu_handle(s().present_sampler()));
  api().set_root_table(list, 4, s().srv_gpu_handle(s().frame_slots[0].lighting_srv_pair));
  api().draw_triangles(list, 3);
  s().finish_target(shown, false);
  copy_to_readback(shown.color.get(), shown.color_state);
  submit();
  const std::vector<uint8_t> pixels = read_back();
  const uint8_t magenta[4] = {255, 0, 255, 255};
  EXPECT_EQ(0, std::memcmp(magenta, pixel(pixels, 240, 136), 4));
}

// What needs HLSL beyond wine's compiler: the built-in programs.
TEST_F(Dx12Wine, TablesTheBuiltInProgramsCompile) {
  if (!tables_work()) GTEST_SKIP() << kNoTables;
  dx12_set_shader_sources(nullptr);
  std::string table_error;
  const bool compiled = s().compile_shaders(&table_error);
  dx12_set_shader_sources(&kSmoke);
  EXPECT_TRUE(compiled) << table_error;
  ASSERT_TRUE(s().compile_shaders(&table_error)) << table_error;
}

// ---- the frame: the recording, the planner and the executor on vkd3d ----

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;
constexpr uint32_t kWhite = 0xFFFFFFFF, kYellow = 0xFF00FFFF;

// A pre-transformed draw of `colour` on `address` at depth `z` (test
// greater or equal, with writes), scissored to the PSP rectangle.
struct FrameDraw {
  uint32_t address;
  uint32_t colour;
  float z;
  uint32_t x1 = 0, y1 = 0, x2 = 479, y2 = 271;
};

// The whole target as two triangles in clip space (the smoke VSMain passes
// positions through).
std::vector<GeStagedVertex> quad(uint32_t colour, float z) {
  const float corners[6][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-1, 1}};
  std::vector<GeStagedVertex> out(6);
  for (int i = 0; i < 6; ++i) {
    out[i].x = corners[i][0];
    out[i].y = corners[i][1];
    out[i].z = z;
    out[i].w = 1.0f;
    out[i].color = colour;
  }
  return out;
}

void record(const FrameDraw& d) {
  GeDrawState state;
  state.fb_address = d.address;
  state.fb_width = 512;
  state.depth_test = 1;
  state.depth_write = 1;
  state.depth_func = 7;  // greater or equal; depth clears to 0
  state.scissor_x1 = d.x1;
  state.scissor_y1 = d.y1;
  state.scissor_x2 = d.x2;
  state.scissor_y2 = d.y2;
  dx12_bind_framebuffer_target(state);
  dx12_submit_triangles(state, quad(d.colour, d.z));
}

// The picture as RGBA bytes of the render size, filled by rectangles of
// render pixels.
struct Picture {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(480 * 272 * 4);
  void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) std::memcpy(&bytes[(y * 480 + x) * 4], &colour, 4);
    }
  }
};

// Three frames on the display (at `display`) and a second target: the
// depth test, scissors, colour that persists, depth cleared at a target's
// first bind of each frame only (display, other, display in frame 3).
std::vector<std::vector<uint8_t>> three_frames(uint32_t display, uint32_t other) {
  dx12_set_display_framebuffer(display);
  std::vector<std::vector<uint8_t>> pictures;
  const std::vector<std::vector<FrameDraw>> frames = {
      {{other, kRed, 0.5f},
       {display, kGreen, 0.5f},
       {display, kBlue, 0.25f},  // behind the green: fails
       {display, kWhite, 0.75f, 0, 0, 239, 271}},
      {{display, kBlue, 0.25f, 0, 0, 479, 135}},  // depth cleared: passes
      {{display, kYellow, 0.6f, 0, 0, 239, 135},
       {other, kGreen, 0.5f},
       {display, kRed, 0.3f}},  // not cleared again: the yellow stays
  };
  for (size_t f = 0; f < frames.size(); ++f) {
    for (const FrameDraw& d : frames[f]) record(d);
    EXPECT_TRUE(dx12_end_frame(100 + f)) << f;
    pictures.push_back(s().readback_pixels);
  }
  return pictures;
}

// The frame binds descriptor tables, which vkd3d 1.6 on lavapipe 22.3
// rejects on its error channel (see tables_work): these tests run as a ctest
// entry of their own with vkd3d's messages off, and check the pictures.
class Dx12WineFrame : public Dx12Wine {};

TEST_F(Dx12WineFrame, ThreeFramesOnTwoTargetsReadBackAsComputed) {
  const std::vector<std::vector<uint8_t>> pictures = three_frames(0x04044000, 0x04110000);
  Picture expected;
  expected.fill(0, 0, 240, 272, kWhite);
  expected.fill(240, 0, 480, 272, kGreen);
  std::vector<std::vector<uint8_t>> wanted = {expected.bytes};
  expected.fill(0, 0, 480, 136, kBlue);
  wanted.push_back(expected.bytes);
  expected.fill(0, 0, 480, 272, kRed);
  expected.fill(0, 0, 240, 136, kYellow);
  wanted.push_back(expected.bytes);
  for (size_t f = 0; f < 3; ++f) {
    ASSERT_EQ(wanted[f].size(), pictures[f].size()) << f;
    EXPECT_TRUE(wanted[f] == pictures[f]) << "frame " << f;
  }
  EXPECT_EQ(1, s().status.frame_complete);
  EXPECT_EQ(480u * 272 * 4, s().status.readback_bytes);
  EXPECT_EQ(0x44000u, s().status.presented_address);
}

TEST_F(Dx12WineFrame, MergedDrawsAreOneBatchAndDrawAsBoth) {
  dx12_set_display_framebuffer(0x04044000);
  record({0x04044000, kBlue, 0.5f, 0, 0, 479, 271});
  record({0x04044000, kBlue, 0.5f, 0, 0, 479, 271});
  EXPECT_EQ(1u, s().batches.size());
  const uint64_t before = s().status.depth_tested_draws;
  EXPECT_TRUE(dx12_end_frame(200));
  EXPECT_EQ(before + 2, s().status.depth_tested_draws);
  Picture expected;
  expected.fill(0, 0, 480, 272, kBlue);
  EXPECT_TRUE(expected.bytes == s().readback_pixels);
}

TEST_F(Dx12WineFrame, TheFrameIsPresentedDirectlyIntoAnSdlWindow) {
  SDL_SetMainReady();
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("dx12 frame", 0, 0, 960, 544, 0);
  ASSERT_NE(nullptr, window) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  dx12_attach_window(info.info.win.window);
  dx12_set_display_framebuffer(0x04044000);
  for (uint64_t vblank = 300; vblank < 303; ++vblank) {
    record({0x04044000, kGreen, 0.5f});
    EXPECT_TRUE(dx12_end_frame(vblank));
    SDL_PumpEvents();
  }
  EXPECT_EQ(0x44000u, dx12_presented_framebuffer());
  EXPECT_TRUE(dx12_direct_present_active());
  EXPECT_EQ(1, s().status.direct_present);
  EXPECT_EQ(1, s().status.swapchain);
  EXPECT_EQ(1, s().status.frame_complete);
  EXPECT_EQ(960u, s().swap_width);
  dx12_attach_window(nullptr);
}

TEST_F(Dx12WineFrame, FiveRunsGiveIdenticalBytes) {
  std::vector<std::vector<uint8_t>> first;
  for (uint32_t run = 0; run < 5; ++run) {
    // Fresh targets each run, so that each starts from its first clear.
    const std::vector<std::vector<uint8_t>> pictures =
        three_frames(0x04200000 + run * 0x20000, 0x04300000 + run * 0x20000);
    if (run == 0) {
      first = pictures;
    } else {
      EXPECT_TRUE(first == pictures) << "run " << run;
    }
  }
}

// ---- sun shadows ----

constexpr uint32_t kShadowMapSize = 64;

// A caster of the display at the given light-space corners (x, y) and depth
// z: its world positions come from the light matrix, rows 0..2 of `sun`.
void shadow_caster(const Dx12SunBlock& sun, const float corners[3][2], float z) {
  Dx12GeState& st = s();
  const uint32_t first = static_cast<uint32_t>(st.vertices.size());
  for (int i = 0; i < 3; ++i) {
    const float light[3] = {corners[i][0], corners[i][1], z};
    // The rows are orthogonal: p = sum of row_k * (l_k - w_k) / |row_k|^2.
    Dx12GpuVertex v;
    for (int k = 0; k < 3; ++k) {
      const float* row = &sun[4 * k];
      const float scale = (light[k] - row[3]) / (row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
      for (int c = 0; c < 3; ++c) v.position[c] += row[c] * scale;
    }
    v.position[3] = 1.0f;
    st.vertices.push_back(v);
  }
  Dx12Batch caster;
  caster.hardware = true;
  caster.native.lighting_slot = 1;
  caster.state.depth_write = 1;
  caster.state.fb_address = 0x04000000 | st.display_framebuffer_address;
  caster.vertex_start = first;
  caster.vertex_count = 3;
  caster.draw_count = 1;
  st.batches.push_back(caster);
}

TEST_F(Dx12Wine, TheShadowMapHoldsTheDepthsTheLightMatrixPredicts) {
  shadow_settings().map_size = kShadowMapSize;
  dx12_set_shadows_enabled(true);
  ASSERT_TRUE(s().shadow.ready);
  ASSERT_TRUE(s().shadow.map);
  ASSERT_TRUE(s().shadow.pipeline);
  ASSERT_TRUE(s().shadow.cutout_pipeline);
  EXPECT_EQ(kShadowMapSize, s().shadow.size);

  // Sun straight up; two casters: the map left of x = 0.5 (light space) at
  // depth 0.4 and, nearer, left of x = -0.5 at 0.25. Only the map's first
  // row is read back: vkd3d 1.6 on lavapipe 22.3 places a depth map's later
  // rows 2048 bytes apart in the buffer, not at the footprint's row pitch.
  const Dx12SunBlock sun = build_sun_block(std::array<float, 3>{0, 1, 0}, shadow_settings(), true);
  s().display_framebuffer_address = 0x44000;
  s().light_blocks.assign(kDx12LightBlockBytes, 0);
  const float light_on[4] = {1, 1, 1, 1};  // light 0's diffuse colour, on
  std::memcpy(s().light_blocks.data() + 11 * 16, light_on, 16);
  const float far_strip[3][2] = {{0.5f, -10}, {0.5f, 10}, {-10, 0}};
  const float near_strip[3][2] = {{-0.5f, -10}, {-0.5f, 10}, {-10, 0}};
  shadow_caster(sun, far_strip, 0.4f);
  shadow_caster(sun, near_strip, 0.25f);
  Dx12FrameSlot& slot = s().frame_slots[0];
  std::memcpy(slot.geometry_cpu, s().vertices.data(), s().vertices.size() * sizeof(Dx12GpuVertex));

  open();
  Dx12Object* list = s().command_list.get();
  api().set_root_signature(list, s().ge_root_signature.get());
  api().set_heaps(list, s().srv_heap.get(), s().sampler_heap.get());
  api().set_vertex_buffer(list, api().gpu_address(slot.geometry.get()),
                          static_cast<uint32_t>(s().vertices.size() * sizeof(Dx12GpuVertex)),
                          sizeof(Dx12GpuVertex));
  int drawn = 0;
  const auto casters = dx12_shadow_casters(s().batches, s().light_blocks,
                                           s().display_framebuffer_address);
  ASSERT_TRUE(s().run_shadow_pass(sun, casters, [&](const Dx12Batch& b, bool strip) {
    api().set_topology(list, strip);
    api().draw(list, b.vertex_count, b.vertex_start);
    ++drawn;
  }));
  EXPECT_EQ(2, drawn);
  Dx12Footprint footprint;
  api().copyable_footprint(s().device.get(), kShadowMapSize, kShadowMapSize,
                           Dx12Format::R32Typeless, &footprint);
  ASSERT_LE(footprint.total_bytes, uint64_t{s().render_width} * s().render_height * 4);
  copy_to_readback(s().shadow.map.get(), kStatePixelShaderResource);
  submit();
  s().clear_recording();

  void* data = nullptr;
  ASSERT_FALSE(dx12_failed(api().map(s().readback_buffer.get(), &data)));
  // Texels of the first row by column.
  const auto depth = [&](uint32_t x) {
    float value;
    std::memcpy(&value, static_cast<uint8_t*>(data) + footprint.offset + x * 4, 4);
    return value;
  };
  struct Texel { uint32_t x; float depth; };
  const Texel texels[] = {
      {5, 0.25f},   // under both: the nearer wins
      {14, 0.25f},  // just left of x = -0.5
      {17, 0.4f},   // just right of it: the far caster only
      {45, 0.4f},
      {49, 1.0f},   // right of x = 0.5: the clear depth
      {63, 1.0f},
  };
  for (const Texel& t : texels) EXPECT_NEAR(t.depth, depth(t.x), 1e-6) << t.x;
  api().unmap(s().readback_buffer.get());
}

TEST_F(Dx12Wine, ThreeHundredShadowTogglesExhaustNothing) {
  shadow_settings().map_size = kShadowMapSize;
  const uint32_t dsv_slots = s().next_dsv_slot;
  for (int i = 0; i < 300; ++i) {
    dx12_set_shadows_enabled(false);
    dx12_set_shadows_enabled(true);
    ASSERT_TRUE(s().shadow.ready) << i;
  }
  EXPECT_EQ(dsv_slots, s().next_dsv_slot);
  ASSERT_TRUE(s().create_target(0x04160000, &error)) << error;
  dx12_set_shadows_enabled(false);
}

// The bloom and cloud passes sample their sources through descriptor tables.
TEST_F(Dx12Wine, TheSamplingPassesNeedTables) {
  if (!tables_work()) GTEST_SKIP() << kNoTables;
  dx12_set_bloom_enabled(true);
  EXPECT_TRUE(s().bloom.ready);
  dx12_set_bloom_enabled(false);
}

// The program's start with Backend = DirectX12 and DX12GEColor off: no
// device, the presentation-only message, the software GE draws. Last: it
// releases the device the other tests share.
TEST_F(Dx12Wine, DirectX12WithoutDx12GEColorStartsPresentationOnly) {
  host_settings().Rendering.DX12GEColor = false;
  std::vector<std::string> lines;
  ASSERT_TRUE(gpu_start_backend(true, &error, &lines)) << error;
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(gpu_vulkan_active());
  EXPECT_FALSE(gpu_native_active());
  EXPECT_EQ(kDx12PresentationOnlyMessage, gpu_backend_status().message);
  EXPECT_EQ(1, gpu_backend_status().configured_backend);
  EXPECT_FALSE(s().device);
  gpu_shutdown();
}

// ---- --frame-rate: a measurement, not a test ----

double median_ms(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The busy frame of bench/raster_scene.h, untextured, through the recording
// and the frame on vkd3d (read back, so each frame waits for the GPU), at
// 480 x 272 and 1920 x 1080, against the software renderer's frame of the
// same scene. The smoke VSMain takes clip-space positions: the screen-space
// vertices are mapped to them.
int frame_rate() {
  Runtime rt(0x2000000);
  GeDrawStats stats;
  const raster_scene::Frame software = raster_scene::build_frame(rt, 2024, true);
  std::vector<double> software_ms;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    raster_scene::render_frame(rt, software, stats);
    software_ms.push_back(std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count());
  }
  const double software_median = median_ms(software_ms);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 2024, false);
  std::vector<uint32_t> textures;
  std::vector<raster_scene::GpuDraw> draws = raster_scene::gpu_frame(frame, &textures);
  for (raster_scene::GpuDraw& d : draws) {
    d.state.textured = 0;
    d.state.fb_address = 0x04044000;
    for (GeStagedVertex& v : d.vertices) {
      v.x = v.x / 240.0f - 1.0f;
      v.y = 1.0f - v.y / 136.0f;
      v.z = std::clamp(v.z / 65535.0f, 0.0f, 1.0f);
      v.w = 1.0f;
    }
  }
  int status = 0;
  for (const auto& [width, height] : {std::pair{480u, 272u}, std::pair{1920u, 1080u}}) {
    RenderingSettings& r = host_settings().Rendering;
    r.InternalResolutionMode = InternalResolutionMode::Custom;
    r.InternalWidth = width;
    r.InternalHeight = height;
    std::string error;
    if (!dx12_initialize(&error) || !s().native_initialised) {
      std::printf("[dx12-wine-rate] %ux%u: no device: %s\n", width, height, error.c_str());
      status = 1;
      continue;
    }
    dx12_set_display_framebuffer(0x04044000);
    std::vector<double> ms;
    for (uint64_t vblank = 1; vblank <= 40; ++vblank) {
      const auto start = std::chrono::steady_clock::now();
      for (const raster_scene::GpuDraw& d : draws) {
        dx12_bind_framebuffer_target(d.state);
        dx12_submit_triangles(d.state, d.vertices);
      }
      const bool done = dx12_end_frame(vblank);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count());
      if (!done) status = 1;
    }
    const double median = median_ms(ms);
    std::printf("[dx12-wine-rate] %ux%u: frame %.3f ms (%.1f frames/s), software %.3f ms, "
                "ratio %.2f\n",
                width, height, median, 1000.0 / median, software_median,
                median / software_median);
  }
  return status;
}

}  // namespace
}  // namespace tervalo

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--frame-rate") == 0) {
    tervalo::Dx12Device device;
    device.SetUp();
    const int status = tervalo::frame_rate();
    device.TearDown();
    return status;
  }
  if (argc == 2 && std::strcmp(argv[1], "--descriptor-table-self-check") == 0) {
    tervalo::Dx12Device device;
    device.SetUp();
    struct Check : tervalo::GpuSteps {
      bool run() { return check_tables(); }
    } check;
    const bool works = tervalo::Dx12Device::started && check.run();
    device.TearDown();
    return works ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new tervalo::Dx12Device);
  return RUN_ALL_TESTS();
}

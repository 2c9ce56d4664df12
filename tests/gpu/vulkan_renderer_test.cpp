// The Vulkan renderer started for real on Mesa's software driver (the test
// entry names its ICD file in VK_ICD_FILENAMES).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "gpu/backend_start.h"
#include "gpu/gpu_backend.h"
#include "gpu/vulkan/vulkan_state.h"
#include "platform/platform.h"
#include "runtime/environment.h"
#include "tests/support/wine.h"

namespace tervalo {
namespace {

// Starts and restarts the renderer through gpu_initialize() and gpu_start_backend(), then checks
// what the facade answers, for the software renderer as well as for Vulkan. The settings and a few
// environment variables steer a start, so a test sets them before the start they are meant for. A
// failed start returns false with its reason in error_, and the backend status carries the same
// text. Below the facade, vulkan_create_image() throws instead. TearDown() shuts down whatever is
// running before it resets the settings and variables.
constexpr const char* kLoaderMissing =
    "Vulkan loader missing: install the graphics card's Vulkan driver";

class VulkanRendererTest : public testing::Test {
 protected:
  void TearDown() override {
    gpu_shutdown();
    host_settings() = HostSettings{};
    unsetenv("TERVALO_VULKAN_LOADER");
    unsetenv("KESTRIN_FOG_CURVE");
  }
  // Starts `backend`; false with the error in `error_`.
  bool start(RenderBackend backend) {
    // Only the backend changes, so a resolution set beforehand holds for this start. No
    // gpu_shutdown() is needed between two calls. error_ is shared by all starts of a test, so its
    // text belongs to the latest failure.
    host_settings().Rendering.Backend = backend;
    return gpu_initialize(&error_);
  }
  std::string error_;
};

TEST_F(VulkanRendererTest, BringsUpWithTheDeviceNameAndItsSummary) {
  ASSERT_TRUE(start(RenderBackend::Vulkan)) << error_;
  EXPECT_EQ("", error_);
  EXPECT_TRUE(gpu_vulkan_active());
  EXPECT_TRUE(gpu_native_active());
  const GeBackendStatus s = gpu_backend_status();
  EXPECT_EQ(2u, s.configured_backend);
  EXPECT_STREQ("Vulkan", gpu_backend_name(s.active_backend));
  EXPECT_EQ(480u, s.render_width);
  EXPECT_EQ(272u, s.render_height);
  EXPECT_EQ(4u, s.msaa);  // the default setting; the driver has 4 samples
  EXPECT_TRUE(s.message.starts_with("llvmpipe")) << s.message;
  EXPECT_TRUE(s.message.ends_with("; native Vulkan, GE vertex lighting")) << s.message;
  EXPECT_GE(s.device_count, 1u);
  EXPECT_EQ(vulkan_state().family, s.queue_family);
  // Compared as one vector, so that a mismatch prints all seven flags. The extra parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 0, 0, 1, 0}),
            std::vector<uint8_t>(s.feature_flags, s.feature_flags + 7));
  EXPECT_EQ(1u, s.depth_attachment);
  EXPECT_EQ(1u, s.alpha_shader);
  EXPECT_EQ(1u, s.fog_shader);
  EXPECT_NE(VK_NULL_HANDLE, vulkan_state().default_texture.set);
}

// Every routed operation of a started renderer: the Direct3D 12 side of the
// software start answers as inactive; Vulkan with its fixed answers.
TEST_F(VulkanRendererTest, RoutedOperationsAnswerAsTheStartedBackend) {
  GeDrawState state;
  state.vertex_count = 6;
  std::vector<uint8_t> sixteen(16);
  const std::vector<GeStagedVertex> three(3);
  const std::array<float, 128> block{};
  const std::vector<PaletteEntry> palette(16);
  int x, y, w, h;
  struct Case {
    const char* name;
    int64_t software;
    int64_t vulkan;
    std::function<int64_t()> run;
  };
  // The rows run from top to bottom on one shared state, so their order matters: the texture rows
  // at the end expect no entry, then a refused upload, then one that is accepted and found. The
  // refused one passes 16 bytes for two levels of a 2 x 2 texture, which need 16 + 4 = 20. Bools,
  // sizes and addresses all convert to int64_t, so one comparison serves every row.
  const Case cases[] = {
      {"native_active", 0, 1, [&] { return gpu_native_active(); }},
      {"draw_packed_0115", 0, 0,
       [&] { return gpu_draw_packed_0115(state, GeNativeDraw{}, std::vector<uint8_t>(30), 3, {}); }},
      {"query_stub", 0, 0, [&] { return gpu_query_stub(state); }},
      {"upload_texture_rgba", 0, 0,
       [&] { return gpu_upload_texture_rgba(state, 2, 2, std::vector<uint8_t>(16)); }},
      {"copy_readback", 0, 0, [&] { return gpu_copy_readback(sixteen); }},
      {"display_framebuffer", 0, 0x00088000,  // the low 26 bits
       [&] {
         gpu_set_display_framebuffer(0x44088000);
         return gpu_display_framebuffer();
       }},
      {"end_frame", 0, 0, [&] { return gpu_end_frame(1); }},
      {"readback_frame", 0, 0, [&] { return gpu_readback_frame().size(); }},
      {"upload_light_block", 0, 0, [&] { return gpu_upload_light_block(block); }},
      {"upload_palette", 0, 0, [&] { return gpu_upload_palette(palette); }},
      {"texture_is_framebuffer", 0, 0, [&] { return gpu_texture_is_framebuffer(state); }},
      {"presented_framebuffer", 0, 0, [&] { return gpu_presented_framebuffer(); }},
      {"refresh_texture_key (texturing off)", 0, 1,
       [&] {
         // Works on a copy, so the refreshed key does not reach the later rows that use state.
         GeDrawState keyed = state;
         gpu_refresh_texture_key(keyed);
         return keyed.texture_key != 0 && keyed.texture_key == keyed.texture_key_2;
       }},
      {"present_rect without a window", 0, 0, [&] { return gpu_present_rect(640, 480, x, y, w, h); }},
      {"direct_present_active", 0, 0, [&] { return gpu_direct_present_active(); }},
      {"bind_framebuffer_target", 0, 6,
       [&] {
         gpu_bind_framebuffer_target(state);
         const GeBackendStatus s = gpu_backend_status();
         // One request times the 6 vertices set in state gives 6. The product is 0 if either
         // counter fails to move.
         return s.bind_requests * s.bind_vertices;
       }},
      {"widescreen_hud", 1, 1, [&] { return gpu_widescreen_hud(state) == WidescreenHud{1, 240, 1}; }},
      {"count_host_draw", 0, 0,
       [&] {
         gpu_count_host_draw(state, three);
         return gpu_backend_status().host_draws;
       }},
      {"mark_frame_presented", 0, 0,
       [&] {
         gpu_mark_frame_presented();
         return gpu_backend_status().direct_present;
       }},
      {"record_camera", 0, 0,
       [&] {
         const float m12[12] = {}, m16[16] = {}, v6[6] = {}, c3[3] = {};
         gpu_record_camera(m12, m16, v6, c3, state, 3);
         return 0;
       }},
      {"texture_entry before an upload", 0, 1, [&] { return gpu_texture_entry(state); }},
      {"texture_needs_upload before an upload", 0, 1, [&] { return gpu_texture_needs_upload(state); }},
      {"texture_cached before an upload", 0, 0, [&] { return gpu_texture_cached(state); }},
      {"upload_texture_levels of the wrong size", 0, 0,
       [&] { return gpu_upload_texture_levels(state, 2, 2, 2, std::vector<uint8_t>(16)); }},
      {"upload_texture_raw", 0, 1, [&] { return gpu_upload_texture_raw(state, 2, 2, sixteen); }},
      {"texture_cached after it", 0, 1, [&] { return gpu_texture_cached(state); }},
      {"texture_needs_upload after it", 0, 0, [&] { return gpu_texture_needs_upload(state); }},
  };
  for (const RenderBackend backend : {RenderBackend::Software, RenderBackend::Vulkan}) {
    SCOPED_TRACE(gpu_backend_name(backend));
    ASSERT_TRUE(start(backend)) << error_;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(backend == RenderBackend::Vulkan ? c.vulkan : c.software, c.run());
    }
    // These calls return nothing to compare. The check after them shows that none of them,
    // including a detach with no window attached, changes whether the native renderer is active.
    gpu_set_smooth_fog(true);
    gpu_set_bloom_enabled(true);
    gpu_set_shadows_enabled(true);
    gpu_attach_window(nullptr);
    EXPECT_EQ(backend == RenderBackend::Vulkan, gpu_native_active());
  }
}

TEST_F(VulkanRendererTest, RestartsAcrossBackends) {
  // Vulkan on both sides of software covers the switch in each direction, and a second Vulkan
  // start after a release. The loop never calls gpu_shutdown(), so gpu_initialize() itself has to
  // give up the previous backend.
  const RenderBackend order[] = {RenderBackend::Vulkan, RenderBackend::Software,
                                 RenderBackend::Vulkan};
  for (const RenderBackend backend : order) {
    SCOPED_TRACE(gpu_backend_name(backend));
    ASSERT_TRUE(start(backend)) << error_;
    const bool vulkan = backend == RenderBackend::Vulkan;
    EXPECT_EQ(vulkan, gpu_vulkan_active());
    EXPECT_EQ(vulkan, gpu_native_active());
    EXPECT_EQ(vulkan ? 2u : 0u, gpu_backend_status().active_backend);
    EXPECT_EQ(vulkan, vulkan_state().device != VK_NULL_HANDLE);  // the old one was released
  }
}

TEST_F(VulkanRendererTest, SmoothFogReachesTheVulkanSwitch) {
  // Has to come before start(), because the switch is expected to be on as soon as the start
  // returns. gpu_set_smooth_fog() then turns it off on the running renderer.
  setenv("KESTRIN_FOG_CURVE", "smooth", 1);
  ASSERT_TRUE(start(RenderBackend::Vulkan)) << error_;
  EXPECT_TRUE(vulkan_state().smooth_fog);
  gpu_set_smooth_fog(false);
  EXPECT_FALSE(vulkan_state().smooth_fog);
}

TEST_F(VulkanRendererTest, FailedStartsLeaveTheReasonInErrorAndStatus) {
  struct Case {
    const char* name;
    const char* loader;  // TERVALO_VULKAN_LOADER, nullptr: the system's
    const char* icd;     // VK_ICD_FILENAMES, nullptr: the test's
    const char* error;
  };
#ifdef _WIN32
  // A system library without the lookup; the partial loader beside this
  // program (a bare name would be looked for in the system directory only).
  const char* no_lookup = "kernel32.dll";
  const std::string partial =
      (kestrin::platform::executable_path()->parent_path() / PARTIAL_VULKAN_LOADER).string();
#else
  const char* no_lookup = "libc.so.6";
  const std::string partial = PARTIAL_VULKAN_LOADER;
#endif
  // Each row gets one step further: the library does not open, it opens without
  // vkGetInstanceProcAddr, it lacks a later entry point, and at last creating the instance fails.
  // -9 is VK_ERROR_INCOMPATIBLE_DRIVER.
  const Case cases[] = {
      {"no loader", "libkestrin-absent-vulkan.so.1", nullptr, kLoaderMissing},
      {"a loader without the lookup", no_lookup, nullptr, "vkGetInstanceProcAddr unavailable"},
      {"a loader without one entry point", partial.c_str(), nullptr,
       "Vulkan entry point missing: vkCmdCopyImage"},
      // Last: wine's Vulkan reads the driver list from the environment wine
      // itself was started with, which the program cannot change.
      {"no driver", nullptr, "/nonexistent/kestrin_icd.json",
       "create(&ci, nullptr, &s.instance) (VkResult -9)"},
  };
  const std::optional<std::string> icd = env_value("VK_ICD_FILENAMES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.icd != nullptr && test_support::running_under_wine()) {
      GTEST_SKIP() << "under wine the driver list comes from wine's own environment";
    }
    if (c.loader != nullptr) setenv("TERVALO_VULKAN_LOADER", c.loader, 1);
    if (c.icd != nullptr) setenv("VK_ICD_FILENAMES", c.icd, 1);
    EXPECT_FALSE(start(RenderBackend::Vulkan));
    EXPECT_EQ(c.error, error_);
    const GeBackendStatus s = gpu_backend_status();
    EXPECT_EQ(2u, s.configured_backend);
    // The request stays on record as 2 while 0 is active. Falling back to software with a log line
    // is the work of gpu_start_backend(); gpu_initialize() only reports the failure.
    EXPECT_EQ(0u, s.active_backend);
    EXPECT_EQ(c.error, s.message);
    EXPECT_FALSE(gpu_native_active());
    // This also covers the rows whose library did open: a start that fails halfway must let go of
    // it.
    EXPECT_EQ(nullptr, vulkan_state().loader);
    // The last row needs the system's loader, so an override must not outlive its own row.
    unsetenv("TERVALO_VULKAN_LOADER");
    if (icd) setenv("VK_ICD_FILENAMES", icd->c_str(), 1);
  }
}

// Custom 16384 x 16384: the start holds only the 1 GiB read-back buffer, which
// the driver grants; a render target's 4-sample depth image of that size
// (8 GiB) it cannot hold, and says so through the call's text.
TEST_F(VulkanRendererTest, AnInternalSizeTheDriverCannotHoldGivesTheCallText) {
  RenderingSettings& r = host_settings().Rendering;
  r.InternalResolutionMode = InternalResolutionMode::Custom;
  r.InternalWidth = 16384;
  r.InternalHeight = 16384;
  ASSERT_TRUE(start(RenderBackend::Vulkan)) << error_;
  EXPECT_EQ(16384u, gpu_backend_status().render_width);
  std::string thrown;
  // Called below the facade, so the exception reaches the test, whereas a draw turns the same
  // failure into a stopped renderer. The final check shows that the throw alone leaves the
  // renderer active. If nothing is thrown, the text stays empty and fails the test for "vk".
  try {
    vulkan_create_image(16384, 16384, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                        VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                        VK_SAMPLE_COUNT_4_BIT);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  // -2 is VK_ERROR_OUT_OF_DEVICE_MEMORY. Only the start and the end are compared, which leaves
  // open which Vulkan call ran out.
  EXPECT_TRUE(thrown.starts_with("vk") && thrown.ends_with("(VkResult -2)")) << thrown;
  EXPECT_TRUE(gpu_native_active());
}

TEST_F(VulkanRendererTest, StartRulesOfTheLinuxBuild) {
  const std::string d3d = "[ge-backend] Direct3D 12 is not part of the Linux build; using Vulkan";
  const std::string fallback = std::string("[ge-backend] Vulkan could not start (") +
                               kLoaderMissing + "); using the software renderer";
  struct Case {
    const char* name;
    RenderBackend backend;
    bool chosen;
    bool loader;
    bool started;
    uint8_t active;
    std::vector<std::string> lines;
  };
  // The chosen flag decides what a failed Vulkan start means. Without it the software renderer
  // takes over, the start succeeds and the reason becomes a log line. With it the start fails,
  // nothing is logged and the reason goes to error_. A DirectX12 choice is replaced by Vulkan and
  // may still fall back although it was chosen, which gives both lines, the replacement first.
  const Case cases[] = {
      {"Vulkan by default", RenderBackend::Vulkan, false, true, true, 2, {}},
      {"Vulkan by default, no loader", RenderBackend::Vulkan, false, false, true, 0, {fallback}},
      {"Vulkan chosen, no loader", RenderBackend::Vulkan, true, false, false, 0, {}},
#ifndef _WIN32  // the Windows build starts Direct3D 12 (its own tests)
      {"DirectX12", RenderBackend::DirectX12, true, true, true, 2, {d3d}},
      {"DirectX12, no loader", RenderBackend::DirectX12, true, false, true, 0, {d3d, fallback}},
#endif
      {"Software", RenderBackend::Software, true, false, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_settings().Rendering.Backend = c.backend;
    if (!c.loader) setenv("TERVALO_VULKAN_LOADER", "libkestrin-absent-vulkan.so.1", 1);
    std::vector<std::string> lines;
    EXPECT_EQ(c.started, gpu_start_backend(c.chosen, &error_, &lines));
    EXPECT_EQ(c.lines, lines);
    // A failed start also reports 0, so the value means a running software renderer only together
    // with a true return.
    EXPECT_EQ(c.active, gpu_backend_status().active_backend);
    if (!c.started) {
      EXPECT_EQ(kLoaderMissing, error_);
    }
    unsetenv("TERVALO_VULKAN_LOADER");
  }
}

}  // namespace
}  // namespace tervalo

/*
 * Checks the gpu_ functions, which pass calls on to the installed backend, and the movie and
 * dialog draws that they build themselves. The fixture installs a recording backend; a test calls
 * the facade and then reads what reached the recorder, such as call names, uploads and submitted
 * vertices. The installed backend, the host settings and the fog curve's environment variable
 * belong to the whole process, so the fixture clears them after each of its tests.
 */
#include "gpu/gpu_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "tests/gpu/recording_backend.h"

namespace tervalo {
namespace {

using test_support::RecordingBackend;

// GoogleTest builds a new fixture for each test, so the recorder starts with empty lists and
// default answers every time.
class FacadeTest : public testing::Test {
 protected:
  void SetUp() override {
    host_settings() = HostSettings{};
    // The movie draw needs a nonzero render size. This 16:9 size is slightly wider in shape than
    // 480 by 272, so such a movie gets bars at the sides.
    backend.status.render_width = 1920;
    backend.status.render_height = 1080;
    gpu_install_backend(&backend);
  }
  void TearDown() override {
    // The facade was given a bare pointer to a member of this fixture, so it has to be replaced
    // here, before that member is destroyed.
    gpu_install_backend(nullptr);
    host_settings() = HostSettings{};
    unsetenv("KESTRIN_FOG_CURVE");
  }
  RecordingBackend backend;
};

TEST(GpuBackendName, ByValue) {
  EXPECT_STREQ("software", gpu_backend_name(0u));
  EXPECT_STREQ("directx12", gpu_backend_name(1u));
  EXPECT_STREQ("Vulkan", gpu_backend_name(2u));
  EXPECT_STREQ("unknown", gpu_backend_name(7u));
}

TEST_F(FacadeTest, EveryRoutedOperationReachesTheChosenBackendOnce) {
  GeDrawState state;
  const GeNativeDraw draw;
  const std::vector<GeStagedVertex> vertices(3);
  const std::vector<uint32_t> indices{0, 1, 2};
  // Four packed vertices of 10 bytes each, matching the count of 4 passed to gpu_draw_packed_0115.
  const std::vector<uint8_t> bytes(40);
  // Holds 2 by 2 RGBA pixels, 2 * 2 * 4 = 16 bytes; the readback and the raw upload both use it.
  std::vector<uint8_t> out(16);
  const std::array<float, 128> block{};
  const std::vector<PaletteEntry> palette(16);
  const float m12[12] = {}, m16[16] = {}, v6[6] = {}, c3[3] = {};
  int x, y, w, h;
  struct Case {
    const char* call;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"submit_triangles", [&] { gpu_submit_triangles(state, vertices); }},
      {"draw_packed_0115", [&] { gpu_draw_packed_0115(state, draw, bytes, 4, indices); }},
      {"draw_native", [&] { gpu_draw_native(state, draw, vertices, indices); }},
      {"native_active", [&] { gpu_native_active(); }},
      {"upload_texture_rgba", [&] { gpu_upload_texture_rgba(state, 2, 2, std::vector<uint8_t>(16)); }},
      {"copy_readback", [&] { gpu_copy_readback(out); }},
      {"display_framebuffer", [&] { gpu_display_framebuffer(); }},
      {"end_frame", [&] { gpu_end_frame(5); }},
      {"readback_frame", [&] { gpu_readback_frame(); }},
      {"upload_light_block", [&] { gpu_upload_light_block(block); }},
      {"upload_palette", [&] { gpu_upload_palette(palette); }},
      {"texture_is_framebuffer", [&] { gpu_texture_is_framebuffer(state); }},
      {"mark_frame_presented", [&] { gpu_mark_frame_presented(); }},
      {"record_camera", [&] { gpu_record_camera(m12, m16, v6, c3, state, 3); }},
      {"presented_framebuffer", [&] { gpu_presented_framebuffer(); }},
      {"refresh_texture_key", [&] { gpu_refresh_texture_key(state); }},
      {"present_rect", [&] { gpu_present_rect(640, 480, x, y, w, h); }},
      {"direct_present_active", [&] { gpu_direct_present_active(); }},
      {"bind_framebuffer_target", [&] { gpu_bind_framebuffer_target(state); }},
      {"backend_status", [&] { gpu_backend_status(); }},
      {"set_bloom_enabled", [&] { gpu_set_bloom_enabled(true); }},
      {"set_display_framebuffer", [&] { gpu_set_display_framebuffer(0x04000000); }},
      {"attach_window", [&] { gpu_attach_window(nullptr); }},
      {"set_shadows_enabled", [&] { gpu_set_shadows_enabled(true); }},
      {"set_smooth_fog", [&] { gpu_set_smooth_fog(true); }},
      {"count_host_draw", [&] { gpu_count_host_draw(state, vertices); }},
      {"texture_cached", [&] { gpu_texture_cached(state); }},
      {"texture_entry", [&] { gpu_texture_entry(state); }},
      {"texture_needs_upload", [&] { gpu_texture_needs_upload(state); }},
      {"upload_texture_raw", [&] { gpu_upload_texture_raw(state, 2, 2, out); }},
      {"upload_texture_levels", [&] { gpu_upload_texture_levels(state, 2, 2, 1, std::vector<uint8_t>(16)); }},
      {"widescreen_hud", [&] { gpu_widescreen_hud(state); }},
      {"shutdown", [&] { gpu_shutdown(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    backend.calls.clear();
    c.run();
    // Comparing the whole list catches a missing call, a repeated call and a call to the wrong
    // method in one check.
    EXPECT_EQ(std::vector<std::string>{c.call}, backend.calls);
  }
  // Fixed in the facade for every backend.
  backend.calls.clear();
  EXPECT_FALSE(gpu_query_stub(state));
  gpu_noop_hook(state);
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(FacadeTest, InitialiseShutsDownFirstThenSetsTheFogCurveFromTheEnvironment) {
  struct Case {
    const char* curve;  // nullptr: unset
    bool smooth;
  };
  // The value is matched exactly, case included: "Smooth" leaves the smooth curve off, just as an
  // unset variable does.
  const Case cases[] = {{nullptr, false}, {"smooth", true}, {"Smooth", false}, {"linear", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve != nullptr ? c.curve : "unset");
    if (c.curve != nullptr) {
      setenv("KESTRIN_FOG_CURVE", c.curve, 1);
    } else {
      unsetenv("KESTRIN_FOG_CURVE");
    }
    backend.calls.clear();
    // Start from the opposite value, so that a wrong argument to set_smooth_fog shows: the unset
    // row starts at true and must end at false.
    backend.smooth_fog = !c.smooth;
    std::string error;
    EXPECT_TRUE(gpu_initialize(&error));
    EXPECT_EQ((std::vector<std::string>{"shutdown", "initialize", "set_smooth_fog"}), backend.calls);
    EXPECT_EQ(c.smooth, backend.smooth_fog);
  }
}

TEST(MovieQuad, TwoTrianglesOverTheRectangle) {
  const std::array<GeStagedVertex, 6> quad = build_movie_quad(10, 20, 100, 50, 64, 32, 0xFF112233);
  // The corners run top left, top right, bottom left, then top right, bottom right, bottom left.
  // Entry 4 is therefore the corner opposite entry 0, which the later tests rely on. The right
  // edge is 10 + 100 = 110 and the bottom 20 + 50 = 70; u and v count texels rather than running
  // from 0 to 1.
  const float expected[6][4] = {{10, 20, 0, 0},   {110, 20, 64, 0},  {10, 70, 0, 32},
                                {110, 20, 64, 0}, {110, 70, 64, 32}, {10, 70, 0, 32}};
  for (size_t i = 0; i < quad.size(); ++i) {
    SCOPED_TRACE(i);
    const GeStagedVertex& v = quad[i];
    EXPECT_EQ(expected[i][0], v.x);
    EXPECT_EQ(expected[i][1], v.y);
    EXPECT_EQ(expected[i][2], v.u);
    EXPECT_EQ(expected[i][3], v.v);
    EXPECT_EQ(0.0f, v.z);
    EXPECT_EQ(1.0f, v.w);
    EXPECT_EQ(0xFF112233u, v.color);
    EXPECT_EQ(0xFF000100u, v.alpha_word);
    EXPECT_EQ(3u, v.texfunc_word);
    EXPECT_EQ(0u, v.env_color);
    EXPECT_EQ(1.0f, v.fog_factor);
    EXPECT_EQ(0u, v.fog_word);
    EXPECT_EQ(1.0f, v.q);
    EXPECT_EQ(0.0f, v.normal[0] + v.normal[1] + v.normal[2]);
  }
}

TEST_F(FacadeTest, MovieOf480x272IsLetterboxedIntoA1920x1080TargetOnBlack) {
  const std::vector<uint8_t> frame(480 * 272 * 4, 0x80);
  ASSERT_TRUE(gpu_draw_movie_frame(0x04000000, 480, 272, frame));
  ASSERT_EQ(1u, backend.uploads.size());
  EXPECT_EQ(0x4D4F564945010500u, backend.uploads[0].key);
  // The order matters: black covers the whole 480 by 272 screen first and the image goes over it,
  // so the bars stay black.
  ASSERT_EQ(2u, backend.submits.size());

  const RecordingBackend::Submit& black = backend.submits[0];
  EXPECT_EQ(0u, black.state.textured);
  EXPECT_EQ(0xFF000000u, black.vertices[0].color);
  EXPECT_EQ(480.0f, black.vertices[4].x);
  EXPECT_EQ(272.0f, black.vertices[4].y);

  // scale = min(1080 / 272, 1920 / 480); width = scale * 480 * 480 / 1920.
  const double width = 1080.0 / 272.0 * 480.0 * 480.0 / 1920.0;  // 476.47
  // The height decides the scale, as 1080 / 272 = 3.97 is below 1920 / 480 = 4. The image is then
  // 1905.9 render pixels wide, which is 476.47 on the 480 wide screen and leaves (480 - 476.47) /
  // 2 = 1.76 on each side.
  const RecordingBackend::Submit& image = backend.submits[1];
  EXPECT_EQ(1u, image.state.textured);
  EXPECT_EQ(0u, image.state.blend);
  EXPECT_NEAR((480.0 - width) / 2, image.vertices[0].x, 1e-3);  // 1.76
  EXPECT_NEAR(0.0, image.vertices[0].y, 1e-3);
  EXPECT_NEAR(480.0 - (480.0 - width) / 2, image.vertices[4].x, 1e-3);
  EXPECT_NEAR(272.0, image.vertices[4].y, 1e-3);
  // Texture coordinates keep the size of the source frame; only the positions are scaled.
  EXPECT_EQ(480.0f, image.vertices[4].u);
  EXPECT_EQ(272.0f, image.vertices[4].v);
}

TEST_F(FacadeTest, DialogOverlayIsAnAlphaBlendedReplaceQuadOverTheScreen) {
  const std::vector<uint8_t> image(4 * 2 * 4, 0xFF);
  ASSERT_TRUE(gpu_draw_dialog_overlay(0x04088000, 4, 2, image));
  // Unlike the movie, the dialog has no black quad beneath it, so it blends with what the target
  // already holds.
  ASSERT_EQ(1u, backend.submits.size());
  const RecordingBackend::Submit& s = backend.submits[0];
  EXPECT_EQ(0x4449414C4F470001u, s.state.texture_key);
  EXPECT_EQ(s.state.texture_key, s.state.texture_key_2);
  EXPECT_EQ(0x0FFF0D1Au, s.state.tex_address);
  EXPECT_EQ(0x04088000u, s.state.fb_address);
  EXPECT_EQ(1u, s.state.blend);
  EXPECT_EQ(2u, s.state.blend_src);
  EXPECT_EQ(3u, s.state.blend_dst);
  EXPECT_EQ(1u, s.state.plain_texture);
  EXPECT_EQ(0x103u, s.vertices[0].texfunc_word);
  EXPECT_EQ(4.0f, s.vertices[4].u);
  EXPECT_EQ(2.0f, s.vertices[4].v);
}

TEST_F(FacadeTest, SyntheticDrawsRefuseWithoutUploading) {
  struct Case {
    const char* name;
    bool movie;
    bool active;
    uint32_t width, height;
    int64_t byte_delta;  // added to width * height * 4
    bool drawn;
  };
  // Each refused row breaks one condition and keeps the others valid. The last two rows fix the
  // movie's width limit: 16385 is refused and 16384 accepted, both with a buffer of the exact
  // size.
  const Case cases[] = {
      {"dialog, inactive", false, false, 4, 4, 0, false},
      {"dialog, width 0", false, true, 0, 4, 0, false},
      {"dialog, height 0", false, true, 4, 0, 0, false},
      {"dialog, one byte short", false, true, 4, 4, -1, false},
      {"movie, inactive", true, false, 4, 4, 0, false},
      {"movie, width 0", true, true, 0, 4, 0, false},
      {"movie, one byte short", true, true, 4, 4, -1, false},
      {"movie, 16385 wide", true, true, 16385, 16, 0, false},
      {"movie, 16384 wide", true, true, 16384, 16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.uploads.clear();
    backend.active = c.active;
    // The sum is signed and 64 bits wide so that -1 really subtracts: 4 * 4 * 4 - 1 = 63 bytes. A
    // row with a zero side has to keep a delta of 0, because a total of -1 would convert to a huge
    // size.
    const std::vector<uint8_t> pixels(
        static_cast<size_t>(int64_t{c.width} * c.height * 4 + c.byte_delta));
    const bool drawn = c.movie ? gpu_draw_movie_frame(0x04000000, c.width, c.height, pixels)
                               : gpu_draw_dialog_overlay(0x04000000, c.width, c.height, pixels);
    EXPECT_EQ(c.drawn, drawn);
    EXPECT_EQ(c.drawn ? 1u : 0u, backend.uploads.size());
  }
}

TEST_F(FacadeTest, MovieNeedsARenderSize) {
  // Letterboxing divides by the render width to get back to screen units, so a width of zero has
  // no usable result and the draw has to refuse before it uploads.
  backend.status.render_width = 0;
  const std::vector<uint8_t> pixels(4 * 4 * 4);
  EXPECT_FALSE(gpu_draw_movie_frame(0x04000000, 4, 4, pixels));
  EXPECT_TRUE(backend.uploads.empty());
}

}  // namespace
}  // namespace tervalo

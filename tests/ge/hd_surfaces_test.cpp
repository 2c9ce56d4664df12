// High-resolution surfaces and FXAA: which targets get a surface, resizing,
// which textures resolve to a surface, coverage, the UI mask, the RGB
// readers, and FXAA on hand-computed images.

#include "ge/hd_surfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ge/texture_probe.h"
#include "tests/ge/raster_fixture.h"

namespace {

using raster_test::vertex;
using tervalo::HdSurface;
using tervalo::RasterState;

void reset_hd() {
  tervalo::set_hd_capture_active(false);
  tervalo::set_hd_surface_textures_enabled(false);
  tervalo::hd_surfaces().clear();
  tervalo::hd_depth_buffers().clear();
  tervalo::ui_masks().clear();
  tervalo::surface_reads().clear();
}

class HdSurfaceTest : public raster_test::RasterTest {
 public:
  HdSurfaceTest() {
    reset_hd();
    tervalo::set_hd_capture_active(true);
  }
  ~HdSurfaceTest() override { reset_hd(); }

  const HdSurface& surface() { return tervalo::hd_surfaces().at(raster_scene::kColor & 0x1FFFFF); }
  uint32_t hd_pixel(int x, int y) {
    uint32_t value;
    std::memcpy(&value, surface().pixels.data() + 4 * (y * 1280 + x), 4);
    return value;
  }
  // A state sampling a 512-wide texture in VRAM at the target itself.
  RasterState sampling_target(RasterState s) {
    s.texture_enabled = true;
    s.texture.address = raster_scene::kColor;
    s.texture.format = 3;
    s.texture.buffer_width = 512;
    s.texture.width = 512;
    s.texture.height = 512;
    return s;
  }
};

TEST_F(HdSurfaceTest, OnlyValidNativeTargetsOfStride512GetAPass) {
  struct Case {
    const char* name;
    void (*change)(RasterState&);
    bool prepared;
  };
  const Case cases[] = {
      {"stride 512", [](RasterState&) {}, true},
      {"stride 480", [](RasterState& s) { s.stride = 480; }, false},
      {"stride 1024", [](RasterState& s) { s.stride = 1024; }, false},
      {"already HD", [](RasterState& s) { s.hd = true; }, false},
      {"invalid", [](RasterState& s) { s.valid = false; }, false},
      {"no host colour view", [](RasterState& s) { s.color_pixels = nullptr; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tervalo::hd_surfaces().clear();
    RasterState s = state();
    c.change(s);
    RasterState hd;
    EXPECT_EQ(c.prepared, tervalo::prepare_hd_pass(s, &hd));
    EXPECT_EQ(c.prepared ? 1u : 0u, tervalo::hd_surfaces().size());
    if (c.prepared) {
      EXPECT_TRUE(hd.hd);
      EXPECT_EQ(1280, hd.stride);
      EXPECT_EQ(1279, hd.scissor_x1);
      EXPECT_EQ(719, hd.scissor_y1);
      EXPECT_EQ(1280u, hd.depth_stride);
      EXPECT_EQ(1280u * 720 * 2, tervalo::hd_depth_buffers().at(raster_scene::kDepth & 0x1FFFFF).size());
    }
  }
  tervalo::set_hd_capture_active(false);
  RasterState hd;
  EXPECT_FALSE(tervalo::prepare_hd_pass(state(), &hd));
}

TEST_F(HdSurfaceTest, AFormatChangeResizesKeepingBytesAndASelfSampledTargetIsNotResolved) {
  tervalo::set_hd_surface_textures_enabled(true);
  RasterState s565 = raster_scene::target_state(rt(), true, 0);
  RasterState hd;
  ASSERT_TRUE(tervalo::prepare_hd_pass(s565, &hd));
  ASSERT_EQ(1843200u, surface().pixels.size());
  tervalo::hd_surfaces().at(raster_scene::kColor & 0x1FFFFF).pixels[1843199] = 0xAB;
  // The 8888 draw samples the target it is drawing into, in the very pass
  // that resizes the surface: not complete yet, so not resolved.
  ASSERT_TRUE(tervalo::prepare_hd_pass(sampling_target(state()), &hd));
  EXPECT_EQ(3686400u, surface().pixels.size());
  EXPECT_EQ(0xAB, surface().pixels[1843199]);
  EXPECT_EQ(0, surface().pixels[1843200]);
  EXPECT_EQ(nullptr, hd.texture.hd_pixels);
  EXPECT_TRUE(surface().complete);
  // The next pass finds it complete.
  ASSERT_TRUE(tervalo::prepare_hd_pass(sampling_target(state()), &hd));
  ASSERT_NE(nullptr, hd.texture.hd_pixels);
  EXPECT_EQ(surface().pixels, *hd.texture.hd_pixels);
}

TEST_F(HdSurfaceTest, OnlyATextureMatchingACompleteSurfaceResolves) {
  tervalo::set_hd_surface_textures_enabled(true);
  RasterState hd;
  ASSERT_TRUE(tervalo::prepare_hd_pass(state(), &hd));  // the surface, complete
  struct Case {
    const char* name;
    void (*change)(RasterState&);
    bool resolved;
  };
  const Case cases[] = {
      {"matching", [](RasterState&) {}, true},
      {"swizzled", [](RasterState& s) { s.texture.swizzled = 1; }, false},
      {"level 1", [](RasterState& s) { s.texture.level = 1; }, false},
      {"width 479", [](RasterState& s) { s.texture.width = 479; }, false},
      {"format mismatch", [](RasterState& s) { s.texture.format = 1; }, false},
      {"no surface there", [](RasterState& s) { s.texture.address += 0x100000; }, false},
      {"outside VRAM", [](RasterState& s) { s.texture.address = 0x08000000; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterState s = sampling_target(state());
    c.change(s);
    ASSERT_TRUE(tervalo::prepare_hd_pass(s, &hd));
    EXPECT_EQ(c.resolved, hd.texture.hd_pixels != nullptr);
  }
  // Without the switch nothing is attached.
  tervalo::set_hd_surface_textures_enabled(false);
  ASSERT_TRUE(tervalo::prepare_hd_pass(sampling_target(state()), &hd));
  EXPECT_EQ(nullptr, hd.texture.hd_pixels);
}

// While the probe is armed, every HD pass of a draw sampling VRAM counts a
// surface read: resolved or not, and whether its bytes overlap a surface.
TEST_F(HdSurfaceTest, ArmedProbeCountsSurfaceReads) {
  tervalo::set_hd_surface_textures_enabled(true);
  RasterState hd;
  ASSERT_TRUE(tervalo::prepare_hd_pass(state(), &hd));  // the surface at kColor, complete
  RasterState into_other = state();
  into_other.address = raster_scene::kColor + 0x100000;
  const RasterState reading = sampling_target(into_other);
  ASSERT_TRUE(tervalo::prepare_hd_pass(reading, &hd));
  EXPECT_TRUE(tervalo::surface_reads().empty());  // not armed
  tervalo::set_texture_inspect_probe(true, 240, 136);
  ASSERT_TRUE(tervalo::prepare_hd_pass(reading, &hd));
  ASSERT_TRUE(tervalo::prepare_hd_pass(reading, &hd));
  RasterState near = reading;  // starts inside the 8888 surface's 0x88000 bytes
  near.texture.address = raster_scene::kColor + 0x1000;
  ASSERT_TRUE(tervalo::prepare_hd_pass(near, &hd));
  RasterState away = reading;
  away.texture.address = raster_scene::kColor + 0x1C0000;  // past both surfaces
  ASSERT_TRUE(tervalo::prepare_hd_pass(away, &hd));
  tervalo::set_texture_inspect_probe(false, 240, 136);
  ASSERT_EQ(3u, tervalo::surface_reads().size());
  const auto& reads = tervalo::surface_reads();
  const tervalo::SurfaceReadStats& direct = reads.begin()->second;
  EXPECT_EQ(raster_scene::kColor, direct.key.address);
  EXPECT_EQ(into_other.address, direct.key.target);
  EXPECT_TRUE(direct.hd_resolved);
  EXPECT_TRUE(direct.known_surface_overlap);
  EXPECT_EQ(2u, direct.draws);
  const tervalo::SurfaceReadStats& overlapping = std::next(reads.begin())->second;
  EXPECT_FALSE(overlapping.hd_resolved);
  EXPECT_TRUE(overlapping.known_surface_overlap);
  EXPECT_FALSE(std::prev(reads.end())->second.known_surface_overlap);
}

// Columns x0..x1 of the native target become HD columns ceil(x0 x 1280/480)
// .. ceil((x1 + 1) x 1280/480) - 1.
TEST_F(HdSurfaceTest, AFlatRectangleCoversTheScaledColumns) {
  const struct {
    int x0;
    int x1;
  } cases[] = {{0, 0}, {1, 1}, {3, 10}, {100, 101}, {479, 479}};
  const float scale = 1280.0f / 480.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x0) + ".." + std::to_string(c.x1));
    tervalo::hd_surfaces().clear();
    tervalo::raster_rectangle(rt(), ge(), state(), vertex(c.x0, 10, 0, 0xFF0000FF),
                              vertex(c.x1 + 1, 11, 0, 0xFF0000FF), stats());
    const int first = static_cast<int>(std::ceil(c.x0 * scale));
    const int last = static_cast<int>(std::ceil((c.x1 + 1) * scale)) - 1;
    const int row = 27;  // inside native row 10
    for (int x = 0; x < 1280; ++x) {
      EXPECT_EQ(x >= first && x <= last ? 0x0000FFu : 0u, hd_pixel(x, row) & 0xFFFFFF) << "column " << x;
    }
  }
}

// Native rows 16..47 become HD rows 43..127; the centre of row 127 lies past
// the scaled edge (127.06), yet it samples the texture's last row, not a
// wrapped first one.
TEST_F(HdSurfaceTest, PartlyCoveredEdgeRowsSampleInsideTheTexture) {
  constexpr uint32_t kTexture = 0x08400000;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      rt().memory.write32(kTexture + 4 * (8 * y + x), y == 0 ? 0xFF0000FFu : 0xFFFF0000u);
    }
  }
  RasterState s = state();
  s.through = true;
  s.texture_enabled = true;
  s.texture_function = 3;  // replace
  s.texture = raster_scene::texture(rt(), kTexture, 3, 3, false, false, 0);
  raster_test::RasterVertex a = vertex(16, 16), b = vertex(48, 48);
  b.s = 8;
  b.t = 8;
  tervalo::raster_rectangle(rt(), ge(), s, a, b, stats());
  EXPECT_EQ(0x0000FFu, hd_pixel(80, 43) & 0xFFFFFF);   // first row: texel row 0, red
  EXPECT_EQ(0xFF0000u, hd_pixel(80, 127) & 0xFFFFFF);  // last row: texel row 7, blue
  EXPECT_EQ(0x0000FFu, hd_pixel(127, 43) & 0xFFFFFF);  // last column, first row: red
}

TEST_F(HdSurfaceTest, UiMaskMarksOnlyThroughModeDrawsAndClearsEmptyIt) {
  RasterState through = state();
  through.through = true;
  tervalo::raster_rectangle(rt(), ge(), through, vertex(0, 0), vertex(10, 10), stats());
  tervalo::raster_rectangle(rt(), ge(), state(), vertex(5, 0), vertex(20, 10), stats());
  const std::vector<uint8_t>& mask = surface().ui_mask;
  EXPECT_EQ(1, mask[1280 * 5 + 2]);    // through only
  EXPECT_EQ(0, mask[1280 * 5 + 20]);   // overdrawn by the scene draw
  EXPECT_EQ(0, mask[1280 * 5 + 100]);  // untouched
  RasterState clear = state();
  clear.clear_mode = true;
  clear.clear_color = true;
  tervalo::raster_rectangle(rt(), ge(), through, vertex(0, 0), vertex(10, 10), stats());
  RasterState hd;
  ASSERT_TRUE(tervalo::prepare_hd_pass(clear, &hd));
  EXPECT_EQ(0, mask[1280 * 5 + 2]);
}

TEST_F(HdSurfaceTest, RgbReadersNeedTheCaptureAndTheSurfaceFormat) {
  tervalo::raster_rectangle(rt(), ge(), state(), vertex(0, 0), vertex(480, 272, 0, 0xFF336699),
                            stats());
  const std::vector<uint8_t> rgb = tervalo::hd_surface_rgb(raster_scene::kColor, 3);
  ASSERT_EQ(1280u * 720 * 3, rgb.size());
  EXPECT_EQ(0x99, rgb[0]);
  EXPECT_EQ(0x66, rgb[1]);
  EXPECT_EQ(0x33, rgb[2]);
  EXPECT_EQ(rgb, tervalo::hd_surface_rgb_fxaa(raster_scene::kColor, 3));  // uniform
  EXPECT_TRUE(tervalo::hd_surface_rgb(raster_scene::kColor, 0).empty());
  EXPECT_TRUE(tervalo::hd_surface_rgb(raster_scene::kColor + 0x1000, 3).empty());
  tervalo::set_hd_capture_active(false);
  EXPECT_TRUE(tervalo::hd_surface_rgb(raster_scene::kColor, 3).empty());
  EXPECT_TRUE(tervalo::hd_surface_rgb_fxaa(raster_scene::kColor, 3).empty());
}

// ---- FXAA ------------------------------------------------------------------

std::vector<uint8_t> gray(const std::vector<uint8_t>& values) {
  std::vector<uint8_t> rgb;
  for (uint8_t v : values) rgb.insert(rgb.end(), {v, v, v});
  return rgb;
}

TEST(Fxaa, UniformAndSinglePixelImagesStayTheSame) {
  const std::vector<uint8_t> uniform(16 * 9 * 3, 77);
  EXPECT_EQ(uniform, tervalo::fxaa_rgb(uniform, 16, 9));
  const std::vector<uint8_t> one = {255, 0, 10};
  EXPECT_EQ(one, tervalo::fxaa_rgb(one, 1, 1));
}

TEST(Fxaa, HandComputedEdges) {
  // A vertical black/white edge: the search direction runs along the edge,
  // so every sample sees its own column and nothing changes.
  const std::vector<uint8_t> edge = gray({0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255});
  EXPECT_EQ(edge, tervalo::fxaa_rgb(edge, 4, 3));
  // One white corner pixel: direction (-0.9697, 0.9697); the corner keeps
  // A = 213.8 out, C = 172.6 -> 173; its two neighbours get C = 24.6 -> 25.
  const std::vector<uint8_t> corner = gray({255, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(gray({173, 25, 0, 25, 0, 0, 0, 0, 0}), tervalo::fxaa_rgb(corner, 3, 3));
}

TEST(Fxaa, IncompleteImagesAreRefused) {
  const std::vector<uint8_t> rgb(12, 0);
  for (auto [w, h] : {std::pair{0u, 4u}, std::pair{4u, 0u}, std::pair{2u, 1u}}) {
    try {
      tervalo::fxaa_rgb(rgb, w, h);
      ADD_FAILURE() << w << "x" << h;
    } catch (const tervalo::Error& e) {
      EXPECT_STREQ("FXAA requires a complete RGB image", e.what());
    }
    try {
      tervalo::fxaa_rgba(0, w, h, rgb);
      ADD_FAILURE() << w << "x" << h;
    } catch (const tervalo::Error& e) {
      EXPECT_STREQ("GPU FXAA requires a complete RGBA frame", e.what());
    }
  }
}

// A 960 x 544 frame maps two pixels onto each mask column: with column 0
// marked as UI, pixels x = 0 and 1 keep their colour, x = 2 is smoothed;
// alpha always stays.
TEST(Fxaa, RgbaKeepsUiPixelsOfTheNativeMask) {
  constexpr uint32_t kW = 960, kH = 544, kTarget = 0x04000000;
  std::vector<uint8_t> frame(uint64_t{kW} * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &frame[(uint64_t{y} * kW + x) * 4];
      const uint8_t v = x + y < 4 ? 255 : 0;  // a white corner with a stepped edge
      p[0] = p[1] = p[2] = v;
      p[3] = 0x40;
    }
  }
  const std::vector<uint8_t> plain = tervalo::fxaa_rgba(kTarget, kW, kH, frame);
  std::vector<uint8_t>& mask = tervalo::ui_masks()[kTarget & 0x1FFFFF];
  mask.assign(512 * 1024, 0);
  for (uint32_t row = 0; row < 272; ++row) mask[row * 512] = 1;
  const std::vector<uint8_t> masked = tervalo::fxaa_rgba(kTarget, kW, kH, frame);
  tervalo::ui_masks().clear();
  const auto at = [&](const std::vector<uint8_t>& image, uint32_t x, uint32_t y) {
    return image[(uint64_t{y} * kW + x) * 4];
  };
  ASSERT_NE(at(frame, 1, 2), at(plain, 1, 2));  // FXAA changes these pixels
  ASSERT_NE(at(frame, 2, 2), at(plain, 2, 2));
  EXPECT_EQ(at(frame, 0, 2), at(masked, 0, 2));
  EXPECT_EQ(at(frame, 1, 2), at(masked, 1, 2));
  EXPECT_EQ(at(plain, 2, 2), at(masked, 2, 2));
  EXPECT_EQ(at(plain, 3, 2), at(masked, 3, 2));
  for (uint64_t i = 3; i < masked.size(); i += 4) ASSERT_EQ(0x40, masked[i]);
}

}  // namespace

// The texture-inspect probe: the cursor, the one pixel it records in native
// and HD passes, and a pooled textured draw under an armed probe.

#include "ge/texture_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ge/hd_surfaces.h"
#include "ge/texture_level.h"
#include "overrides/texture_identity.h"
#include "tests/ge/raster_fixture.h"

namespace {

using raster_test::vertex;
using tervalo::RasterState;

// Checks the probe through its process-wide state: a test arms it at a cursor, records directly or
// by way of a rectangle draw, then reads the current frame's map. Rotating that map ends a frame,
// and the tests also rotate to start from an empty one. Because arming, the capture flag and the
// HD surfaces outlive a test, the fixture resets them both before and after each.
class TextureProbeTest : public raster_test::RasterTest {
 public:
  TextureProbeTest() { reset(); }
  ~TextureProbeTest() override { reset(); }
  static void reset() {
    tervalo::set_texture_inspect_probe(false, 240, 136);
    tervalo::rotate_texture_probes();
    // The first rotation turns the current records into the previous frame's; the second puts an
    // empty frame in their place, so neither map keeps anything.
    tervalo::rotate_texture_probes();
    tervalo::set_hd_capture_active(false);
    tervalo::hd_surfaces().clear();
    tervalo::hd_depth_buffers().clear();
  }
};

TEST_F(TextureProbeTest, CursorIsClampedToTheScreen) {
  tervalo::set_texture_inspect_probe(true, 500, 300);
  EXPECT_TRUE(tervalo::texture_probe_armed());
  EXPECT_EQ((std::array<uint32_t, 2>{479, 271}), tervalo::texture_probe_cursor());
  // 0xFFFFFFFF clamps to 479, as an unsigned value does; read as -1 it would end at the left edge.
  // The cursor also moves while the probe is disarmed.
  tervalo::set_texture_inspect_probe(false, 0xFFFFFFFF, 3);
  EXPECT_FALSE(tervalo::texture_probe_armed());
  EXPECT_EQ((std::array<uint32_t, 2>{479, 3}), tervalo::texture_probe_cursor());
}

// With the cursor at (240, 136) a native pass records at that pixel, an HD
// pass at (641, 361); while the capture is on, native passes record nothing.
TEST_F(TextureProbeTest, RecordsTheCursorPixelOfNativeAndHdPasses) {
  struct Case {
    bool capture;
    bool hd;
    int32_t x;
    int32_t y;
    bool recorded;
  };
  // The HD pixel agrees with the centre of the native one scaled to 1280 x 720: 240.5 * 1280 / 480
  // = 641.3 and 136.5 * 720 / 272 = 361.3. Scaling the corner would give 640 and 360, which the
  // two neighbouring cases rule out.
  const Case cases[] = {
      {false, false, 240, 136, true},  {false, false, 241, 136, false},
      {true, true, 641, 361, true},    {true, true, 640, 361, false},
      {true, true, 641, 360, false},   {true, false, 240, 136, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capture << c.hd << " " << c.x << "," << c.y);
    // Empties the current map, so the size below counts this case alone.
    tervalo::rotate_texture_probes();
    tervalo::set_hd_capture_active(c.capture);
    tervalo::set_texture_inspect_probe(true, 240, 136);
    RasterState s = state();
    s.hd = c.hd;
    tervalo::record_texture_probe(rt(), s, c.x, c.y);
    const tervalo::TextureProbes probes = tervalo::texture_probes();
    EXPECT_EQ(c.recorded ? 1u : 0u, probes.size());
  }
  // The last case left the capture on, and that alone would silence a native pass; with it off,
  // only the disarmed probe can explain an empty map.
  tervalo::set_hd_capture_active(false);
  tervalo::set_texture_inspect_probe(false, 240, 136);
  tervalo::rotate_texture_probes();
  tervalo::record_texture_probe(rt(), state(), 240, 136);
  EXPECT_TRUE(tervalo::texture_probes().empty());  // disarmed
  RasterState clear = state();
  clear.clear_mode = true;
  tervalo::set_texture_inspect_probe(true, 240, 136);
  tervalo::record_texture_probe(rt(), clear, 240, 136);
  EXPECT_TRUE(tervalo::texture_probes().empty());  // clears never record
}

// The probe decodes the 256 x 256 texture inside a pool job, on that
// participant alone; the image is the same as without the probe.
TEST_F(TextureProbeTest, ArmedProbeOverAPooledTexturedDrawRecordsTheIdentity) {
  constexpr uint32_t kTexture = 0x08400000;
  for (uint32_t i = 0; i < 256 * 256; ++i) rt().memory.write32(kTexture + 4 * i, i * 2654435761u);
  RasterState s = state();
  s.through = true;
  s.texture_enabled = true;
  s.texture = raster_scene::texture(rt(), kTexture, 3, 8, false, false, 0);
  const auto draw = [&] {
    rt().memory.zero(raster_scene::kColor, 512 * 272 * 4);
    raster_test::RasterVertex a = vertex(0, 0), b = vertex(480, 272);
    b.s = 256;
    b.t = 256;
    tervalo::raster_rectangle(rt(), ge(), s, a, b, stats());
    std::vector<uint8_t> image(512 * 272 * 4);
    rt().memory.copy_out(raster_scene::kColor, image);
    return image;
  };
  const std::vector<uint8_t> plain = draw();
  tervalo::set_texture_inspect_probe(true, 240, 136);
  const std::vector<uint8_t> probed = draw();
  EXPECT_EQ(plain, probed);

  // The identity covers the whole decoded level, not the one texel under the cursor, so the
  // expected value needs the full decode.
  std::vector<uint8_t> decoded(256 * 256 * 4);
  ASSERT_TRUE(tervalo::decode_texture_rgba(rt(), s.texture, decoded.data(), decoded.size(), false));
  // A copy of the map: overlay refers into it and is still read after the rotation below has
  // emptied the current one.
  const tervalo::TextureProbes probes = tervalo::texture_probes();
  ASSERT_EQ(1u, probes.count(raster_scene::kColor & 0x1FFFFF));
  const tervalo::TextureProbeSample& overlay =
      probes.at(raster_scene::kColor & 0x1FFFFF)[tervalo::kProbeOverlay];
  EXPECT_TRUE(overlay.present);
  EXPECT_EQ(kestrin::overrides::texture_identity_v1(256, 256, decoded), overlay.id);
  EXPECT_EQ(71u, overlay.id.size());
  EXPECT_EQ(kTexture, overlay.address);
  EXPECT_EQ(256u, overlay.width);
  EXPECT_FALSE(probes.at(raster_scene::kColor & 0x1FFFFF)[tervalo::kProbeScene].present);
  // The hub's rotation moves the records to the previous frame.
  tervalo::rotate_texture_probes();
  EXPECT_TRUE(tervalo::texture_probes().empty());
  EXPECT_EQ(overlay.id, tervalo::previous_texture_probes()
                            .at(raster_scene::kColor & 0x1FFFFF)[tervalo::kProbeOverlay]
                            .id);
}

}  // namespace

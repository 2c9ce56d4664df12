// The raster batch: draws deferred inside a RasterBatchScope land byte for
// byte as the same calls made one by one, counts included, also where the
// batch has to flush before a draw.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/raster_scene.h"
#include "ge/display_list.h"
#include "ge/raster_state.h"
#include "ge/raster_thread_pool.h"
#include "tests/ge/raster_hazard_scenes.h"
#include "guest/sdk/ge_list.h"

namespace {

using tervalo::GeDrawStats;
using tervalo::RasterState;
using tervalo::RasterTriangle;
using tervalo::RasterVertex;

constexpr uint32_t kRowBytes = raster_scene::kStride * 4;

struct Scene {
  std::unique_ptr<tervalo::Runtime> rt = std::make_unique<tervalo::Runtime>(0x2000000);
  tervalo::GeState ge;
  GeDrawStats stats;

  // EDRAM starts with the same noise in every scene, so that texture reads
  // of not yet drawn pixels differ from drawn ones.
  Scene() {
    raster_scene::set_viewport(ge);
    raster_scene::Random rng(99);
    raster_scene::fill_edram_noise(*rt, rng);
  }

  // A target without depth at `address`; rows up to `last_row`.
  RasterState target(uint32_t address, int32_t last_row = 271) const {
    RasterState s = raster_scene::target_state(*rt, true);
    s.address = address;
    s.color_pixels = rt->memory.host_pointer(address, uint64_t{kRowBytes} * 272);
    s.depth_stride = 0;
    s.depth_pixels = nullptr;
    s.scissor_y1 = last_row;
    return s;
  }

  // `state` textured from the 8888 rows at `address` (512 texels a row).
  RasterState textured(RasterState s, uint32_t address) const {
    s.texture_enabled = true;
    s.texture_function = 3;  // the texel as it is
    s.texture = raster_scene::texture(*rt, address, 3, 9, false, false, 0);
    return s;
  }

  // Sprites given as (x0, y0, x1, y1) with the colour `color`, texture
  // coordinates equal to the screen position.
  void sprites(const RasterState& s, const std::vector<std::array<float, 4>>& boxes, uint32_t color) {
    std::vector<RasterVertex> v;
    for (const auto& box : boxes) {
      RasterVertex a, b;
      a.x = a.s = box[0];
      a.y = a.t = box[1];
      b.x = b.s = box[2];
      b.y = b.t = box[3];
      a.z = b.z = 100.0f;
      b.color = color;
      v.push_back(a);
      v.push_back(b);
    }
    tervalo::raster_rectangles(*rt, ge, s, v.data(), v.size(), stats);
  }

  // A through-mode triangle pair covering the box, texture coordinates
  // equal to the screen position (upside down with `flip`).
  void quad(const RasterState& s, float x0, float y0, float x1, float y1, uint32_t color,
            bool flip = false) {
    const auto corner = [&](float x, float y) {
      RasterVertex v;
      v.x = v.s = x;
      v.y = y;
      v.t = flip ? y0 + y1 - y : y;
      v.z = 100.0f;
      v.color = color;
      return v;
    };
    const std::vector<RasterVertex> v = {corner(x0, y0), corner(x1, y0), corner(x0, y1),
                                         corner(x1, y0), corner(x1, y1), corner(x0, y1)};
    std::vector<RasterTriangle> list;
    tervalo::RasterTriangleList sink_list{&ge.registers, &s, &stats, &list};
    const tervalo::TriangleSink sink = tervalo::raster_triangle_sink(sink_list);
    for (size_t i = 0; i < v.size(); i += 3) {
      tervalo::clip_and_emit_triangle(ge.registers, s, v[i], v[i + 1], v[i + 2], true, stats, sink);
    }
    tervalo::raster_triangles(*rt, ge, s, list, stats);
  }
};

struct Rendered {
  std::vector<uint8_t> edram;
  uint64_t tested = 0;
  uint64_t written = 0;
  GeDrawStats stats;
};

Rendered render(const std::function<void(Scene&)>& draws, bool batched) {
  Scene scene;
  {
    std::unique_ptr<tervalo::RasterBatchScope> batch;
    if (batched) batch = std::make_unique<tervalo::RasterBatchScope>(true);
    draws(scene);
  }
  return {scene.rt->memory.edram(), scene.stats.tested, scene.stats.written, scene.stats};
}

void expect_batch_equals_one_by_one(const std::function<void(Scene&)>& draws) {
  const Rendered one_by_one = render(draws, false);
  const Rendered batched = render(draws, true);
  EXPECT_TRUE(batched.edram == one_by_one.edram);
  EXPECT_EQ(batched.tested, one_by_one.tested);
  EXPECT_EQ(batched.written, one_by_one.written);
  EXPECT_GT(one_by_one.written, 0u);
}

constexpr uint32_t kTarget = raster_scene::kColor;
constexpr uint32_t kLowRows = kTarget + 200 * kRowBytes;  // rows 200.. of the target

struct BatchCase {
  const char* name;
  std::function<void(Scene&)> draws;
};

// Each case gives a batch a reason to flush (or to leave a draw out) that,
// ignored, would let one participant's rows read or overwrite another's
// pixels out of list order.
const BatchCase kCases[] = {
    {"TextureReadsRowsAPendingDrawWrites",
     [](Scene& s) {
       s.sprites(s.target(kTarget), {{0, 200, 480, 264}, {40, 210, 90, 250}}, 0xFF00FF00);
       s.quad(s.textured(s.target(kTarget, 99), kLowRows), 0, 0, 480, 64, 0xFFFFFFFF);
     }},
    {"DrawWritesRowsAPendingDrawTexturesFrom",
     [](Scene& s) {
       // Its last rows read the rows the sprites start with.
       s.quad(s.textured(s.target(kTarget, 99), kLowRows), 0, 0, 480, 64, 0xFFFFFFFF, true);
       s.sprites(s.target(kTarget), {{0, 200, 480, 264}, {40, 210, 90, 250}}, 0xFF0000FF);
     }},
    {"TargetMovesOntoRowsOfThePendingOne",
     [](Scene& s) {
       s.sprites(s.target(kTarget), {{0, 0, 480, 272}, {10, 10, 20, 20}}, 0xFF0000FF);
       s.sprites(s.target(kTarget + 100 * kRowBytes), {{0, 0, 480, 100}, {5, 5, 9, 9}}, 0xFFFF0000);
     }},
    {"LineAndPointAfterPendingSprites",
     [](Scene& s) {
       const RasterState t = s.target(kTarget);
       s.sprites(t, {{0, 0, 480, 272}, {10, 10, 20, 20}}, 0xFF0000FF);
       RasterVertex a, b;
       a.x = 0, a.y = 5, b.x = 300, b.y = 150;
       a.color = b.color = 0xFFFFFFFF;
       tervalo::raster_line(*s.rt, s.ge, t, a, b, true, s.stats);
       tervalo::raster_point(*s.rt, s.ge, t, b, true, s.stats);
     }},
    {"DepthRowsSharedByAShortDepthStride",
     [](Scene& s) {
       RasterState t = s.target(kTarget);
       t.depth_stride = 256;
       t.depth_address = raster_scene::kDepth;
       t.depth_pixels = s.rt->memory.host_pointer(raster_scene::kDepth, 256 * 2 * 272);
       t.depth_write = true;
       t.depth_test_enabled = true;
       t.depth_func = 7;
       s.sprites(s.target(kTarget), {{0, 0, 480, 272}, {10, 10, 20, 20}}, 0xFF0000FF);
       s.quad(t, 0, 0, 480, 272, 0xFF00FFFF);
       s.quad(t, 100, 50, 400, 200, 0xFFFF00FF);
     }},
    {"StripsAndFansAcrossSetUpBlocks",
     [](Scene& s) {
       // Clip-space vertices, some outside the clip volume, with depth.
       raster_scene::Random rng(3);
       std::vector<RasterVertex> v;
       for (int i = 0; i < 300; ++i) {
         RasterVertex p;
         p.clip_w = rng.uniform(1.0f, 3.0f);
         p.x = rng.uniform(-1.3f, 1.3f) * p.clip_w;
         p.y = rng.uniform(-1.3f, 1.3f) * p.clip_w;
         p.z = rng.uniform(-1.1f, 1.0f) * p.clip_w;
         p.color = static_cast<uint32_t>(rng.next()) | 0xFF000000u;
         v.push_back(p);
       }
       RasterState t = raster_scene::target_state(*s.rt, true);
       t.depth_test_enabled = t.depth_write = true;
       t.depth_func = 7;
       for (uint32_t type : {4u, 5u, 3u}) {
         tervalo::raster_primitives(*s.rt, s.ge, s.ge.registers, t, v.data(), v.size(), type, false,
                                    s.stats);
       }
       tervalo::raster_flush();  // `v` ends here
     }},
    {"MoreDrawsThanOneBatchHolds",
     [](Scene& s) {
       raster_scene::Random rng(8);
       const RasterState t = s.target(kTarget);
       for (int i = 0; i < 600; ++i) {
         const float x = std::floor(rng.uniform(0.0f, 440.0f));
         const float y = std::floor(rng.uniform(0.0f, 240.0f));
         s.sprites(t, {{x, y, x + 40, y + 30}, {x + 10, y + 5, x + 15, y + 50}},
                   static_cast<uint32_t>(rng.next()));
       }
     }},
    {"ClearUnderPendingDrawsAndDrawsOverIt",
     [](Scene& s) {
       std::vector<uint8_t> mask(raster_scene::kStride * 272, 7);
       RasterState t = s.target(kTarget);
       t.ui_mask = mask.data();
       t.through = true;
       s.sprites(t, {{0, 0, 480, 272}, {10, 10, 20, 20}}, 0xFF0000FF);
       RasterState clear = t;
       clear.clear_mode = clear.clear_color = clear.clear_stencil = true;
       s.sprites(clear, {{50, 40, 300, 200}}, 0x80402010);
       s.sprites(t, {{100, 100, 120, 260}, {0, 0, 4, 4}}, 0xFFFFFF00);
       // The UI mask is host memory: keep it in the compared bytes.
       tervalo::raster_flush();
       s.rt->memory.copy_in(0x041C0000, mask);
     }},
};

class RasterBatchCases : public ::testing::TestWithParam<BatchCase> {};

TEST_P(RasterBatchCases, BatchEqualsTheDrawsOneByOne) { expect_batch_equals_one_by_one(GetParam().draws); }

INSTANTIATE_TEST_SUITE_P(Flushes, RasterBatchCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A draw that reads its own target, or whose depth buffer lies in its colour
// buffer, leaves the bytes of the serial order however many threads the
// pool has, batched or not (ge_raster_scene_tool repeats this under several
// pool sizes; the ThreadSanitizer build runs it with the host's threads).
class RasterHazards : public ::testing::TestWithParam<raster_hazards::HazardCase> {};

TEST_P(RasterHazards, PooledAndBatchedEqualSerial) {
  const std::vector<uint8_t> serial = raster_hazards::render_hazard(GetParam(), true, false);
  const std::vector<uint8_t> pooled = raster_hazards::render_hazard(GetParam(), false, false);
  const std::vector<uint8_t> batched = raster_hazards::render_hazard(GetParam(), false, true);
  EXPECT_TRUE(pooled == serial);
  EXPECT_TRUE(batched == serial);
}

INSTANTIATE_TEST_SUITE_P(SelfOverlap, RasterHazards, ::testing::ValuesIn(raster_hazards::kHazardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The busy frame: 42 draws with overlapping opaque and blended triangles,
// sprites and a clear, all on one target, in one batch.
TEST(RasterBatch, BusyFrameEqualsTheDrawsOneByOne) {
  const auto render_scene = [](bool batched) {
    tervalo::Runtime rt(0x2000000);
    const raster_scene::Frame frame = raster_scene::build_frame(rt, 5, true);
    Rendered out;
    GeDrawStats stats;
    raster_scene::render_frame(rt, frame, stats, batched);
    out.stats = stats;
    out.edram = rt.memory.edram();
    out.tested = stats.tested;
    out.written = stats.written;
    return out;
  };
  const Rendered one_by_one = render_scene(false);
  const Rendered batched = render_scene(true);
  EXPECT_TRUE(batched.edram == one_by_one.edram);
  EXPECT_EQ(batched.tested, one_by_one.tested);
  EXPECT_EQ(batched.written, one_by_one.written);
  // Set-up's screen counters, gathered per block at the flush.
  const GeDrawStats& a = batched.stats;
  const GeDrawStats& b = one_by_one.stats;
  EXPECT_EQ(a.screen_vertices, b.screen_vertices);
  EXPECT_EQ(a.maxscreen, b.maxscreen);
  EXPECT_EQ((std::array<float, 4>{a.screen_min[0], a.screen_min[1], a.screen_max[0], a.screen_max[1]}),
            (std::array<float, 4>{b.screen_min[0], b.screen_min[1], b.screen_max[0], b.screen_max[1]}));
}

// A list run batches its draws: a transfer reading the target in the same
// list must see them drawn.
TEST(RasterBatch, ListTransferSeesTheDrawsBeforeIt) {
  tervalo::Runtime rt(0x2000000);
  constexpr uint32_t kList = 0x08400000;
  constexpr uint32_t kVertices = 0x08500000;
  constexpr uint32_t kCopy = 0x08600000;
  GeListBuilder builder;
  GeListBuilder* b = &builder;
  ge_list_init(b, rt.memory.host_pointer(kList, 0x1000), kList);
  ge_base(b, kList);
  ge_frame_buffer(b, kTarget, raster_scene::kStride, 3);
  ge_cmd(b, 0xD4, 0);
  ge_cmd(b, 0xD5, (271u << 10) | 479u);
  // Two through-mode sprites of 8888 colour: 16-bit positions.
  ge_vtype(b, (7u << 2) | (2u << 7) | (1u << 23));
  ge_vaddr(b, kVertices);
  const uint16_t corners[4][2] = {{0, 0}, {64, 4}, {16, 1}, {32, 3}};
  for (int i = 0; i < 4; ++i) {
    const uint32_t at = kVertices + 12 * i;
    rt.memory.write32(at, i < 2 ? 0xFF0000FFu : 0xFF00FF00u);
    rt.memory.write16(at + 4, corners[i][0]);
    rt.memory.write16(at + 6, corners[i][1]);
    rt.memory.write16(at + 8, 0);
  }
  ge_prim(b, GE_PRIM_SPRITES, 4);
  ge_transfer(b, kTarget, raster_scene::kStride, 0, 0, kCopy, 64, 0, 0, 64, 4, 4);
  ge_finish(b, 0);
  ge_end(b);
  tervalo::GeList list;
  list.id = 0x35000000;
  list.start = list.pc = kList;
  std::vector<tervalo::GeCallbackEntry> callbacks;
  ASSERT_TRUE(tervalo::run_ge_list(rt, list, callbacks));
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const bool second = x >= 16 && x < 32 && y >= 1 && y < 3;
      EXPECT_EQ(rt.memory.read32(kCopy + 4 * (y * 64 + x)) & 0xFFFFFF, second ? 0x00FF00u : 0x0000FFu)
          << x << "," << y;
    }
  }
}

TEST(RasterBatch, DrawsWaitForTheFlushOrTheScopesEnd) {
  if (tervalo::RasterThreadPool::instance().thread_count() < 2) GTEST_SKIP() << "no pool, no batch";
  Scene s;
  const uint32_t before = s.rt->memory.read32(kTarget);
  {
    tervalo::RasterBatchScope outer(true);
    {
      tervalo::RasterBatchScope inner(true);  // the outer scope keeps the batch
      s.sprites(s.target(kTarget), {{0, 0, 8, 8}, {8, 8, 16, 16}}, 0xFF0000FF);
    }
    EXPECT_TRUE(tervalo::raster_batch_pending());
    EXPECT_EQ(s.rt->memory.read32(kTarget), before);
    EXPECT_EQ(s.stats.written, 0u);
    tervalo::raster_flush_before_access(kTarget + 272 * kRowBytes, 4);  // past the target
    EXPECT_TRUE(tervalo::raster_batch_pending());
    tervalo::raster_flush_before_access(kTarget + 0x600000, 4);  // the last mirror of pixel (0, 0)
    EXPECT_FALSE(tervalo::raster_batch_pending());
    EXPECT_EQ(s.rt->memory.read32(kTarget) & 0xFFFFFF, 0x0000FFu);  // alpha is the stencil
    s.sprites(s.target(kTarget), {{0, 0, 8, 8}, {8, 8, 16, 16}}, 0xFF00FF00);
  }
  EXPECT_FALSE(tervalo::raster_batch_pending());
  EXPECT_EQ(s.rt->memory.read32(kTarget) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(s.stats.written, 2u * 128u);
}

}  // namespace

#pragma once

// A busy 480 x 272 frame for the software rasterizer, fixed by a seed and
// given in clip space: a clear of colour and depth, opaque textured
// perspective triangles with depth writes, alpha-blended and alpha-tested
// triangles, and through-mode sprites. Used by bench/raster_bench and by
// the tests that render the same frame under different pool settings.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ge/ge_state.h"
#include "ge/raster_state.h"
#include "ge/texture_level.h"
#include "runtime/runtime.h"

namespace raster_scene {

using tervalo::GeDrawStats;
using tervalo::GeState;
using tervalo::RasterState;
using tervalo::RasterTriangle;
using tervalo::RasterVertex;

constexpr uint32_t kColor = 0x04000000;
constexpr uint32_t kDepth = 0x04088000;
constexpr int32_t kStride = 512;

// xorshift64*: the same sequence on every host.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2654435761u + 0x9E3779B97F4A7C15ull) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next() >> 40) / 16777216.0f;
  }

 private:
  uint64_t state_;
};

inline uint32_t float_word(uint32_t command, float value) {
  return (command << 24) | (std::bit_cast<uint32_t>(value) >> 8);
}

// Registers for clipping and set-up: viewport onto 480 x 272, depth on
// 0..65535, smooth shading, no culling, clipping of z on.
inline void set_viewport(GeState& ge) {
  auto& r = ge.registers;
  r[0x42] = float_word(0x42, 240.0f);
  r[0x43] = float_word(0x43, -136.0f);
  r[0x44] = float_word(0x44, 32767.5f);
  r[0x45] = float_word(0x45, 240.0f);
  r[0x46] = float_word(0x46, 136.0f);
  r[0x47] = float_word(0x47, 32767.5f);
  r[0x4C] = 0x4C000000;
  r[0x4D] = 0x4D000000;
  r[0x50] = 0x50000001;
  r[0x1C] = 0x1C000001;
}

// Describes a texture of `format` at `address` through the texture
// registers, the way the draw path does.
inline tervalo::GeTextureLevel texture(tervalo::Runtime& rt, uint32_t address, int32_t format,
                                       uint32_t log2_size, bool swizzled, bool bilinear,
                                       uint32_t clut_address) {
  GeState ge;
  auto& r = ge.registers;
  r[0xA0] = 0xA0000000 | (address & 0xFFFFF0);
  r[0xA8] = 0xA8000000 | (((address >> 24) & 0xF) << 16) | (1u << log2_size);
  r[0xB8] = 0xB8000000 | (log2_size << 8) | log2_size;
  r[0xB0] = 0xB0000000 | (clut_address & 0xFFFFF0);
  r[0xB1] = 0xB1000000 | (((clut_address >> 24) & 0xF) << 16);
  r[0xC5] = 0xC5000000 | 3 | (0xFF << 8);  // 8888 entries, mask 0xFF
  r[0xC3] = 0xC3000000 | static_cast<uint32_t>(format);
  r[0xC2] = 0xC2000000 | (swizzled ? 1 : 0);
  r[0xC6] = 0xC6000000 | (bilinear ? 0x101 : 0);
  return tervalo::describe_texture_level(rt, ge, 0);
}

// A target of 8888 pixels at kColor with a depth buffer at kDepth.
inline RasterState target_state(tervalo::Runtime& rt, bool views, uint32_t format = 3) {
  RasterState s;
  s.valid = true;
  s.format = format;
  s.bytes_per_pixel = format == 3 ? 4 : 2;
  s.stride = kStride;
  s.address = kColor;
  s.scissor_x0 = 0;
  s.scissor_y0 = 0;
  s.scissor_x1 = 479;
  s.scissor_y1 = 271;
  s.depth_stride = kStride;
  s.depth_address = kDepth;
  if (views) {
    s.color_pixels = rt.memory.host_pointer(kColor, uint64_t{kStride} * s.bytes_per_pixel * 272);
    s.depth_pixels = rt.memory.host_pointer(kDepth, uint64_t{kStride} * 2 * 272);
  }
  return s;
}

struct Draw {
  enum Kind { kClear, kTriangles, kSprites } kind = kTriangles;
  RasterState state;
  std::vector<RasterVertex> vertices;  // clip space (triangles) or pairs
};

struct Frame {
  GeState ge;
  std::vector<Draw> draws;
};

// The frame: `opaque` and `blended` triangles in 30 and 10 draws, `sprites`
// sprites; the busy frame is (3000, 1000, 100) with the default sizes.
struct FrameShape {
  int opaque = 3000;
  int opaque_draws = 30;
  float opaque_min = 20.0f, opaque_max = 120.0f;
  int blended = 1000;
  int blended_draws = 10;
  float blended_min = 20.0f, blended_max = 100.0f;
  int sprites = 100;
  // Where triangle centres fall (the frame reaches past every edge).
  float center_x_min = -10.0f, center_x_max = 490.0f;
  float center_y_min = -10.0f, center_y_max = 282.0f;
};

// One triangle of about `area` pixels around a random point, its vertices
// in clip space with w between 1 and 4.
inline void add_triangle(Random& rng, float area, float tex_size, const FrameShape& shape,
                         std::vector<RasterVertex>& out) {
  const float k = rng.uniform(0.6f, 1.7f);
  const float base = std::sqrt(2.0f * area * k);
  const float height = 2.0f * area / base;
  const float skew = rng.uniform(0.0f, 1.0f);
  const float angle = rng.uniform(0.0f, 6.2831853f);
  const float cx = rng.uniform(shape.center_x_min, shape.center_x_max);
  const float cy = rng.uniform(shape.center_y_min, shape.center_y_max);
  const float depth = rng.uniform(2000.0f, 60000.0f);
  const float local[3][2] = {{0.0f, 0.0f}, {base, 0.0f}, {base * skew, height}};
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float u0 = rng.uniform(0.0f, tex_size), v0 = rng.uniform(0.0f, tex_size);
  for (int i = 0; i < 3; ++i) {
    const float lx = local[i][0] - base * 0.5f, ly = local[i][1] - height * 0.5f;
    const float sx = cx + lx * ca - ly * sa;
    const float sy = cy + lx * sa + ly * ca;
    const float sz = depth + rng.uniform(-500.0f, 500.0f);
    const float w = rng.uniform(1.0f, 4.0f);
    RasterVertex v;
    v.x = (sx - 240.0f) / 240.0f * w;
    v.y = (sy - 136.0f) / -136.0f * w;
    v.z = (sz - 32767.5f) / 32767.5f * w;
    v.clip_w = w;
    v.s = u0 + local[i][0] * 0.7f;
    v.t = v0 + local[i][1] * 0.7f;
    v.color = static_cast<uint32_t>(rng.next()) | 0xFF000000u;
    out.push_back(v);
  }
}

// Texture memory in RAM.
constexpr uint32_t kClut8Texture = 0x08100000;  // 256 x 256, swizzled
constexpr uint32_t kClut = 0x08120000;          // 256 entries of 8888
constexpr uint32_t k5551Texture = 0x08130000;   // 128 x 128
constexpr uint32_t k4444Texture = 0x08140000;   // 64 x 64
constexpr uint32_t k8888Texture = 0x08150000;   // 64 x 64

// Fills all of EDRAM with words from `rng`.
inline void fill_edram_noise(tervalo::Runtime& rt, Random& rng) {
  for (uint32_t a = 0; a < tervalo::GuestMemory::kEdramSize; a += 4) {
    rt.memory.write32(tervalo::GuestMemory::kEdramStart + a, static_cast<uint32_t>(rng.next()));
  }
}

inline void fill_textures(tervalo::Runtime& rt, uint64_t seed) {
  Random rng(seed ^ 0x5EED);
  for (uint32_t a = kClut8Texture; a < 0x08160000; a += 4) {
    rt.memory.write32(a, static_cast<uint32_t>(rng.next()));
  }
}

inline Frame build_frame(tervalo::Runtime& rt, uint64_t seed, bool views, const FrameShape& shape = {}) {
  fill_textures(rt, seed);
  Frame frame;
  set_viewport(frame.ge);
  Random rng(seed);
  const RasterState target = target_state(rt, views);

  Draw clear;
  clear.kind = Draw::kClear;
  clear.state = target;
  clear.state.clear_mode = clear.state.clear_color = clear.state.clear_stencil = true;
  clear.state.clear_depth = true;
  RasterVertex c0, c1;
  c0.x = 0.0f, c0.y = 0.0f, c0.z = 0.0f;
  c1.x = 480.0f, c1.y = 272.0f, c1.z = 0.0f;
  c1.color = 0xFF302010;
  clear.vertices = {c0, c1};
  frame.draws.push_back(clear);

  RasterState opaque = target;
  opaque.texture_enabled = true;
  opaque.depth_test_enabled = true;
  opaque.depth_func = 7;  // greater or equal
  opaque.depth_write = true;
  const tervalo::GeTextureLevel clut8 = texture(rt, kClut8Texture, 5, 8, true, true, kClut);
  const tervalo::GeTextureLevel t5551 = texture(rt, k5551Texture, 1, 7, false, false, 0);
  for (int d = 0; d < shape.opaque_draws; ++d) {
    Draw draw;
    draw.state = opaque;
    draw.state.texture = d % 2 == 0 ? clut8 : t5551;
    const float size = static_cast<float>(draw.state.texture.width);
    for (int i = 0; i < shape.opaque / shape.opaque_draws; ++i) {
      add_triangle(rng, rng.uniform(shape.opaque_min, shape.opaque_max), size, shape, draw.vertices);
    }
    frame.draws.push_back(std::move(draw));
  }

  RasterState blended = target;
  blended.texture_enabled = true;
  blended.texture_alpha = true;
  blended.depth_test_enabled = true;
  blended.depth_func = 7;
  blended.depth_write = false;
  blended.blend_enabled = true;
  blended.blend_src = 2;
  blended.blend_dst = 3;
  blended.alpha_test = true;
  blended.alpha_func = 6;  // greater than
  blended.alpha_ref = 0x20;
  blended.alpha_mask = 0xFF;
  blended.texture = texture(rt, k4444Texture, 2, 6, false, true, 0);
  for (int d = 0; d < shape.blended_draws; ++d) {
    Draw draw;
    draw.state = blended;
    for (int i = 0; i < shape.blended / shape.blended_draws; ++i) {
      add_triangle(rng, rng.uniform(shape.blended_min, shape.blended_max), 64.0f, shape, draw.vertices);
    }
    frame.draws.push_back(std::move(draw));
  }

  Draw sprites;
  sprites.kind = Draw::kSprites;
  sprites.state = target;
  sprites.state.through = true;
  sprites.state.texture_enabled = true;
  sprites.state.texture_alpha = true;
  sprites.state.texture = texture(rt, k8888Texture, 3, 6, false, false, 0);
  for (int i = 0; i < shape.sprites; ++i) {
    RasterVertex a, b;
    a.x = std::floor(rng.uniform(0.0f, 456.0f));
    a.y = std::floor(rng.uniform(0.0f, 248.0f));
    a.z = b.z = 65535.0f;
    b.x = a.x + 24.0f;
    b.y = a.y + 24.0f;
    a.s = a.t = 0.0f;
    b.s = b.t = 24.0f;
    b.color = 0xFFFFFFFF;
    sprites.vertices.push_back(a);
    sprites.vertices.push_back(b);
  }
  frame.draws.push_back(std::move(sprites));
  return frame;
}

// Renders the frame the way the CPU road does: clip, set up and rasterize
// each triangle draw; sprites and the clear as rectangles. With `batched`
// the draws share pool dispatches (tervalo::RasterBatchScope).
inline void render_frame(tervalo::Runtime& rt, const Frame& frame, GeDrawStats& stats,
                         bool batched = true) {
  std::optional<tervalo::RasterBatchScope> batch;
  if (batched) batch.emplace(true);
  for (const Draw& draw : frame.draws) {
    if (draw.kind == Draw::kTriangles) {
      tervalo::raster_primitives(rt, frame.ge, frame.ge.registers, draw.state, draw.vertices.data(),
                                 draw.vertices.size(), 3, false, stats);
    } else {
      tervalo::raster_rectangles(rt, frame.ge, draw.state, draw.vertices.data(),
                                 draw.vertices.size(), stats);
    }
  }
}

}  // namespace raster_scene

#pragma once

// The busy frame of bench/raster_scene.h as the facade receives it from the
// CPU-transform road: each triangle draw clipped and set up by the GE's own
// functions (clip_and_emit_triangle, setup_triangle) and handed over as
// screen-space GeStagedVertex with one GeDrawState per draw; the sprites and
// the clear as rectangles of two triangles. Textured states carry a texture
// key of their own ("BENC" and the texture's index) and are plain textures.

#include <algorithm>
#include <vector>

#include "bench/raster_scene.h"
#include "gpu/ge_records.h"

namespace raster_scene {

using tervalo::GeDrawState;
using tervalo::GeStagedVertex;
using tervalo::RasterVertex;

struct GpuDraw {
  GeDrawState state;
  std::vector<GeStagedVertex> vertices;
};

inline GeStagedVertex staged(const RasterVertex& v, bool perspective) {
  GeStagedVertex out;
  out.x = v.x;
  out.y = v.y;
  out.z = v.z;
  out.w = perspective ? v.clip_w : 1.0f;
  out.color = v.color;
  out.u = v.s;
  out.v = v.t;
  return out;
}

struct SinkContext {
  const tervalo::GeRegisters* registers;
  const tervalo::RasterState* state;
  tervalo::GeDrawStats* stats;
  std::vector<GeStagedVertex>* out;
};

inline bool emit(void* context, const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
          uint32_t flat_color) {
  SinkContext& c = *static_cast<SinkContext*>(context);
  tervalo::RasterTriangle triangle;
  if (!tervalo::setup_triangle(*c.registers, *c.state, v0, v1, v2, flat_color, *c.stats, triangle)) {
    return false;
  }
  for (const RasterVertex* v : {&v0, &v1, &v2}) c.out->push_back(staged(*v, !c.state->through));
  return true;
}

inline GeDrawState draw_state(const tervalo::RasterState& r, uint32_t texture_index) {
  GeDrawState s;
  s.primitive = 3;
  s.fb_address = r.address;
  s.fb_width = 512;
  s.fb_format = r.format;
  s.through = r.through;
  s.textured = r.texture_enabled;
  s.tex_address = r.texture.address;
  s.tex_width = r.texture.width;
  s.tex_height = r.texture.height;
  s.tex_format = 3;
  s.tex_function = r.texture_function;
  s.tex_alpha = r.texture_alpha;
  s.mag_linear = s.min_linear = r.texture.bilinear;
  s.texture_key = 0x42454E4300000000ull + texture_index;  // "BENC" and the texture
  s.texture_key_2 = s.texture_key;
  s.plain_texture = 1;
  s.blend = r.blend_enabled;
  s.blend_src = r.blend_src;
  s.blend_dst = r.blend_dst;
  s.alpha_test = r.alpha_test;
  s.alpha_func = r.alpha_func;
  s.alpha_ref = r.alpha_ref;
  s.alpha_mask = r.alpha_mask;
  s.depth_test = r.depth_test_enabled;
  s.depth_write = r.depth_write;
  s.depth_func = r.depth_func;
  s.clear = r.clear_mode;
  s.clear_color = r.clear_color;
  s.clear_alpha = r.clear_stencil;
  s.clear_depth = r.clear_depth;
  return s;
}

// Two triangles per pair of corner vertices.
inline void add_rectangles(const Draw& draw, std::vector<GeStagedVertex>& out) {
  for (size_t i = 0; i + 1 < draw.vertices.size(); i += 2) {
    const RasterVertex& a = draw.vertices[i];
    const RasterVertex& b = draw.vertices[i + 1];
    auto corner = [&](float x, float y, float s, float t) {
      RasterVertex v = b;
      v.x = x, v.y = y, v.s = s, v.t = t;
      return staged(v, false);
    };
    out.push_back(corner(a.x, a.y, a.s, a.t));
    out.push_back(corner(b.x, a.y, b.s, a.t));
    out.push_back(corner(a.x, b.y, a.s, b.t));
    out.push_back(corner(b.x, a.y, b.s, a.t));
    out.push_back(corner(b.x, b.y, b.s, b.t));
    out.push_back(corner(a.x, b.y, a.s, b.t));
  }
}

// The frame as the facade receives it, and the distinct textures it samples.
inline std::vector<GpuDraw> gpu_frame(const raster_scene::Frame& frame, std::vector<uint32_t>* textures) {
  std::vector<GpuDraw> draws;
  tervalo::GeDrawStats stats;
  for (const Draw& d : frame.draws) {
    uint32_t index = 0;
    if (d.state.texture_enabled) {
      const auto found = std::find(textures->begin(), textures->end(), d.state.texture.address);
      index = static_cast<uint32_t>(found - textures->begin());
      if (found == textures->end()) textures->push_back(d.state.texture.address);
    }
    GpuDraw g{draw_state(d.state, index), {}};
    if (d.kind == Draw::kTriangles) {
      SinkContext context{&frame.ge.registers, &d.state, &stats, &g.vertices};
      for (size_t i = 0; i + 2 < d.vertices.size(); i += 3) {
        tervalo::clip_and_emit_triangle(frame.ge.registers, d.state, d.vertices[i],
                                        d.vertices[i + 1], d.vertices[i + 2], d.state.through,
                                        stats, {&emit, &context});
      }
    } else {
      add_rectangles(d, g.vertices);
    }
    g.state.vertex_count = static_cast<uint32_t>(g.vertices.size());
    draws.push_back(std::move(g));
  }
  return draws;
}

}  // namespace raster_scene

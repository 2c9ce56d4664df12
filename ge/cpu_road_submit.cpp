/*
 * Converts vertices that the CPU has transformed into the backend's staged form and submits them.
 * Both submit functions first derive the effective state from the snapshot and ask once whether
 * its texture is held, as the colour rules depend on both. The squeeze is a separate pair:
 * squeeze_applies decides, and squeeze_through_draw changes vertices, raster state and snapshot
 * together. That must happen before a submit, which reads the vertices and the snapshot as they
 * then stand.
 */
#include "ge/cpu_road_submit.h"

#include <cmath>

#include "ge/draw_state.h"
#include "gpu/gpu_backend.h"
#include "ge/ge_environment.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

// A screen-space vertex with the draw-state words of `s`.
GeStagedVertex screen_vertex(const GeDrawState& s, float x, float y, float z, float w, uint32_t color,
                             float u, float v, float fog, float q) {
  GeStagedVertex out;
  out.x = x;
  out.y = y;
  out.z = z;
  out.w = w;
  out.color = color;
  out.u = u;
  out.v = v;
  out.alpha_word = alpha_test_word(s);
  out.texfunc_word = 0;
  out.env_color = s.env_color;
  out.fog_factor = fog;
  out.fog_word = fog_word(s);
  out.q = q;
  out.flags_word = 0;
  return out;
}

GeStagedVertex screen_vertex(const GeDrawState& s, const RasterVertex& v, uint32_t color) {
  return screen_vertex(s, v.x, v.y, v.z, v.clip_w, color, v.s, v.t, v.fog, v.q);
}

bool texture_held(const GeDrawState& effective) {
  return effective.textured && gpu_texture_cached(effective);
}

// Replaces NaN, infinities and values near 0 with 1.
float usable_q(float q) { return std::isfinite(q) && std::fabs(q) >= 1e-20f ? q : 1.0f; }

}  // namespace

void submit_setup_triangles(const GeDrawState& snapshot, const std::vector<RasterTriangle>& triangles) {
  if (!gpu_native_active() || triangles.empty()) return;
  const GeDrawState effective = effective_draw_state(snapshot);
  const bool held = texture_held(effective);
  // Reused across draws of this thread: the backend copies what it is given.
  thread_local std::vector<GeStagedVertex> out;
  out.clear();
  out.reserve(triangles.size() * 3);
  for (const RasterTriangle& t : triangles) {
    for (const RasterVertex& v : t.vertices) {
      // The triangle's single colour replaces the vertex colour first, so the colour rules apply
      // to either.
      const uint32_t color = gpu_vertex_color(effective, held, t.flat ? t.flat_color : v.color);
      out.push_back(screen_vertex(effective, v, color));
    }
  }
  gpu_submit_triangles(effective, out);
}

void submit_sprites(const GeDrawState& snapshot, std::span<const RasterVertex> vertices) {
  if (!gpu_native_active() || vertices.size() < 2) return;
  const GeDrawState effective = effective_draw_state(snapshot);
  const bool held = texture_held(effective);
  // Testing k + 1 leaves out an unpaired last vertex and avoids the unsigned wrap of size() - 1 on
  // an empty span.
  for (size_t k = 0; k + 1 < vertices.size(); k += 2) {
    const RasterVertex& a = vertices[k];
    const RasterVertex& b = vertices[k + 1];
    const uint32_t c = effective.clear ? b.color : gpu_vertex_color(effective, held, b.color);
    const float qa = usable_q(a.q);
    const float qb = usable_q(b.q);
    // Opposite values such as 1 and -1 average to 0, so the mean needs its own check.
    const float qm = usable_q((a.q + b.q) / 2.0f);
    const float zm = (a.z + b.z) / 2.0f;
    const float fm = (a.fog + b.fog) / 2.0f;
    const GeStagedVertex A = screen_vertex(effective, a.x, a.y, a.z, 1.0f, c, a.s, a.t, a.fog, qa);
    // a and b are opposite corners, and the other two mix their x and y: (10,20) and (30,50) add
    // (30,20) and (10,50). Depth, fog and q there are the midpoints.
    const GeStagedVertex B = screen_vertex(effective, b.x, a.y, zm, 1.0f, c, b.s, a.t, fm, qm);
    const GeStagedVertex C = screen_vertex(effective, b.x, b.y, b.z, 1.0f, c, b.s, b.t, b.fog, qb);
    const GeStagedVertex D = screen_vertex(effective, a.x, b.y, zm, 1.0f, c, a.s, b.t, fm, qm);
    const GeStagedVertex six[6] = {A, B, C, A, C, D};
    // One backend draw per sprite: the backend counts draws, and in clear
    // mode takes the stencil value from a draw's first vertex.
    gpu_submit_triangles(effective, six);
  }
}

bool squeeze_applies(uint32_t type, const WidescreenHud& hud, float span, const RasterState& state,
                     bool texture_is_framebuffer) {
  if (type < 3 || type > 6 || hud.scale == 1.0f || state.clear_mode) return false;
  // A factor the backend got wrong (0, negative, not finite) squeezes nothing.
  if (!(hud.scale > 0.0f) || !std::isfinite(hud.scale) || !std::isfinite(hud.center)) return false;
  // The negated form also rejects a NaN span or ratio.
  if (!(span * hud.ratio < 432.0f)) return false;
  if (state.depth_test_enabled && !state.depth_write) return false;
  return !(state.texture_enabled && texture_is_framebuffer);
}

// Call only after squeeze_applies returned true, because that is where a zero or non-finite factor
// is ruled out.
void squeeze_through_draw(const WidescreenHud& hud, std::vector<RasterVertex>& vertices,
                          RasterState& state, GeDrawState& snapshot) {
  // With centre 240 and factor 1.25, x 40 moves to 80 while x 240 stays.
  for (RasterVertex& v : vertices) v.x = (v.x - hud.center) / hud.scale + hud.center;
  // Both edges round inwards. With the same factor a scissor of 0 to 479 becomes 48 to 431, the
  // right edge being 431.2 before the floor.
  const float x0 = std::ceil((static_cast<float>(state.scissor_x0) - hud.center) / hud.scale + hud.center);
  const float x1 = std::floor((static_cast<float>(state.scissor_x1) - hud.center) / hud.scale + hud.center);
  state.scissor_x0 = static_cast<int32_t>(x0);
  state.scissor_x1 = static_cast<int32_t>(x1);
  // The CPU rasterizer reads the raster state and the backend reads the snapshot, so both need the
  // new scissor.
  snapshot.scissor_x1 = static_cast<uint32_t>(state.scissor_x0);
  snapshot.scissor_x2 = static_cast<uint32_t>(state.scissor_x1);
  snapshot.widescreen_adjusted = 1;
}

bool stage_vertices_enabled() {
  static const bool on = env_switch("TERVALO_GE_GPU_STAGE_VERTICES");
  return on;
}

// Uses the snapshot as given and each vertex's own colour, without the effective state or the flat
// colour.
std::vector<GeStagedVertex> staging_vertices(const GeDrawState& snapshot,
                                             const std::vector<RasterVertex>& vertices) {
  std::vector<GeStagedVertex> out;
  out.reserve(vertices.size());
  for (const RasterVertex& v : vertices) out.push_back(screen_vertex(snapshot, v, v.color));
  return out;
}

}  // namespace tervalo

// Clipping against the clip volume, the screen mapping and triangle set-up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "ge/raster_state.h"

namespace tervalo {
namespace {

constexpr int kPlanesWithoutZ = 4;
constexpr int kPlanesWithZ = 6;

// At least 0 on the inner side of the plane. The z planes come last, so a plane count of 4 leaves
// them out.
float plane_value(const RasterVertex& v, int plane) {
  switch (plane) {
    case 0: return v.clip_w + v.x;
    case 1: return v.clip_w - v.x;
    case 2: return v.clip_w + v.y;
    case 3: return v.clip_w - v.y;
    case 4: return v.clip_w + v.z;
    default: return v.clip_w - v.z;
  }
}

uint32_t lerp_color(uint32_t a, uint32_t b, float f) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xFF);
    const float cb = static_cast<float>((b >> shift) & 0xFF);
    // Adding 0.5 before the cast rounds to nearest: 0 to 255 at f 0.5 gives 128.
    const float v = ca + (cb - ca) * f + 0.5f;
    // NaN and values below 0 both end at 0.
    const uint32_t c = v >= 255.0f ? 255u : (v > 0.0f ? static_cast<uint32_t>(v) : 0u);
    out |= c << shift;
  }
  return out;
}

// The clipper's three per-thread buffers, kept for the thread's life.
struct ClipBuffers {
  ClipPolygon a;
  ClipPolygon b;
  // Separate from a and b because clip_triangle copies its final polygon out of one of those.
  ClipPolygon result;
};
thread_local ClipBuffers clip_buffers;

bool bit0(const GeRegisters& registers, uint32_t command) { return (registers[command] & 1) != 0; }

}  // namespace

int32_t pixel_from_float(float value) {
  // 2^31 is exactly representable; everything at or above it, below -2^31,
  // and NaN fail both comparisons.
  if (value >= -2147483648.0f && value < 2147483648.0f) return static_cast<int32_t>(value);
  // Casting such a value would be undefined behaviour, so a fixed result stands in for it.
  return std::numeric_limits<int32_t>::min();
}

RasterVertex lerp_raster_vertex(const RasterVertex& a, const RasterVertex& b, float f) {
  const auto mix = [f](float x, float y) { return x + (y - x) * f; };
  RasterVertex out;
  out.s = mix(a.s, b.s);
  out.t = mix(a.t, b.t);
  out.q = mix(a.q, b.q);
  out.color = lerp_color(a.color, b.color, f);
  out.secondary = lerp_color(a.secondary, b.secondary, f);
  for (int i = 0; i < 12; ++i) out.attributes[i] = mix(a.attributes[i], b.attributes[i]);
  out.x = mix(a.x, b.x);
  out.y = mix(a.y, b.y);
  out.z = mix(a.z, b.z);
  out.clip_w = mix(a.clip_w, b.clip_w);
  // Holds no real reciprocal yet; project_to_screen computes it from the mixed clip_w.
  out.inv_w = 1.0f;
  out.fog = mix(a.fog, b.fog);
  return out;
}

bool inside_clip_volume(const RasterVertex& v, int planes) {
  for (int p = 0; p < planes; ++p) {
    // Written as a negated comparison so that a NaN plane value counts as outside.
    if (!(plane_value(v, p) >= 0.0f)) return false;
  }
  return true;
}

bool vertex_inside_clip_volume(const RasterVertex& v, bool clip_z) {
  // The plane tests alone would accept w 0 with x and y 0, and an infinite w, neither of which can
  // be divided by usefully.
  if (!std::isfinite(v.clip_w) || !(v.clip_w > 0.0f)) return false;
  return inside_clip_volume(v, clip_z ? kPlanesWithZ : kPlanesWithoutZ);
}

// Clips one plane at a time: each pass reads the polygon left by the previous pass and writes the
// part on the inner side. A triangle that is wholly inside is copied unchanged. The result may
// have a count of 0, and `out` must not be one of the two working buffers.
void clip_triangle(const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                   bool clip_z, ClipPolygon& out) {
  const int planes = clip_z ? kPlanesWithZ : kPlanesWithoutZ;
  if (inside_clip_volume(p0, planes) && inside_clip_volume(p1, planes) &&
      inside_clip_volume(p2, planes)) {
    out.vertices[0] = p0;
    out.vertices[1] = p1;
    out.vertices[2] = p2;
    out.count = 3;
    return;
  }
  ClipBuffers& buffers = clip_buffers;
  ClipPolygon* in = &buffers.a;
  ClipPolygon* next = &buffers.b;
  in->vertices[0] = p0;
  in->vertices[1] = p1;
  in->vertices[2] = p2;
  in->count = 3;
  for (int plane = 0; plane < planes && in->count > 0; ++plane) {
    next->count = 0;
    // Starting from the last vertex makes the first step test the closing edge of the polygon.
    const RasterVertex* prev = &in->vertices[in->count - 1];
    float hp = plane_value(*prev, plane);
    for (int i = 0; i < in->count; ++i) {
      const RasterVertex& cur = in->vertices[i];
      const float hc = plane_value(cur, plane);
      // Each input vertex adds at most two; a triangle never grows past
      // 9 vertices over six planes, so the capacity holds.
      if ((hc >= 0.0f) != (hp >= 0.0f)) {
        // The fraction of the way from prev to cur where the plane value reaches 0: hp 2 and hc -1
        // give 2/3. Nearly equal values would make the divisor vanish, so they take prev itself.
        float f = std::fabs(hp - hc) < 1e-20f ? 0.0f : hp / (hp - hc);
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        // Infinite plane values can divide to NaN, which passes through the clamp above unchanged.
        if (std::isnan(f)) f = 0.0f;
        if (next->count < ClipPolygon::kCapacity) next->vertices[next->count++] = lerp_raster_vertex(*prev, cur, f);
      }
      // The crossing point is stored before cur, which keeps the vertices in their order around
      // the polygon.
      if (hc >= 0.0f && next->count < ClipPolygon::kCapacity) next->vertices[next->count++] = cur;
      prev = &cur;
      hp = hc;
    }
    // After the swap `in` is the newest polygon, also when the loop ends, so the copy below reads
    // from it.
    std::swap(in, next);
  }
  out.count = in->count;
  for (int i = 0; i < in->count; ++i) out.vertices[i] = in->vertices[i];
}

// Overwrites x, y and z with screen values, so it must run once per vertex and after clipping;
// clip_w is kept. On false the vertex may be partly changed.
bool project_to_screen(RasterVertex& v, const GeRegisters& registers) {
  const float w = v.clip_w;
  if (!std::isfinite(w) || std::fabs(w) < 1e-12f) return false;
  v.inv_w = 1.0f / w;
  // Scale, then centre, then minus an offset in sixteenths of a pixel: 0x7000 in register 0x4C
  // subtracts 1792.
  v.x = v.inv_w * v.x * float_register(registers, 0x42) + float_register(registers, 0x45) -
        static_cast<float>(registers[0x4C] & 0xFFFF) * 0.0625f;
  v.y = v.inv_w * v.y * float_register(registers, 0x43) + float_register(registers, 0x46) -
        static_cast<float>(registers[0x4D] & 0xFFFF) * 0.0625f;
  v.z = v.inv_w * v.z * float_register(registers, 0x44) + float_register(registers, 0x47);
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool clip_and_emit_triangle(const GeRegisters& registers, const RasterState& /*state*/,
                            const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                            bool through, GeDrawStats& /*stats*/, TriangleSink sink) {
  // Taken before clipping, because the clipped polygon may no longer contain p2.
  const uint32_t flat_color = p2.color;
  // Through-mode vertices are in screen coordinates already and skip both clipping and projection.
  if (through) return sink.emit(sink.context, p0, p1, p2, flat_color);
  // This buffer is shared by the whole thread and is read while the sink runs, so a sink must not
  // call back into this function.
  ClipPolygon& polygon = clip_buffers.result;
  clip_triangle(p0, p1, p2, bit0(registers, 0x1C), polygon);
  if (polygon.count < 3) return false;
  for (int i = 0; i < polygon.count; ++i) {
    // All vertices are projected before the first emit, so one failure drops the polygon whole.
    if (!project_to_screen(polygon.vertices[i], registers)) return false;
  }
  bool kept = false;
  // Fans out from vertex 0: four vertices give the triangles 0 1 2 and 0 2 3.
  for (int j = 2; j < polygon.count; ++j) {
    kept = sink.emit(sink.context, polygon.vertices[0], polygon.vertices[j - 1],
                     polygon.vertices[j], flat_color);
  }
  return kept;
}

namespace {

// Outside clear mode: face culling (false for a culled triangle) and the
// flat-shading decision.
bool keep_after_culling(const GeRegisters& registers, float area, GeDrawStats& stats, bool* flat) {
  // Clear mode is never culled, and `flat` keeps the value the caller gave it.
  if (bit0(registers, 0xD3)) return true;
  // The sign of the area is the winding. (0,0), (10,0), (0,10) has area -100 and is culled when
  // bit 0 of 0x9B is clear, kept when it is set.
  if (bit0(registers, 0x1D) && ((area < 0.0f) != bit0(registers, 0x9B))) {
    if (render_trace_flag) ++stats.culled;
    return false;
  }
  if (!bit0(registers, 0x50)) {
    *flat = true;
    if (render_trace_flag) ++stats.flat;
  }
  return true;
}

}  // namespace

// Fills `out` only when it returns true. The vertices are counted first, so rejected triangles
// appear in the screen vertex statistics too.
bool setup_triangle(const GeRegisters& registers, const RasterState& state, const RasterVertex& p0,
                    const RasterVertex& p1, const RasterVertex& p2, uint32_t flat_color,
                    GeDrawStats& stats, RasterTriangle& out) {
  stats.count_screen_vertex(p0.x, p0.y);
  stats.count_screen_vertex(p1.x, p1.y);
  stats.count_screen_vertex(p2.x, p2.y);
  const float area = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
  // Drops triangles with no usable area, such as three points on a line.
  if (!std::isfinite(area) || std::fabs(area) < 1e-8f) return false;
  const bool clear = bit0(registers, 0xD3);
  bool flat = false;
  if (!keep_after_culling(registers, area, stats, &flat)) return false;
  if (!state.valid) return false;
  const float xs_min = std::fmin(std::fmin(p0.x, p1.x), p2.x);
  const float xs_max = std::fmax(std::fmax(p0.x, p1.x), p2.x);
  const float ys_min = std::fmin(std::fmin(p0.y, p1.y), p2.y);
  const float ys_max = std::fmax(std::fmax(p0.y, p1.y), p2.y);
  // Rounds outwards, then cuts to the inclusive scissor: x from 3.2 to 7.5 covers pixels 3 to 8 in
  // a wide scissor.
  const int32_t x_min = std::max(state.scissor_x0, pixel_from_float(std::floor(xs_min)));
  const int32_t x_max = std::min(state.scissor_x1, pixel_from_float(std::ceil(xs_max)));
  const int32_t y_min = std::max(state.scissor_y0, pixel_from_float(std::floor(ys_min)));
  const int32_t y_max = std::min(state.scissor_y1, pixel_from_float(std::ceil(ys_max)));
  if (x_min > x_max || y_min > y_max) return false;
  out.vertices = {p0, p1, p2};
  out.flat_color = flat_color;
  out.area = area;
  out.x_min = x_min;
  out.x_max = x_max;
  out.y_min = y_min;
  out.y_max = y_max;
  out.textured = state.texture_enabled && !clear;
  // With an alpha or stencil test on, the depth step has to wait for that test, except in clear
  // mode.
  out.early_depth = state.clear_mode || !(state.alpha_test || state.stencil_test);
  out.flat = flat;
  // Edge i runs between the two vertices other than vertex i, starting with p1 to p2 for i 0.
  out.edge_x = {p1.x, p2.x, p0.x};
  out.edge_y = {p1.y, p2.y, p0.y};
  out.edge_dx = {p2.x - p1.x, p0.x - p2.x, p1.x - p0.x};
  out.edge_dy = {p2.y - p1.y, p0.y - p2.y, p1.y - p0.y};
  return true;
}

// Keeps the area and culling rules of setup_triangle but fills no bounds, edges, texture or early
// depth fields, so its triangles are not ready for the CPU rasterizer.
bool reduced_setup_triangle(const GeRegisters& registers, const RasterState& state,
                            const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                            uint32_t flat_color, GeDrawStats& stats, RasterTriangle& out) {
  stats.count_screen_vertex(p0.x, p0.y);
  stats.count_screen_vertex(p1.x, p1.y);
  stats.count_screen_vertex(p2.x, p2.y);
  const float area = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
  if (!std::isfinite(area) || std::fabs(area) < 1e-8f || !state.valid) return false;
  bool flat = false;
  if (!keep_after_culling(registers, area, stats, &flat)) return false;
  out.vertices = {p0, p1, p2};
  out.area = area;
  out.flat_color = flat_color;
  out.flat = flat;
  return true;
}

bool emit_clipped_triangle(RasterTriangleList& list, const RasterVertex& v0, const RasterVertex& v1,
                           const RasterVertex& v2, uint32_t flat_color) {
  // The triangle is built in place at the end of the list and taken off again if set-up rejects
  // it. Growing the list can move its elements, so the vertices passed in must not belong to it.
  list.triangles->emplace_back();
  const auto setup = list.reduced ? &reduced_setup_triangle : &setup_triangle;
  if (!setup(*list.registers, *list.state, v0, v1, v2, flat_color, *list.stats,
             list.triangles->back())) {
    list.triangles->pop_back();
    return false;
  }
  return true;
}

// The sink holds a plain pointer to `list`, which must outlive it.
TriangleSink raster_triangle_sink(RasterTriangleList& list) {
  TriangleSink sink;
  sink.context = &list;
  sink.emit = [](void* context, const RasterVertex& v0, const RasterVertex& v1,
                 const RasterVertex& v2, uint32_t flat_color) {
    return emit_clipped_triangle(*static_cast<RasterTriangleList*>(context), v0, v1, v2,
                                 flat_color);
  };
  return sink;
}

}  // namespace tervalo

// The software rasterizer: triangle lists (serial or by row chunks on the
// raster pool), sprite rectangles with the clear fast path, lines and
// points. Every covered pixel becomes one call of the fragment stage.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ge/phase_timers.h"
#include "ge/raster_state.h"
#include "ge/hd_surfaces.h"
#include "ge/raster_thread_pool.h"
#include "runtime/guest_memory.h"
#include "runtime/runtime.h"

namespace tervalo {

bool (*raster_gpu_owns_target)(const GeRegisters& registers) = nullptr;

namespace {
std::atomic<uint64_t> fast_clears{0};
}  // namespace

uint64_t raster_fast_clear_count() { return fast_clears.load(std::memory_order_relaxed); }

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

constexpr float kHdScaleX = 1280.0f / 480.0f;
constexpr float kHdScaleY = 720.0f / 272.0f;
constexpr uint32_t kStatsRecords = RasterThreadPool::kMaxThreads;

bool gpu_owns(const GeState& ge) {
  return raster_gpu_owns_target != nullptr && raster_gpu_owns_target(ge.registers);
}

bool phase_on() { return ge_phase_diag_switch(); }

// True when two pixel rows of the target can reach the same depth value: a
// depth stride shorter than the widest drawable row makes row y's far
// columns alias row y + 1's first ones. Such draws stay on the calling
// thread, so that no two participants write one depth value.
bool rows_share_depth(const RasterState& state) {
  if (state.depth_stride == 0) return false;
  const int64_t widest = std::min<int64_t>(state.scissor_x1, int64_t{state.stride} - 1);
  return widest >= static_cast<int64_t>(state.depth_stride);
}

// True when the draw can read bytes it writes: its texture or normal map
// lies in its colour or depth buffer, or its depth buffer shares bytes with
// its colour buffer. What its pixels read then depends on the order they
// are written in, so such a draw runs on the calling thread in the serial
// order and never goes to the pool. An HD state writes host surfaces only.
bool draw_reads_own_writes(const RasterState& state);

RasterVertex hd_scaled(const RasterVertex& v) {
  RasterVertex out = v;
  out.x = v.x * kHdScaleX;
  out.y = v.y * kHdScaleY;
  return out;
}

// One participant's counters, alone on its cache lines: participants bump
// them per pixel.
struct alignas(64) ParticipantStats {
  GeDrawStats stats;
};

// Adds the pooled participants' counters into the draw's record.
void sum_participants(const ParticipantStats* records, uint32_t count, GeDrawStats& stats) {
  for (uint32_t k = 0; k < count && k < kStatsRecords; ++k) {
    stats.tested += records[k].stats.tested;
    stats.written += records[k].stats.written;
  }
}

// float_to_byte over four lanes (halves up, clamped, NaN 0), packed into
// a word.
uint32_t pack_bytes(v4f c) {
  c = c > 0.0f ? c : v4f{0, 0, 0, 0};
  c = c < 255.0f ? c : v4f{255, 255, 255, 255};
  v4i r = __builtin_convertvector(c, v4i);
  r -= (c - __builtin_convertvector(r, v4f)) >= 0.5f;  // true lanes are -1
  return static_cast<uint32_t>(r[0]) | (static_cast<uint32_t>(r[1]) << 8) |
         (static_cast<uint32_t>(r[2]) << 16) | (static_cast<uint32_t>(r[3]) << 24);
}

v4f color_lanes(uint32_t c) {
  return v4f{static_cast<float>(c & 0xFF), static_cast<float>((c >> 8) & 0xFF),
             static_cast<float>((c >> 16) & 0xFF), static_cast<float>(c >> 24)};
}

// ---- triangle list on the pool ----

struct TriangleJob {
  Runtime* rt;
  const GeState* ge;
  const RasterState* state;
  const RasterTriangle* triangles;
  size_t count;
  ParticipantStats stats[kStatsRecords];
};

void raster_triangle_job(void* context, uint32_t participant, int32_t first, int32_t last) {
  TriangleJob& job = *static_cast<TriangleJob*>(context);
  GeDrawStats& stats = job.stats[participant].stats;
  for (size_t k = 0; k < job.count; ++k) {
    const RasterTriangle& tri = job.triangles[k];
    if (tri.y_max < first || tri.y_min > last) continue;
    raster_triangle_rows(*job.rt, *job.ge, *job.state, tri, first, last, stats);
  }
}

// Runs the job's triangles over [first, last] on the pool and adds the
// participants' counters into `stats`.
void dispatch_triangle_rows(TriangleJob& job, RasterThreadPool& pool, int32_t first, int32_t last,
                            GeDrawStats& stats) {
  pool.run(raster_triangle_job, &job, first, last, pool.thread_count());
  sum_participants(job.stats, pool.thread_count(), stats);
}

}  // namespace

// ---- triangles ----

uint32_t interpolate_triangle_color(const RasterTriangle& tri, float b0, float b1, float b2,
                                    float inv, int which) {
  const RasterVertex* v = tri.vertices.data();
  const auto col = [which](const RasterVertex& r) { return which == 0 ? r.color : r.secondary; };
  const v4f sum = color_lanes(col(v[0])) * (b0 * v[0].inv_w) +
                  color_lanes(col(v[1])) * (b1 * v[1].inv_w) +
                  color_lanes(col(v[2])) * (b2 * v[2].inv_w);
  return pack_bytes(sum / inv);
}

namespace {

// The row terms of one pixel row: `weight` of the edge values that give
// the barycentric weights, `cover` of the values that decide coverage.
struct RowTerms {
  v4f weight;
  v4f cover;
};

// A triangle's edges and per-vertex values on four lanes (lane 3 unused),
// the values premultiplied by the vertex's perspective weight.
//
// Coverage uses the top-left rule, so that a pixel whose centre lies exactly
// on an edge shared by two triangles belongs to one of them: a centre on an
// edge is inside only when the edge is a left edge (the triangle lies to its
// right) or a top edge (horizontal, the triangle below it). For that the two
// triangles must compute bit for bit opposite values on the edge: the
// coverage value of an edge is evaluated from the endpoint that comes first
// in (y, x) order, whichever triangle or winding it belongs to, and its sign
// is then turned so that the inside is positive (an exact negation). The
// weights keep the triangle's own edge values (edge_x .. edge_dy).
struct TriangleLanes {
  v4f ex, ey, edx, edy, area, inv_w, z, qw, sw, tw, fogw, c0, c1, c2;
  // Coverage: each edge from its first endpoint, the deltas signed so that
  // inside is positive; `tie_out` lanes are true (-1) for edges that are
  // neither top nor left.
  v4f cx, cy, cdx, cdy;
  v4i tie_out;

  explicit TriangleLanes(const RasterTriangle& tri) {
    const RasterVertex* v = tri.vertices.data();
    ex = v4f{tri.edge_x[0], tri.edge_x[1], tri.edge_x[2], 0.0f};
    ey = v4f{tri.edge_y[0], tri.edge_y[1], tri.edge_y[2], 0.0f};
    edx = v4f{tri.edge_dx[0], tri.edge_dx[1], tri.edge_dx[2], 0.0f};
    edy = v4f{tri.edge_dy[0], tri.edge_dy[1], tri.edge_dy[2], 0.0f};
    area = v4f{tri.area, tri.area, tri.area, tri.area};
    // Edge k runs from vertex k + 1 to vertex k + 2 (mod 3), as edge_x.
    const float inside = tri.area > 0.0f ? 1.0f : -1.0f;
    cx = cy = cdx = cdy = v4f{0, 0, 0, 0};
    tie_out = v4i{0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const RasterVertex& p = v[(k + 1) % 3];
      const RasterVertex& q = v[(k + 2) % 3];
      const bool p_first = p.y < q.y || (p.y == q.y && p.x <= q.x);
      const RasterVertex& a = p_first ? p : q;
      const RasterVertex& b = p_first ? q : p;
      const float sign = p_first ? inside : -inside;
      cx[k] = a.x;
      cy[k] = a.y;
      cdx[k] = (b.x - a.x) * sign;
      cdy[k] = (b.y - a.y) * sign;
      // Inside grows with x (a left edge), or the edge is horizontal and
      // inside grows with y (a top edge).
      const bool top_left = cdy[k] > 0.0f || (cdy[k] == 0.0f && cdx[k] < 0.0f);
      tie_out[k] = top_left ? 0 : -1;
    }
    inv_w = v4f{v[0].inv_w, v[1].inv_w, v[2].inv_w, 0.0f};
    z = v4f{v[0].z, v[1].z, v[2].z, 0.0f};
    const auto weighted = [&](float RasterVertex::*field) {
      return v4f{v[0].*field * v[0].inv_w, v[1].*field * v[1].inv_w, v[2].*field * v[2].inv_w, 0.0f};
    };
    qw = weighted(&RasterVertex::q);
    sw = weighted(&RasterVertex::s);
    tw = weighted(&RasterVertex::t);
    fogw = weighted(&RasterVertex::fog);
    c0 = color_lanes(v[0].color);
    c1 = color_lanes(v[1].color);
    c2 = color_lanes(v[2].color);
  }

  // The row terms of the edge functions for pixel row y.
  RowTerms row(int32_t y) const {
    const float py = static_cast<float>(y) + 0.5f;
    return {(py - ey) * edx, (py - cy) * cdx};
  }

  // Farthest a column's centre may lie from an edge's first endpoint for
  // `narrow` to use that edge. Up to there the float coverage value of a
  // centre is off by at most 2^-23 of that distance, less than one pixel,
  // against the pixel and a half `narrow` leaves on each side; beyond it
  // (vertices some 8 million pixels off screen) the edge does not narrow.
  static constexpr double kNarrowReach = 8388608.0;

  // Narrows [*first, *last] to the columns of the row whose centres can be
  // inside, from each edge's crossing widened by a pixel. Only a shortcut:
  // every remaining pixel is still tested exactly.
  void narrow(const RowTerms& row, int32_t* first, int32_t* last) const {
    double lo = *first;
    double hi = *last;
    for (int k = 0; k < 3; ++k) {
      const double dy = cdy[k];
      if (dy == 0.0) continue;
      const double x0 = cx[k];
      if (std::fabs(*first + 0.5 - x0) > kNarrowReach || std::fabs(*last + 0.5 - x0) > kNarrowReach) {
        continue;
      }
      // The coverage value is 0 at x + 0.5 = cx + cover / cdy and grows
      // with x when cdy > 0.
      const double cross = x0 + static_cast<double>(row.cover[k]) / dy - 0.5;
      if (std::isnan(cross)) continue;
      if (dy > 0.0) {
        lo = std::max(lo, std::floor(cross) - 1.0);
      } else {
        hi = std::min(hi, std::ceil(cross) + 1.0);
      }
    }
    if (!(lo <= hi)) {
      *last = *first - 1;
      return;
    }
    *first = static_cast<int32_t>(lo);
    *last = static_cast<int32_t>(hi);
  }

  // The barycentric weights of pixel x on a row; false when the centre is
  // outside or on an edge that is neither top nor left.
  bool weights(int32_t x, const RowTerms& row, v4f* b) const {
    const float px = static_cast<float>(x) + 0.5f;
    const v4f c = (px - cx) * cdy - row.cover;
    // Lane 3 is always 0 on a top-left lane and passes.
    const v4i outside = (c < 0.0f) | ((c == 0.0f) & tie_out);
    if ((outside[0] | outside[1] | outside[2]) != 0) return false;
    *b = ((px - ex) * edy - row.weight) / area;
    return true;
  }
};

inline float hsum(v4f a) { return a[0] + a[1] + a[2]; }

inline bool usable(float v) { return std::isfinite(v) && std::fabs(v) >= 1e-20f; }

}  // namespace

bool triangle_texture_coordinates(const RasterTriangle& tri, int32_t x, int32_t y, float* s,
                                  float* t) {
  const TriangleLanes lanes(tri);
  v4f b;
  if (!lanes.weights(x, lanes.row(y), &b)) return false;
  const float inv = hsum(b * lanes.inv_w);
  const float qsum = hsum(b * lanes.qw);
  if (!usable(inv) || !usable(qsum)) return false;
  *s = hsum(b * lanes.sw) / qsum;
  *t = hsum(b * lanes.tw) / qsum;
  return true;
}

namespace {

// raster_triangle_rows with the triangle's lanes made beforehand.
void raster_triangle_rows_with(Runtime& rt, const GeState& ge, const RasterState& state,
                               const RasterTriangle& tri, const TriangleLanes& lanes,
                               int32_t first_row, int32_t last_row, GeDrawStats& stats) {
  if (!state.valid) return;
  // Pixels outside [0, stride) or above row 0 are skipped on both the early
  // and the deferred depth path, so the loops leave them out.
  const int32_t y_begin = std::max({first_row, tri.y_min, 0});
  const int32_t y_end = std::min(last_row, tri.y_max);
  const int32_t x_begin = std::max(tri.x_min, 0);
  const int32_t x_end = std::min(tri.x_max, state.stride - 1);
  if (y_begin > y_end || x_begin > x_end) return;

  const RasterVertex* v = tri.vertices.data();
  const bool textured = tri.textured;
  const bool early = tri.early_depth;
  const bool lighting = state.per_pixel_lighting;
  const bool force_depth = state.clear_mode && state.clear_depth;

  for (int32_t y = y_begin; y <= y_end; ++y) {
    const RowTerms row = lanes.row(y);
    int32_t row_first = x_begin;
    int32_t row_last = x_end;
    lanes.narrow(row, &row_first, &row_last);
    for (int32_t x = row_first; x <= row_last; ++x) {
      v4f b;
      if (!lanes.weights(x, row, &b)) continue;
      const v4f w = b * lanes.inv_w;
      const float inv = hsum(w);
      if (!usable(inv)) continue;
      float qsum = 1.0f;
      if (textured) {
        qsum = hsum(b * lanes.qw);
        if (!usable(qsum)) continue;
      }
      const float depth = hsum(b * lanes.z);
      if (early) {
        if (x < state.scissor_x0 || x > state.scissor_x1 || y < state.scissor_y0 ||
            y > state.scissor_y1) {
          continue;
        }
        ++stats.tested;
        if (!depth_test(rt, state, x, y, depth_to_z16(depth), force_depth)) continue;
      }
      float s = 0.0f;
      float t = 0.0f;
      if (textured) {
        s = hsum(b * lanes.sw) / qsum;
        t = hsum(b * lanes.tw) / qsum;
      }
      const uint32_t color = tri.flat ? tri.flat_color
                                      : pack_bytes((lanes.c0 * w[0] + lanes.c1 * w[1] + lanes.c2 * w[2]) / inv);
      LightingBlock block;
      if (lighting) {
        for (int k = 0; k < 12; ++k) {
          block[k] = (w[0] * v[0].attributes[k] + w[1] * v[1].attributes[k] + w[2] * v[2].attributes[k]) / inv;
        }
      }
      const float fog = state.fog_enabled ? hsum(b * lanes.fogw) / inv : 1.0f;
      const uint32_t secondary = state.secondary_color
                                     ? interpolate_triangle_color(tri, b[0], b[1], b[2], inv, 1)
                                     : 0xFFFFFFFF;
      shade_fragment(rt, ge, state, x, y, depth, s, t, color, stats, early, secondary,
                     lighting ? &block : nullptr, fog);
    }
  }
}

}  // namespace

void raster_triangle_rows(Runtime& rt, const GeState& ge, const RasterState& state,
                          const RasterTriangle& tri, int32_t first_row, int32_t last_row,
                          GeDrawStats& stats) {
  // The lanes only when some row remains (the same early exit as below).
  if (!state.valid || std::max({first_row, tri.y_min, 0}) > std::min(last_row, tri.y_max) ||
      std::max(tri.x_min, 0) > std::min(tri.x_max, state.stride - 1)) {
    return;
  }
  raster_triangle_rows_with(rt, ge, state, tri, TriangleLanes(tri), first_row, last_row, stats);
}

namespace {

// The rows [*lowest, *highest] and the bounding-box pixel estimate of
// `count` triangles (REQUIRES: count > 0).
uint64_t triangle_rows(const RasterTriangle* triangles, size_t count, int32_t* lowest,
                       int32_t* highest) {
  *lowest = triangles[0].y_min;
  *highest = triangles[0].y_max;
  uint64_t estimate = 0;
  for (size_t k = 0; k < count; ++k) {
    const RasterTriangle& tri = triangles[k];
    *lowest = std::min(*lowest, tri.y_min);
    *highest = std::max(*highest, tri.y_max);
    estimate += static_cast<uint64_t>(static_cast<int64_t>(tri.x_max) - tri.x_min + 1) *
                static_cast<uint64_t>(static_cast<int64_t>(tri.y_max) - tri.y_min + 1);
  }
  return estimate;
}

// One triangle draw now, on the calling thread or the pool (REQUIRES:
// count > 0).
void raster_triangles_now(Runtime& rt, const GeState& ge, const RasterState& state,
                          const RasterTriangle* triangles, size_t count, GeDrawStats& stats) {
  RasterState hd;
  if (prepare_hd_pass(state, &hd)) {
    std::vector<RasterTriangle> hd_list;
    hd_list.reserve(count);
    GeDrawStats scratch;
    for (size_t k = 0; k < count; ++k) {
      const RasterTriangle& tri = triangles[k];
      RasterTriangle out;
      if (setup_triangle(ge.registers, hd, hd_scaled(tri.vertices[0]), hd_scaled(tri.vertices[1]),
                         hd_scaled(tri.vertices[2]), tri.flat_color, scratch, out)) {
        hd_list.push_back(out);
      }
    }
    if (!hd_list.empty()) raster_triangles_now(rt, ge, hd, hd_list.data(), hd_list.size(), scratch);
  }
  int32_t lowest = 0;
  int32_t highest = 0;
  const uint64_t estimate = triangle_rows(triangles, count, &lowest, &highest);
  const bool timed = phase_on();
  if (timed) ge_phase_slot(kPhaseTriangles) += count;
  const int64_t start = timed ? ge_phase_now_ns() : 0;
  RasterThreadPool* pool =
      estimate < parallel_pixels_threshold() ? nullptr : &RasterThreadPool::instance();
  if (pool == nullptr || pool->thread_count() < 2 || lowest >= highest || rows_share_depth(state) ||
      draw_reads_own_writes(state)) {
    for (size_t k = 0; k < count; ++k) {
      const RasterTriangle& tri = triangles[k];
      raster_triangle_rows(rt, ge, state, tri, tri.y_min, tri.y_max, stats);
    }
  } else {
    TriangleJob job{&rt, &ge, &state, triangles, count, {}};
    dispatch_triangle_rows(job, *pool, lowest, highest, stats);
  }
  if (timed) end_ge_total_phase(start);
}

}  // namespace

// ---- rectangles ----

namespace {

constexpr float kBelowOne = 0.99999f;

// One sprite's screen vertices and its pixel rectangle inside the scissor.
struct SpriteSpan {
  RasterVertex v0;
  RasterVertex v1;
  int32_t x_begin;
  int32_t x_end;
  int32_t y_begin;
  int32_t y_end;
};

// The rows [first, last] of one sprite (inside its span).
void raster_sprite_rows(Runtime& rt, const RasterState& state, const SpriteSpan& span,
                        int32_t first, int32_t last, GeDrawStats& stats) {
  const RasterVertex& v0 = span.v0;
  const RasterVertex& v1 = span.v1;
  const float dx = v1.x - v0.x;
  const float dy = v1.y - v0.y;
  const bool textured = state.texture_enabled && !state.clear_mode;
  for (int32_t y = first; y <= last; ++y) {
    const float fy = dy == 0.0f ? 0.0f : (static_cast<float>(y) + 0.5f - v0.y) / dy;
    for (int32_t x = span.x_begin; x <= span.x_end; ++x) {
      ++stats.tested;
      const float fx = dx == 0.0f ? 0.0f : (static_cast<float>(x) + 0.5f - v0.x) / dx;
      const float h = (fx + fy) / 2.0f;
      uint32_t color = v1.color;
      if (textured) {
        const float qq = v0.q + (v1.q - v0.q) * std::clamp(h, 0.0f, 1.0f);
        if (!std::isfinite(qq) || std::fabs(qq) < 1e-20f) continue;
        // An HD rectangle's edges fall inside pixels: the last row or column
        // it covers may have its centre past the far edge, which would wrap
        // to the texture's first texel. Sample such a pixel just inside.
        const float sx = state.hd ? std::min(fx, kBelowOne) : fx;
        const float sy = state.hd ? std::min(fy, kBelowOne) : fy;
        const uint32_t texel = sample_texture(rt, state.texture, (v0.s + (v1.s - v0.s) * sx) / qq,
                                              (v0.t + (v1.t - v0.t) * sy) / qq);
        color = apply_texture_function(color, texel, state);
      }
      color = apply_fog(color, state, v1.fog);
      if (!state.clear_mode && state.alpha_test &&
          !compare_values(state.alpha_func, (color >> 24) & state.alpha_mask,
                          state.alpha_ref & state.alpha_mask)) {
        continue;
      }
      const uint16_t z16 = depth_to_z16(v0.z + (v1.z - v0.z) * h);
      write_fragment(rt, state, x, y, z16, color, stats, false);
    }
  }
}

// The sprites of one draw together, split by rows: each participant runs,
// for its rows, every sprite in list order, so overlapping sprites land as
// they do one after the other.
void raster_sprite_list_rows(Runtime& rt, const RasterState& state, const SpriteSpan* spans,
                             size_t count, int32_t first, int32_t last, GeDrawStats& stats) {
  for (size_t k = 0; k < count; ++k) {
    const SpriteSpan& span = spans[k];
    const int32_t from = std::max(first, span.y_begin);
    const int32_t to = std::min(last, span.y_end);
    if (from <= to) raster_sprite_rows(rt, state, span, from, to, stats);
  }
}

struct SpriteListJob {
  Runtime* rt;
  const RasterState* state;
  const SpriteSpan* spans;
  size_t count;
  ParticipantStats stats[kStatsRecords];
};

void sprite_list_job(void* context, uint32_t participant, int32_t first, int32_t last) {
  SpriteListJob& job = *static_cast<SpriteListJob*>(context);
  raster_sprite_list_rows(*job.rt, *job.state, job.spans, job.count, first, last,
                          job.stats[participant].stats);
}

// What the whole-row fast path of a clear fills.
struct ClearFill {
  int32_t x_begin;
  int32_t x_end;
  bool fill_color;
  bool fill_depth;
  uint32_t color;
  uint16_t z16;
};

void clear_rows(Runtime& rt, const RasterState& state, const ClearFill& fill, int32_t first,
                int32_t last, GeDrawStats& stats) {
  const uint64_t width = static_cast<uint64_t>(fill.x_end - fill.x_begin + 1);
  const uint64_t depth_view = static_cast<uint64_t>(state.depth_stride) *
                              static_cast<uint64_t>(std::max(state.scissor_y1 + 1, 0));
  for (int32_t y = first; y <= last; ++y) {
    if (fill.fill_color) {
      const uint64_t i = static_cast<uint64_t>(y) * state.stride + fill.x_begin;
      uint8_t* row = state.color_pixels + i * state.bytes_per_pixel;
      if (state.format == kPixel8888) {
        if (fill.color == 0) {
          std::memset(row, 0, width * 4);
        } else {
          for (uint64_t k = 0; k < width; ++k) std::memcpy(row + k * 4, &fill.color, 4);
        }
      } else {
        const uint16_t c16 = pack_color16(fill.color, static_cast<int32_t>(state.format));
        if (c16 == 0) {
          std::memset(row, 0, width * 2);
        } else {
          for (uint64_t k = 0; k < width; ++k) std::memcpy(row + k * 2, &c16, 2);
        }
      }
    }
    if (fill.fill_depth) {
      // Inside the view in one pass; whatever lies past it, pixel by pixel
      // through guest memory.
      const uint64_t j0 = static_cast<uint64_t>(y) * state.depth_stride + fill.x_begin;
      const uint64_t j1 = j0 + width;  // exclusive
      const uint64_t inside_end = std::min(j1, std::max(depth_view, j0));
      for (uint64_t j = j0; j < inside_end; ++j) std::memcpy(state.depth_pixels + j * 2, &fill.z16, 2);
      for (uint64_t j = inside_end; j < j1; ++j) {
        const uint64_t a = uint64_t{state.depth_address} + j * 2;
        if (a <= 0xFFFFFFFEull && rt.memory.is_mapped(static_cast<uint32_t>(a), 2)) {
          rt.memory.write16(static_cast<uint32_t>(a), fill.z16);
        }
      }
    }
    stats.tested += width;
    stats.written += width;
  }
}

struct ClearJob {
  Runtime* rt;
  const RasterState* state;
  ClearFill fill;
  ParticipantStats stats[kStatsRecords];
};

void clear_job(void* context, uint32_t participant, int32_t first, int32_t last) {
  ClearJob& job = *static_cast<ClearJob*>(context);
  clear_rows(*job.rt, *job.state, job.fill, first, last, job.stats[participant].stats);
}

// Pool or calling thread for a row job over [first, last] of `pixels`.
template <typename Job>
void dispatch_rows(Job& job, RasterJob body, int32_t first, int32_t last, uint64_t pixels,
                   GeDrawStats& stats) {
  RasterThreadPool* pool = pixels < parallel_pixels_threshold() || first >= last ||
                                   rows_share_depth(*job.state) ||
                                   draw_reads_own_writes(*job.state)
                               ? nullptr
                               : &RasterThreadPool::instance();
  if (pool == nullptr || pool->thread_count() < 2) {
    body(&job, 0, first, last);
    sum_participants(job.stats, 1, stats);
    return;
  }
  pool->run(body, &job, first, last, pool->thread_count());
  sum_participants(job.stats, pool->thread_count(), stats);
}

// The inclusive pixel range [ceil(min(a, b)), ceil(max(a, b)) - 1] limited
// to [lo, hi] in floats before any conversion, so that no guest value
// reaches an integer conversion out of range. False when empty (NaN too).
bool rectangle_span(float a, float b, int32_t lo, int32_t hi, int32_t* first, int32_t* last) {
  if (std::isnan(a) || std::isnan(b) || lo > hi) return false;
  float from = std::ceil(std::min(a, b));
  float to = std::ceil(std::max(a, b)) - 1.0f;
  from = std::max(from, static_cast<float>(lo));
  to = std::min(to, static_cast<float>(hi));
  if (!(from <= to)) return false;
  *first = static_cast<int32_t>(from);
  *last = static_cast<int32_t>(to);
  return *first <= *last;
}

// The pixels of the sprite (v0, v1) inside the scissor and the target's
// columns; false when there are none.
bool sprite_span(const RasterState& state, const RasterVertex& v0, const RasterVertex& v1,
                 SpriteSpan* span) {
  *span = SpriteSpan{v0, v1, 0, 0, 0, 0};
  if (!rectangle_span(v0.x, v1.x, state.scissor_x0, std::min(state.scissor_x1, state.stride - 1),
                      &span->x_begin, &span->x_end) ||
      !rectangle_span(v0.y, v1.y, std::max(state.scissor_y0, 0), state.scissor_y1,
                      &span->y_begin, &span->y_end)) {
    return false;
  }
  span->x_begin = std::max(span->x_begin, 0);
  return span->x_begin <= span->x_end;
}

uint64_t span_pixels(const SpriteSpan& span) {
  return static_cast<uint64_t>(span.x_end - span.x_begin + 1) *
         static_cast<uint64_t>(span.y_end - span.y_begin + 1);
}

// How one rectangle is drawn: `fast` takes the clear fast path with `fill`;
// `clear_ui_mask` zeroes the UI mask of its pixels first.
struct RectanglePlan {
  SpriteSpan span;
  bool clear_ui_mask;
  bool fast;
  ClearFill fill;
};

bool plan_rectangle(const RasterState& state, const RasterVertex& v0, const RasterVertex& v1,
                    RectanglePlan* plan) {
  if (!sprite_span(state, v0, v1, &plan->span)) return false;
  plan->clear_ui_mask = state.clear_mode && state.clear_color && state.ui_mask != nullptr;
  const bool depth_fill = state.depth_stride != 0 && state.clear_depth && v0.z == v1.z &&
                          state.depth_pixels != nullptr;
  const bool depth_untouched =
      state.depth_stride == 0 || !(state.clear_depth || state.depth_test_enabled || state.depth_write);
  const bool color_fill = state.clear_color && (state.clear_stencil || state.format == kPixel565) &&
                          state.color_pixels != nullptr;
  const bool color_untouched = !state.clear_color && !state.clear_stencil;
  plan->fast = state.clear_mode && (depth_fill || depth_untouched) && (color_fill || color_untouched);
  plan->fill = ClearFill{plan->span.x_begin, plan->span.x_end, color_fill, depth_fill, v1.color,
                         depth_to_z16(v0.z)};
  return true;
}

void clear_ui_mask_rows(const RasterState& state, int32_t x_begin, int32_t x_end, int32_t first,
                        int32_t last) {
  const uint64_t width = static_cast<uint64_t>(x_end - x_begin + 1);
  for (int32_t y = first; y <= last; ++y) {
    std::memset(state.ui_mask + static_cast<uint64_t>(y) * state.stride + x_begin, 0, width);
  }
}

// ---- the batch ----

// EDRAM bytes as offsets into its 2 MiB array, [begin, end).
struct EdramRange {
  uint32_t begin;
  uint32_t end;
};

// Appends the EDRAM bytes that guest range [address, address + length) can
// reach: the 8 MiB window shows the array four times, and a range running
// off one view continues at the start of the array.
void add_edram_ranges(uint64_t address, uint64_t length, std::vector<EdramRange>& out) {
  constexpr uint64_t kStart = GuestMemory::kEdramStart;
  constexpr uint64_t kSize = GuestMemory::kEdramSize;
  const uint64_t a = address & GuestMemory::kAddressMask;
  const uint64_t lo = std::max(a, kStart);
  const uint64_t hi = std::min(a + length, uint64_t{GuestMemory::kEdramWindowEnd});
  if (lo >= hi) return;
  if (hi - lo >= kSize) {
    out.push_back({0, static_cast<uint32_t>(kSize)});
    return;
  }
  const uint64_t begin = (lo - kStart) % kSize;
  const uint64_t end = begin + (hi - lo);
  if (end <= kSize) {
    out.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
  } else {
    out.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(kSize)});
    out.push_back({0, static_cast<uint32_t>(end - kSize)});
  }
}

bool ranges_overlap(const std::vector<EdramRange>& a, const std::vector<EdramRange>& b) {
  for (const EdramRange& x : a) {
    for (const EdramRange& y : b) {
      if (x.begin < y.end && y.begin < x.end) return true;
    }
  }
  return false;
}

// The bytes of the colour buffer and of the depth buffer a draw can write:
// rows up to the scissor's last, columns below the colour stride.
void add_color_writes(const RasterState& s, std::vector<EdramRange>& out) {
  const uint64_t rows = static_cast<uint64_t>(std::max<int64_t>(int64_t{s.scissor_y1} + 1, 0));
  add_edram_ranges(s.address, static_cast<uint64_t>(s.stride) * s.bytes_per_pixel * rows, out);
}

void add_depth_writes(const RasterState& s, std::vector<EdramRange>& out) {
  const uint64_t rows = static_cast<uint64_t>(std::max<int64_t>(int64_t{s.scissor_y1} + 1, 0));
  if (s.depth_stride == 0 || rows == 0) return;
  add_edram_ranges(s.depth_address,
                   2 * ((rows - 1) * s.depth_stride + static_cast<uint64_t>(s.stride)), out);
}

// Every guest byte a level's texel and CLUT reads can reach, the reads that
// bypass the host range included.
void add_level_reads(const GeTextureLevel& level, std::vector<EdramRange>& out) {
  const uint64_t widest = std::max<uint64_t>(level.buffer_width, level.width);
  const uint64_t texels = (widest * 4 + 128) * (uint64_t{level.height} + 8) + uint64_t{level.width} * 32;
  add_edram_ranges(level.address, std::max(texels, level.texel_bytes), out);
  add_edram_ranges(level.clut_address, 1024, out);
}

void add_reads(const RasterState& s, std::vector<EdramRange>& out) {
  if (s.texture_enabled && !s.clear_mode) add_level_reads(s.texture, out);
  if (s.per_pixel_lighting) add_level_reads(s.normal_map, out);
}

// Whether a draw with these colour writes, depth writes and reads can read
// or write a byte twice in an order that depends on how its rows are split.
bool overlaps_itself(const std::vector<EdramRange>& color, const std::vector<EdramRange>& depth,
                     const std::vector<EdramRange>& reads) {
  return ranges_overlap(color, depth) || ranges_overlap(reads, color) || ranges_overlap(reads, depth);
}

bool draw_reads_own_writes(const RasterState& state) {
  if (state.hd) return false;
  // Kept per thread so that a draw allocates nothing once warm.
  thread_local std::vector<EdramRange> color, depth, reads;
  color.clear();
  depth.clear();
  reads.clear();
  add_color_writes(state, color);
  add_depth_writes(state, depth);
  add_reads(state, reads);
  return overlaps_itself(color, depth, reads);
}

// A flush splits the target into bands of this many rows: the pool's items
// are bands, and each block of triangles lists its triangles per band, so
// that a participant visits only the triangles of its bands. The bands go
// out in chunks of about 1/8 of a participant's share: the last chunks
// end close together (bench/raster_bench, BM_BusyFrame at 16 threads).
constexpr int32_t kBandRows = 2;
constexpr uint32_t kBandChunksPerParticipant = 8;

// The primitives of a draw are clipped and set up in blocks of this many,
// each block on one participant into its own list.
constexpr size_t kSetupBlock = 128;

// A batch flushes on its own before it holds more draws, or more vertices,
// triangles and sprites together, than this: any draw boundary is a safe
// place, and what the batch keeps stays bounded.
constexpr size_t kMaxPendingDraws = 256;
constexpr size_t kMaxPendingItems = size_t{1} << 18;
// What a closed batch keeps for the next one: vertex lists up to this many
// vertices in all, blocks up to this many, each with room for at most this
// many triangles.
constexpr size_t kKeptVertices = size_t{1} << 18;
constexpr size_t kKeptBlocks = 4096;
constexpr size_t kKeptBlockTriangles = 4096;

// One block of a triangle draw: its set-up triangles (made at the flush
// from primitives [first, first + count), or handed over already set up),
// the set-up counters, and per band from `band0` on, the indices of the
// triangles reaching it, in order.
struct SetupBlock {
  size_t draw = 0;
  size_t first = 0;
  size_t count = 0;
  bool set_up = false;  // `triangles` came set up
  std::vector<RasterTriangle> triangles;
  std::vector<TriangleLanes> lanes;  // one per triangle
  GeDrawStats stats;
  int32_t lowest = INT32_MAX;
  int32_t highest = INT32_MIN;
  uint64_t pixels = 0;
  int32_t band0 = 0;
  std::vector<uint32_t> band_begin;  // bands + 1 offsets into band_items
  std::vector<uint32_t> band_items;
};

struct PendingDraw {
  // kTriangles: blocks of triangles, or of primitives still to clip and set
  // up (at the flush, spread over the pool).
  enum Kind : uint8_t { kTriangles, kSprites, kClear };
  Kind kind = kTriangles;
  bool clear_ui_mask = false;
  RasterState state;
  Runtime* rt = nullptr;
  const GeState* ge = nullptr;
  GeDrawStats* stats = nullptr;  // null: the counts are dropped
  size_t first = 0;              // into the batch's triangles, spans or blocks
  size_t count = 0;
  // Primitives: the vertices (null for set-up triangles), their assembly (3
  // list, 4 strip, 5 fan) and the registers clipping and set-up read.
  const RasterVertex* vertices = nullptr;
  size_t vertex_count = 0;
  uint32_t type = 3;
  bool through = false;
  GeRegisters registers{};
  int32_t lowest = 0;   // rows
  int32_t highest = 0;
  ClearFill fill{};
};

// The pending draws of one thread and what they write and read.
struct RasterBatch {
  bool open = false;
  bool keep_counts = false;
  std::vector<PendingDraw> draws;
  std::vector<SpriteSpan> spans;
  // Blocks of triangle draws; [0, blocks_used) are in use, the rest keep
  // their capacity.
  std::vector<SetupBlock> blocks;
  size_t blocks_used = 0;
  // Vertex lists handed out by raster_batch_vertex_list; [0, vertex_lists_used)
  // belong to pending draws.
  std::vector<std::vector<RasterVertex>> vertex_lists;
  size_t vertex_lists_used = 0;
  size_t vertex_list_handed = SIZE_MAX;  // the last one handed out
  int32_t lowest = INT32_MAX;
  int32_t highest = INT32_MIN;
  uint64_t pixels = 0;
  size_t items = 0;  // vertices, triangles and sprites of the pending draws
  // The target every pending draw shares.
  RasterState target;
  std::vector<EdramRange> writes;
  std::vector<EdramRange> reads;
  // Scratch of `admit`, kept for its capacity.
  std::vector<EdramRange> draw_color;
  std::vector<EdramRange> draw_depth;
  std::vector<EdramRange> draw_reads;
  // Per participant, per pending draw: the counts of a flush.
  std::vector<uint64_t> counts;
};

thread_local RasterBatch batch;

bool same_target(const RasterState& a, const RasterState& b) {
  return a.address == b.address && a.stride == b.stride && a.format == b.format &&
         a.bytes_per_pixel == b.bytes_per_pixel && a.depth_address == b.depth_address &&
         a.depth_stride == b.depth_stride && a.ui_mask == b.ui_mask &&
         a.color_pixels == b.color_pixels && a.depth_pixels == b.depth_pixels;
}

void run_pending_rows(const RasterBatch& b, const PendingDraw& d, int32_t first, int32_t last,
                      GeDrawStats& stats) {
  Runtime& rt = *d.rt;
  const int32_t from = std::max(first, d.lowest);
  const int32_t to = std::min(last, d.highest);
  if (from > to) return;
  switch (d.kind) {
    case PendingDraw::kTriangles:
      for (int32_t band = from / kBandRows; band <= to / kBandRows; ++band) {
        const int32_t band_first = std::max(from, band * kBandRows);
        const int32_t band_last = std::min(to, band * kBandRows + kBandRows - 1);
        for (size_t i = d.first; i < d.first + d.count; ++i) {
          const SetupBlock& block = b.blocks[i];
          const int32_t k = band - block.band0;
          if (k < 0 || k + 1 >= static_cast<int32_t>(block.band_begin.size())) continue;
          for (uint32_t j = block.band_begin[k]; j < block.band_begin[k + 1]; ++j) {
            const uint32_t t = block.band_items[j];
            raster_triangle_rows_with(rt, *d.ge, d.state, block.triangles[t], block.lanes[t],
                                      band_first, band_last, stats);
          }
        }
      }
      break;
    case PendingDraw::kSprites:
      if (d.clear_ui_mask) {
        clear_ui_mask_rows(d.state, b.spans[d.first].x_begin, b.spans[d.first].x_end, from, to);
      }
      raster_sprite_list_rows(rt, d.state, b.spans.data() + d.first, d.count, from, to, stats);
      break;
    case PendingDraw::kClear:
      if (d.clear_ui_mask) clear_ui_mask_rows(d.state, d.fill.x_begin, d.fill.x_end, from, to);
      clear_rows(rt, d.state, d.fill, from, to, stats);
      break;
  }
}

// Counts of one participant start a cache line apart from the next one's.
constexpr size_t kCountsPerLine = 64 / sizeof(uint64_t);

size_t counts_stride(size_t draws) {
  return (2 * draws + kCountsPerLine - 1) / kCountsPerLine * kCountsPerLine + kCountsPerLine;
}

// Items are bands.
void batch_job(void* context, uint32_t participant, int32_t first_band, int32_t last_band) {
  RasterBatch& b = *static_cast<RasterBatch*>(context);
  const int32_t first = first_band * kBandRows;
  const int32_t last = last_band * kBandRows + kBandRows - 1;
  uint64_t* counts = b.counts.data() + participant * counts_stride(b.draws.size());
  for (size_t i = 0; i < b.draws.size(); ++i) {
    GeDrawStats stats;
    run_pending_rows(b, b.draws[i], first, last, stats);
    counts[2 * i] += stats.tested;
    counts[2 * i + 1] += stats.written;
  }
}

size_t primitive_count(uint32_t type, size_t vertices) {
  if (type == 3) return vertices / 3;
  return vertices >= 3 ? vertices - 2 : 0;
}

// Clips and emits primitive `k` of a triangle list (3), strip (4, every
// other one wound the other way) or fan (5).
void emit_primitive(const GeRegisters& registers, const RasterState& state, const RasterVertex* v,
                    uint32_t type, size_t k, bool through, GeDrawStats& stats, TriangleSink sink) {
  if (type == 3) {
    clip_and_emit_triangle(registers, state, v[3 * k], v[3 * k + 1], v[3 * k + 2], through, stats, sink);
  } else if (type == 4 && k % 2 != 0) {
    clip_and_emit_triangle(registers, state, v[k + 1], v[k], v[k + 2], through, stats, sink);
  } else if (type == 4) {
    clip_and_emit_triangle(registers, state, v[k], v[k + 1], v[k + 2], through, stats, sink);
  } else {
    clip_and_emit_triangle(registers, state, v[0], v[k + 1], v[k + 2], through, stats, sink);
  }
}

// The block's rows, estimate and band lists (a stable counting sort).
void bin_block(SetupBlock& block) {
  block.lowest = INT32_MAX;
  block.highest = INT32_MIN;
  block.pixels = 0;
  block.band_begin.clear();
  block.band_items.clear();
  block.lanes.clear();
  if (block.triangles.empty()) return;
  for (const RasterTriangle& tri : block.triangles) block.lanes.emplace_back(tri);
  block.pixels = triangle_rows(block.triangles.data(), block.triangles.size(), &block.lowest,
                               &block.highest);
  block.band0 = block.lowest / kBandRows;
  const size_t bands = static_cast<size_t>(block.highest / kBandRows - block.band0 + 1);
  block.band_begin.assign(bands + 1, 0);
  for (const RasterTriangle& tri : block.triangles) {
    for (int32_t band = tri.y_min / kBandRows; band <= tri.y_max / kBandRows; ++band) {
      ++block.band_begin[static_cast<size_t>(band - block.band0) + 1];
    }
  }
  for (size_t k = 1; k <= bands; ++k) block.band_begin[k] += block.band_begin[k - 1];
  block.band_items.resize(block.band_begin[bands]);
  // Fill through a moving start per band, then shift the starts back.
  for (uint32_t i = 0; i < block.triangles.size(); ++i) {
    const RasterTriangle& tri = block.triangles[i];
    for (int32_t band = tri.y_min / kBandRows; band <= tri.y_max / kBandRows; ++band) {
      block.band_items[block.band_begin[static_cast<size_t>(band - block.band0)]++] = i;
    }
  }
  for (size_t k = bands; k > 0; --k) block.band_begin[k] = block.band_begin[k - 1];
  block.band_begin[0] = 0;
}

// Clips and sets up the primitives of blocks [first, last] as the unbatched
// draw path does, triangle by triangle in order.
void setup_job(void* context, uint32_t /*participant*/, int32_t first, int32_t last) {
  RasterBatch& b = *static_cast<RasterBatch*>(context);
  for (int32_t i = first; i <= last; ++i) {
    SetupBlock& block = b.blocks[static_cast<size_t>(i)];
    const PendingDraw& d = b.draws[block.draw];
    if (!block.set_up) {
      block.triangles.clear();
      block.stats = GeDrawStats{};
      RasterTriangleList list{&d.registers, &d.state, &block.stats, &block.triangles};
      const TriangleSink sink = raster_triangle_sink(list);
      for (size_t k = block.first; k < block.first + block.count; ++k) {
        emit_primitive(d.registers, d.state, d.vertices, d.type, k, d.through, block.stats, sink);
      }
    }
    bin_block(block);
  }
}

// Adds the screen-vertex counters of `from` to `to`, as if `to` had counted
// `from`'s vertices after its own.
void add_screen_counts(const GeDrawStats& from, GeDrawStats& to) {
  if (from.screen_vertices == 0) return;
  to.screen_vertices += from.screen_vertices;
  if (from.maxscreen > to.maxscreen) to.maxscreen = from.maxscreen;
  if (!to.has_screen_bounds) {
    to.has_screen_bounds = true;
    for (int k = 0; k < 2; ++k) {
      to.screen_min[k] = from.screen_min[k];
      to.screen_max[k] = from.screen_max[k];
    }
    return;
  }
  for (int k = 0; k < 2; ++k) {
    if (from.screen_min[k] < to.screen_min[k]) to.screen_min[k] = from.screen_min[k];
    if (from.screen_max[k] > to.screen_max[k]) to.screen_max[k] = from.screen_max[k];
  }
}

// Clips and sets up the triangle draws' primitives and bins every block,
// spread over the pool, and completes the draws' and the batch's rows and
// estimates.
void setup_pending(RasterBatch& b) {
  if (b.blocks_used == 0) return;
  // A few blocks are not worth a dispatch.
  constexpr size_t kPooledBlocks = 4;
  RasterThreadPool& pool = RasterThreadPool::instance();
  const int32_t last = static_cast<int32_t>(b.blocks_used) - 1;
  if (pool.thread_count() < 2 || b.blocks_used < kPooledBlocks) {
    setup_job(&b, 0, 0, last);
  } else {
    pool.run(setup_job, &b, 0, last, pool.thread_count());
  }
  for (PendingDraw& d : b.draws) {
    if (d.kind != PendingDraw::kTriangles) continue;
    uint64_t pixels = 0;
    for (size_t i = d.first; i < d.first + d.count; ++i) {
      const SetupBlock& block = b.blocks[i];
      d.lowest = std::min(d.lowest, block.lowest);
      d.highest = std::max(d.highest, block.highest);
      pixels += block.pixels;
      if (d.stats != nullptr) add_screen_counts(block.stats, *d.stats);
    }
    if (d.lowest > d.highest) continue;
    b.lowest = std::min(b.lowest, d.lowest);
    b.highest = std::max(b.highest, d.highest);
    b.pixels += pixels;
  }
}

void flush_batch(RasterBatch& b) {
  if (b.draws.empty()) return;
  setup_pending(b);
  RasterThreadPool* pool = b.pixels < parallel_pixels_threshold() || b.lowest >= b.highest
                               ? nullptr
                               : &RasterThreadPool::instance();
  const uint32_t participants = pool == nullptr ? 1 : pool->thread_count();
  const size_t stride = counts_stride(b.draws.size());
  b.counts.assign(stride * participants, 0);
  const int32_t first_band = b.lowest / kBandRows;
  const int32_t last_band = b.highest / kBandRows;
  if (b.lowest > b.highest) {
    // Nothing left to draw.
  } else if (participants < 2) {
    batch_job(&b, 0, first_band, last_band);
  } else {
    pool->run(batch_job, &b, first_band, last_band, participants, kBandChunksPerParticipant);
  }
  for (size_t i = 0; i < b.draws.size(); ++i) {
    GeDrawStats* stats = b.draws[i].stats;
    if (stats == nullptr) continue;
    for (uint32_t p = 0; p < participants; ++p) {
      stats->tested += b.counts[p * stride + 2 * i];
      stats->written += b.counts[p * stride + 2 * i + 1];
    }
  }
  b.draws.clear();
  b.blocks_used = 0;
  b.vertex_lists_used = 0;
  b.spans.clear();
  b.lowest = INT32_MAX;
  b.highest = INT32_MIN;
  b.pixels = 0;
  b.items = 0;
  b.writes.clear();
  b.reads.clear();
}

// Makes room in the open batch for a draw of `state`: flushes the pending
// draws when the draw cannot join them. False when the draw cannot be
// batched at all; the batch is then empty and the caller runs it now.
bool admit(RasterBatch& b, const RasterState& state) {
  if (!state.valid || state.hd || state.scissor_y0 < 0 || hd_pass_applies(state) ||
      rows_share_depth(state)) {
    flush_batch(b);
    return false;
  }
  b.draw_color.clear();
  b.draw_depth.clear();
  b.draw_reads.clear();
  add_color_writes(state, b.draw_color);
  add_depth_writes(state, b.draw_depth);
  add_reads(state, b.draw_reads);
  // A draw whose rows could reach each other's bytes keeps its own order
  // only when it runs alone.
  if (overlaps_itself(b.draw_color, b.draw_depth, b.draw_reads)) {
    flush_batch(b);
    return false;
  }
  if (!b.draws.empty() &&
      (b.draws.size() >= kMaxPendingDraws || b.items >= kMaxPendingItems ||
       !same_target(b.target, state) || ranges_overlap(b.draw_reads, b.writes) ||
       ranges_overlap(b.draw_color, b.reads) || ranges_overlap(b.draw_depth, b.reads))) {
    flush_batch(b);
  }
  if (b.draws.empty()) b.target = state;
  b.writes.insert(b.writes.end(), b.draw_color.begin(), b.draw_color.end());
  b.writes.insert(b.writes.end(), b.draw_depth.begin(), b.draw_depth.end());
  b.reads.insert(b.reads.end(), b.draw_reads.begin(), b.draw_reads.end());
  return true;
}

void enqueue(RasterBatch& b, PendingDraw&& draw, uint64_t pixels) {
  b.items += draw.kind == PendingDraw::kSprites ? draw.count : 1;
  b.lowest = std::min(b.lowest, draw.lowest);
  b.highest = std::max(b.highest, draw.highest);
  b.pixels += pixels;
  b.draws.push_back(std::move(draw));
}

PendingDraw pending_draw(RasterBatch& b, PendingDraw::Kind kind, Runtime& rt,
                         const RasterState& state, const GeState& ge, GeDrawStats& stats) {
  PendingDraw d;
  d.kind = kind;
  d.rt = &rt;
  d.state = state;
  d.ge = &ge;
  d.stats = b.keep_counts ? &stats : nullptr;
  return d;
}

}  // namespace

RasterBatchScope::RasterBatchScope(bool keep_counts) {
  RasterBatch& b = batch;
  if (b.open || phase_on() || RasterThreadPool::instance().thread_count() < 2) return;
  b.open = true;
  b.keep_counts = keep_counts;
  opened_ = true;
}

RasterBatchScope::~RasterBatchScope() {
  if (!opened_) return;
  RasterBatch& b = batch;
  flush_batch(b);
  b.open = false;
  size_t vertices = 0;
  for (size_t i = 0; i < b.vertex_lists.size(); ++i) {
    vertices += b.vertex_lists[i].capacity();
    if (vertices > kKeptVertices) {
      b.vertex_lists.resize(i);
      break;
    }
  }
  b.vertex_list_handed = SIZE_MAX;
  if (b.blocks.size() > kKeptBlocks) b.blocks.resize(kKeptBlocks);
  for (SetupBlock& block : b.blocks) {
    if (block.triangles.capacity() > kKeptBlockTriangles) {
      std::vector<RasterTriangle>().swap(block.triangles);
      std::vector<TriangleLanes>().swap(block.lanes);
    }
  }
}

bool raster_batch_pending() { return !batch.draws.empty(); }

void raster_flush() { flush_batch(batch); }

void raster_flush_before_access(uint32_t address, uint64_t length) {
  RasterBatch& b = batch;
  if (b.draws.empty()) return;
  b.draw_reads.clear();
  add_edram_ranges(address, length, b.draw_reads);
  if (ranges_overlap(b.draw_reads, b.writes)) flush_batch(b);
}

void raster_triangles(Runtime& rt, const GeState& ge, const RasterState& state,
                      const std::vector<RasterTriangle>& triangles, GeDrawStats& stats) {
  if (triangles.empty() || gpu_owns(ge)) return;
  RasterBatch& b = batch;
  if (b.open && admit(b, state)) {
    PendingDraw d = pending_draw(b, PendingDraw::kTriangles, rt, state, ge, stats);
    d.lowest = INT32_MAX;
    d.highest = INT32_MIN;
    d.first = b.blocks_used;
    d.count = 1;
    if (b.blocks_used == b.blocks.size()) b.blocks.emplace_back();
    SetupBlock& block = b.blocks[b.blocks_used++];
    block.draw = b.draws.size();
    block.set_up = true;
    block.triangles.assign(triangles.begin(), triangles.end());
    block.stats = GeDrawStats{};
    b.items += triangles.size();
    // The rows and the estimate come with the block's bands, at the flush.
    b.draws.push_back(std::move(d));
    return;
  }
  raster_triangles_now(rt, ge, state, triangles.data(), triangles.size(), stats);
}

std::vector<RasterVertex>* raster_batch_vertex_list() {
  RasterBatch& b = batch;
  if (!b.open) return nullptr;
  if (b.vertex_lists_used == b.vertex_lists.size()) b.vertex_lists.emplace_back();
  b.vertex_list_handed = b.vertex_lists_used;
  return &b.vertex_lists[b.vertex_lists_used];
}

void raster_primitives(Runtime& rt, const GeState& ge, const GeRegisters& registers,
                       const RasterState& state, const RasterVertex* vertices, size_t count,
                       uint32_t type, bool through, GeDrawStats& stats) {
  const size_t primitives = primitive_count(type, count);
  RasterBatch& b = batch;
  // Per-draw trace counters are counted on the calling thread only.
  if (b.open && primitives > 0 && render_trace_flag == 0 && !gpu_owns(ge) && admit(b, state)) {
    // A list from raster_batch_vertex_list stays with the batch (after a
    // flush in `admit` it moves down to the first free place).
    if (b.vertex_list_handed < b.vertex_lists.size() &&
        vertices == b.vertex_lists[b.vertex_list_handed].data()) {
      std::swap(b.vertex_lists[b.vertex_list_handed], b.vertex_lists[b.vertex_lists_used]);
      ++b.vertex_lists_used;
      b.vertex_list_handed = SIZE_MAX;
    }
    PendingDraw d = pending_draw(b, PendingDraw::kTriangles, rt, state, ge, stats);
    d.vertices = vertices;
    d.vertex_count = count;
    d.type = type;
    d.through = through;
    d.registers = registers;
    d.lowest = INT32_MAX;
    d.highest = INT32_MIN;
    d.first = b.blocks_used;
    for (size_t first = 0; first < primitives; first += kSetupBlock) {
      if (b.blocks_used == b.blocks.size()) b.blocks.emplace_back();
      SetupBlock& block = b.blocks[b.blocks_used++];
      block.draw = b.draws.size();
      block.set_up = false;
      block.first = first;
      block.count = std::min(kSetupBlock, primitives - first);
    }
    d.count = b.blocks_used - d.first;
    b.items += count;
    // The rows and the estimate are known after set-up, at the flush.
    b.draws.push_back(std::move(d));
    return;
  }
  thread_local std::vector<RasterTriangle> own;
  own.clear();
  {
    PhaseTimerScope timer(phase_on() ? &ge_phase_slot(kPhaseTrianglePrep) : nullptr);
    RasterTriangleList list{&registers, &state, &stats, &own};
    const TriangleSink sink = raster_triangle_sink(list);
    for (size_t k = 0; k < primitives; ++k) {
      emit_primitive(registers, state, vertices, type, k, through, stats, sink);
    }
  }
  raster_triangles(rt, ge, state, own, stats);
}

void raster_rectangle(Runtime& rt, const GeState& ge, const RasterState& state,
                      const RasterVertex& v0, const RasterVertex& v1, GeDrawStats& stats) {
  RasterBatch& b = batch;
  const bool batched = b.open && admit(b, state);
  RasterState hd;
  if (!batched && prepare_hd_pass(state, &hd)) {
    GeDrawStats scratch;
    raster_rectangle(rt, ge, hd, hd_scaled(v0), hd_scaled(v1), scratch);
  }
  stats.count_screen_vertex(v0.x, v0.y);
  stats.count_screen_vertex(v1.x, v1.y);
  if (!state.valid || gpu_owns(ge)) return;
  RectanglePlan plan;
  if (!plan_rectangle(state, v0, v1, &plan)) return;
  const SpriteSpan& span = plan.span;
  const uint64_t pixels = span_pixels(span);
  if (plan.fast) fast_clears.fetch_add(1, std::memory_order_relaxed);
  if (batched) {
    PendingDraw d = pending_draw(b, plan.fast ? PendingDraw::kClear : PendingDraw::kSprites, rt,
                                 state, ge, stats);
    d.clear_ui_mask = plan.clear_ui_mask;
    d.lowest = span.y_begin;
    d.highest = span.y_end;
    d.fill = plan.fill;
    if (!plan.fast) {
      d.first = b.spans.size();
      d.count = 1;
      b.spans.push_back(span);
    }
    enqueue(b, std::move(d), pixels);
    return;
  }
  if (plan.clear_ui_mask) clear_ui_mask_rows(state, span.x_begin, span.x_end, span.y_begin, span.y_end);
  if (plan.fast) {
    ClearJob job{&rt, &state, plan.fill, {}};
    dispatch_rows(job, clear_job, span.y_begin, span.y_end, pixels, stats);
    return;
  }
  const bool timed = phase_on();
  const int64_t start = timed ? ge_phase_now_ns() : 0;
  SpriteListJob job{&rt, &state, &span, 1, {}};
  dispatch_rows(job, sprite_list_job, span.y_begin, span.y_end, pixels, stats);
  if (timed) end_ge_total_phase(start);
}

void raster_rectangles(Runtime& rt, const GeState& ge, const RasterState& state,
                       const RasterVertex* vertices, size_t count, GeDrawStats& stats) {
  // Clear-mode sprites (with their fast fills), draws with a
  // high-resolution pass and draws with nothing to write go one by one.
  if (count < 4 || state.clear_mode || !state.valid || gpu_owns(ge) || hd_pass_applies(state)) {
    for (size_t k = 0; k + 1 < count; k += 2) {
      raster_rectangle(rt, ge, state, vertices[k], vertices[k + 1], stats);
    }
    return;
  }
  RasterBatch& b = batch;
  const bool batched = b.open && admit(b, state);
  // Kept per thread so that a draw allocates nothing once warm.
  thread_local std::vector<SpriteSpan> own_spans;
  std::vector<SpriteSpan>& spans = batched ? b.spans : own_spans;
  const size_t first = batched ? b.spans.size() : 0;
  if (!batched) own_spans.clear();
  uint64_t pixels = 0;
  int32_t lowest = INT32_MAX;
  int32_t highest = INT32_MIN;
  for (size_t k = 0; k + 1 < count; k += 2) {
    const RasterVertex& v0 = vertices[k];
    const RasterVertex& v1 = vertices[k + 1];
    stats.count_screen_vertex(v0.x, v0.y);
    stats.count_screen_vertex(v1.x, v1.y);
    SpriteSpan span;
    if (!sprite_span(state, v0, v1, &span)) continue;
    pixels += span_pixels(span);
    lowest = std::min(lowest, span.y_begin);
    highest = std::max(highest, span.y_end);
    spans.push_back(span);
  }
  if (spans.size() == first) return;
  if (batched) {
    PendingDraw d = pending_draw(b, PendingDraw::kSprites, rt, state, ge, stats);
    d.first = first;
    d.count = spans.size() - first;
    d.lowest = lowest;
    d.highest = highest;
    enqueue(b, std::move(d), pixels);
    return;
  }
  const bool timed = phase_on();
  const int64_t start = timed ? ge_phase_now_ns() : 0;
  SpriteListJob job{&rt, &state, spans.data(), spans.size(), {}};
  dispatch_rows(job, sprite_list_job, lowest, highest, pixels, stats);
  if (timed) end_ge_total_phase(start);
}

// ---- lines and points ----

namespace {

bool accept_vertex(RasterVertex& v, const GeState& ge) {
  return vertex_inside_clip_volume(v, (ge.registers[0x1C] & 1) != 0) &&
         project_to_screen(v, ge.registers);
}

}  // namespace

void raster_point(Runtime& rt, const GeState& ge, const RasterState& state, const RasterVertex& in,
                  bool already_clipped, GeDrawStats& stats) {
  raster_flush();
  RasterVertex v = in;
  if (!already_clipped && !accept_vertex(v, ge)) return;
  stats.count_screen_vertex(v.x, v.y);
  RasterState hd;
  if (prepare_hd_pass(state, &hd)) {
    GeDrawStats scratch;
    raster_point(rt, ge, hd, hd_scaled(v), true, scratch);
  }
  float d = 1.0f;
  if (state.texture_enabled && !state.clear_mode) {
    if (!std::isfinite(v.q) || std::fabs(v.q) < 1e-20f) return;
    d = v.q;
  }
  const int32_t x = pixel_from_float(std::floor(v.x));
  const int32_t y = pixel_from_float(std::floor(v.y));
  if (x == INT32_MIN || y == INT32_MIN) return;
  shade_fragment(rt, ge, state, x, y, v.z, v.s / d, v.t / d, v.color, stats, false, 0, nullptr,
                 v.fog);
}

void raster_line(Runtime& rt, const GeState& ge, const RasterState& state, const RasterVertex& in0,
                 const RasterVertex& in1, bool already_clipped, GeDrawStats& stats) {
  raster_flush();
  RasterVertex v0 = in0;
  RasterVertex v1 = in1;
  if (!already_clipped && (!accept_vertex(v0, ge) || !accept_vertex(v1, ge))) return;
  stats.count_screen_vertex(v0.x, v0.y);
  stats.count_screen_vertex(v1.x, v1.y);
  RasterState hd;
  if (prepare_hd_pass(state, &hd)) {
    GeDrawStats scratch;
    raster_line(rt, ge, hd, hd_scaled(v0), hd_scaled(v1), true, scratch);
  }
  const float dx = v1.x - v0.x;
  const float dy = v1.y - v0.y;
  const float steps = std::ceil(std::max(std::fabs(dx), std::fabs(dy)));
  if (steps <= 0.0f) {
    raster_point(rt, ge, state, v0, true, stats);
    return;
  }
  // A line whose length is not a number has no samples to place.
  if (!std::isfinite(steps)) return;
  const bool flat_model = (ge.registers[0x50] & 1) == 0;
  if (!state.clear_mode && flat_model) ++stats.flat;
  const bool textured = state.texture_enabled && !state.clear_mode;
  const bool flat = !state.clear_mode && flat_model;

  // Only samples whose pixel can land inside the scissor are visited: the
  // parameter range of each axis, widened by two samples, bounds the loop.
  // Samples outside still reach the fragment stage's own checks.
  double l_lo = 0.0;
  double l_hi = 1.0;
  const auto limit = [&](float p0, float dp, int32_t lo, int32_t hi) {
    if (dp == 0.0f) {
      if (!(p0 >= static_cast<float>(lo) - 1.0f && p0 < static_cast<float>(hi) + 2.0f)) l_hi = -1.0;
      return;
    }
    double a = (static_cast<double>(lo) - 1.0 - p0) / dp;
    double b = (static_cast<double>(hi) + 2.0 - p0) / dp;
    if (a > b) std::swap(a, b);
    l_lo = std::max(l_lo, a);
    l_hi = std::min(l_hi, b);
  };
  limit(v0.x, dx, state.scissor_x0, state.scissor_x1);
  limit(v0.y, dy, state.scissor_y0, state.scissor_y1);
  if (!(l_lo <= l_hi)) return;
  // The sample indices are clamped before they become integers: none past
  // 2^53, where a double stops counting by one, and never more than the
  // samples a line crossing the largest scissor can have there. A line
  // longer than a float can step along (some 2^24 pixels) puts its samples
  // where the float arithmetic places them, which may be nowhere on screen.
  constexpr double kLastExactIndex = 9007199254740992.0;  // 2^53
  constexpr double kMostVisibleSamples = 4096.0;
  const double total = static_cast<double>(steps);
  const double i_lo = std::clamp(std::floor(l_lo * total) - 2.0, 0.0, std::min(total, kLastExactIndex));
  const double i_hi = std::min({total, std::ceil(l_hi * total) + 2.0, i_lo + kMostVisibleSamples});
  if (!(i_lo <= i_hi)) return;
  const int64_t first = static_cast<int64_t>(i_lo);
  const int64_t last = static_cast<int64_t>(i_hi);
  for (int64_t i = first; i <= last; ++i) {
    const float l = static_cast<float>(i) / steps;
    const float m = 1.0f - l;
    const float o = m * v0.inv_w + l * v1.inv_w;
    if (std::fabs(o) < 1e-20f) continue;
    const float r = textured ? m * v0.q * v0.inv_w + l * v1.q * v1.inv_w : o;
    if (!std::isfinite(r) || std::fabs(r) < 1e-20f) continue;
    const float s = (l * v1.s * v1.inv_w + m * v0.s * v0.inv_w) / r;
    const float t = (l * v1.t * v1.inv_w + m * v0.t * v0.inv_w) / r;
    uint32_t color = v1.color;
    if (!flat) {
      color = 0;
      for (int k = 0; k < 32; k += 8) {
        const float a = static_cast<float>((v0.color >> k) & 0xFF);
        const float b = static_cast<float>((v1.color >> k) & 0xFF);
        const float c = a + (b - a) * l + 0.5f;
        color |= (c >= 255.0f ? 255u : (c > 0.0f ? static_cast<uint32_t>(c) : 0u)) << k;
      }
    }
    const float fog = (l * v1.fog * v1.inv_w + m * v0.fog * v0.inv_w) / o;
    const float z = v0.z + (v1.z - v0.z) * l;
    const int32_t x = pixel_from_float(std::floor(v0.x + l * dx));
    const int32_t y = pixel_from_float(std::floor(v0.y + l * dy));
    if (x == INT32_MIN || y == INT32_MIN) continue;
    shade_fragment(rt, ge, state, x, y, z, s, t, color, stats, false, 0, nullptr, fog);
  }
}

}  // namespace tervalo

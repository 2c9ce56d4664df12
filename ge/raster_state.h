#pragma once

// The software rasterizer's records and entry points: the per-draw render
// state, the set-up triangle, clipping and triangle set-up, the primitive
// rasterizers and the fragment stage they feed.
//
// Coordinates. A `RasterVertex` arrives in clip space (x, y, z, clip_w) from
// transform and lighting, or already in screen pixels for through-mode
// draws. `project_to_screen` maps it to pixels of the target (pixel (x, y)
// covers [x, x + 1) x [y, y + 1); its sample point is the centre) with depth
// on the 0..65535 scale.
//
// Thread safety. The primitive entry points run on the thread that runs the
// GE list. The fragment functions also run on raster pool participants,
// concurrently for disjoint rows: they only read the `RasterState` and the
// texture and write the pixels, depth values and UI mask bytes of their row.
// Clipping and set-up run on the calling thread, or at a batch's flush on
// pool participants, each on its own triangles (the clipper's buffers are
// per thread).

#include <array>
#include <cstdint>
#include <vector>

#include "ge/ge_draw_stats.h"
#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/lighting.h"
#include "ge/raster_vertex.h"
#include "ge/texture_level.h"

namespace tervalo {

class Runtime;

// Framebuffer pixel formats (register 0xD2 & 3).
enum : uint32_t {
  kPixel565 = 0,
  kPixel5551 = 1,
  kPixel4444 = 2,
  kPixel8888 = 3,
};

// The state of one draw as the rasterizer and the fragment stage read it.
// The draw path builds it from the registers; a default state is invalid.
struct RasterState {
  bool through = false;        // through-mode vertices (UI pixels)
  uint8_t* ui_mask = nullptr;  // per-pixel UI mask of the target, or null
  bool hd = false;             // draws into a high-resolution surface
  uint32_t format = 0;         // kPixel565 .. kPixel8888
  int32_t stride = 0;          // pixels per row; 0 makes the state invalid
  uint32_t address = 0;        // guest address of pixel (0, 0)
  uint32_t bytes_per_pixel = 2;
  // Inclusive scissor.
  int32_t scissor_x0 = 0;
  int32_t scissor_y0 = 0;
  int32_t scissor_x1 = 0;
  int32_t scissor_y1 = 0;
  uint32_t write_mask = 0;     // a set bit keeps the old framebuffer bit
  uint32_t depth_stride = 0;   // 0 = no depth buffer
  uint32_t depth_address = 0;
  uint32_t depth_func = 0;
  bool texture_enabled = false;
  bool clear_mode = false;
  bool clear_color = false;
  bool clear_stencil = false;
  bool clear_depth = false;
  bool depth_test_enabled = false;
  bool depth_write = false;
  bool valid = false;
  // Host view of the colour buffer: stride x bytes_per_pixel x
  // (scissor_y1 + 1) bytes, or null.
  uint8_t* color_pixels = nullptr;
  // Host view of the depth buffer: depth_stride x 2 x (scissor_y1 + 1)
  // bytes, or null. Depth indices past it go through guest memory.
  uint8_t* depth_pixels = nullptr;
  GeTextureLevel texture;
  bool blend_enabled = false;
  uint32_t blend_equation = 0;
  uint32_t blend_src = 0;
  uint32_t blend_dst = 0;
  uint32_t blend_fix_a = 0xFFFFFFFF;
  uint32_t blend_fix_b = 0xFFFFFFFF;
  bool stencil_test = false;
  uint8_t stencil_func = 0;
  uint8_t stencil_ref = 0;
  uint8_t stencil_mask = 0;
  uint8_t stencil_fail_op = 0;
  uint8_t stencil_zfail_op = 0;
  uint8_t stencil_zpass_op = 0;
  bool alpha_test = false;
  uint32_t alpha_func = 0;
  uint32_t alpha_ref = 0;
  uint32_t alpha_mask = 0;
  uint32_t texture_function = 0;
  uint32_t texture_env_color = 0xFFFFFFFF;
  bool texture_alpha = false;
  bool color_doubling = false;
  bool fog_enabled = false;
  std::array<uint8_t, 4> fog_color{0xFF, 0xFF, 0xFF, 0xFF};  // R, G, B, 0xFF
  bool secondary_color = false;
  bool per_pixel_lighting = false;
  bool bump_from_luminance = false;
  float bump_strength = 1.0f;
  GeTextureLevel normal_map;
  GeLightSet light_set;
  GeLightSet specular_light_set;
};

// One set-up triangle. Edges start at vertex 1, 2, 0 in that order.
struct RasterTriangle {
  std::array<RasterVertex, 3> vertices{};
  uint32_t flat_color = 0xFFFFFFFF;  // the provoking (last) vertex's colour
  float area = 0.0f;  // (y1 - y0)(x2 - x0) - (y2 - y0)(x1 - x0)
  // Inclusive pixel bounds, inside the scissor.
  int32_t x_min = 0;
  int32_t x_max = 0;
  int32_t y_min = 0;
  int32_t y_max = 0;
  bool textured = false;
  bool early_depth = false;
  bool flat = false;
  std::array<float, 3> edge_x{};
  std::array<float, 3> edge_y{};
  std::array<float, 3> edge_dx{};
  std::array<float, 3> edge_dy{};
};

// ---- Clipping and set-up -----------------------------------------------

// Where clipping hands its triangles: `emit` receives the three screen
// vertices and the flat colour and answers whether it kept the triangle.
struct TriangleSink {
  bool (*emit)(void* context, const RasterVertex& v0, const RasterVertex& v1,
               const RasterVertex& v2, uint32_t flat_color) = nullptr;
  void* context = nullptr;
};

// The draw's triangle list as the sink of clipping: `emit_clipped_triangle`
// appends set-up triangles to `triangles`, fully set up for the CPU
// rasterizer, or with the reduced set-up when they go to the GPU backend
// instead (`reduced`).
struct RasterTriangleList {
  const GeRegisters* registers = nullptr;
  const RasterState* state = nullptr;
  GeDrawStats* stats = nullptr;
  std::vector<RasterTriangle>* triangles = nullptr;
  bool reduced = false;
};

// Appends a triangle set up by `setup_triangle`; a rejected one is removed
// again. Returns whether it was kept.
bool emit_clipped_triangle(RasterTriangleList& list, const RasterVertex& v0, const RasterVertex& v1,
                           const RasterVertex& v2, uint32_t flat_color);
// A sink that calls emit_clipped_triangle on `list` (which must outlive it).
TriangleSink raster_triangle_sink(RasterTriangleList& list);

// A polygon of the clipper: at most 9 vertices survive six planes.
struct ClipPolygon {
  static constexpr int kCapacity = 16;
  std::array<RasterVertex, kCapacity> vertices;
  int count = 0;
};

// Clips, maps to the screen and emits the fan of pieces, each with p2's
// colour as flat colour. Through mode emits (p0, p1, p2) unchanged. Returns
// the result of the last sink call (false when nothing was emitted).
bool clip_and_emit_triangle(const GeRegisters& registers, const RasterState& state,
                            const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                            bool through, GeDrawStats& stats, TriangleSink sink);
// The part of the triangle inside the clip volume (planes ±x, ±y and, with
// `clip_z`, ±z against w): 0 or 3..9 vertices.
void clip_triangle(const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                   bool clip_z, ClipPolygon& out);
RasterVertex lerp_raster_vertex(const RasterVertex& a, const RasterVertex& b, float f);
// Every one of the first `planes` plane values is at least 0.
bool inside_clip_volume(const RasterVertex& v, int planes);
// clip_w finite and above 0, and inside planes 0..3 (0..5 with `clip_z`).
bool vertex_inside_clip_volume(const RasterVertex& v, bool clip_z);
// Divides by w and maps through the viewport and the screen offset. False
// for an unusable w or a non-finite screen position.
bool project_to_screen(RasterVertex& v, const GeRegisters& registers);
// Area test, culling, flat shading, scissored bounds and edges. False when
// the triangle is dropped (`out` is then unspecified).
bool setup_triangle(const GeRegisters& registers, const RasterState& state, const RasterVertex& p0,
                    const RasterVertex& p1, const RasterVertex& p2, uint32_t flat_color,
                    GeDrawStats& stats, RasterTriangle& out);

// The set-up of a triangle the GPU backend draws: the screen-vertex counts,
// the area test (and an invalid state), culling and flat shading outside
// clear mode; only the vertices, area, flat colour and flat flag are
// stored. False when the triangle is dropped.
bool reduced_setup_triangle(const GeRegisters& registers, const RasterState& state,
                            const RasterVertex& p0, const RasterVertex& p1, const RasterVertex& p2,
                            uint32_t flat_color, GeDrawStats& stats, RasterTriangle& out);

// Set-up's float-to-pixel rule: the value as a signed 32-bit integer, or
// INT32_MIN when it is NaN or outside that range.
int32_t pixel_from_float(float value);

// ---- Primitives ------------------------------------------------------------

// The draw path sets this when the GPU backend owns some targets; the
// triangle and rectangle rasterizers draw nothing when it answers true.
extern bool (*raster_gpu_owns_target)(const GeRegisters& registers);

// Rasterizes the list in list order, on the raster pool when the pixel
// estimate reaches parallel_pixels_threshold(). Inside a RasterBatchScope
// the draw may be deferred (see there).
void raster_triangles(Runtime& rt, const GeState& ge, const RasterState& state,
                      const std::vector<RasterTriangle>& triangles, GeDrawStats& stats);
// The rows [first_row, last_row] of one triangle.
void raster_triangle_rows(Runtime& rt, const GeState& ge, const RasterState& state,
                          const RasterTriangle& triangle, int32_t first_row, int32_t last_row,
                          GeDrawStats& stats);
// The sprite spanned by two vertices (screen coordinates); clear-mode fills
// take a whole-row fast path.
void raster_rectangle(Runtime& rt, const GeState& ge, const RasterState& state,
                      const RasterVertex& v0, const RasterVertex& v1, GeDrawStats& stats);
// The sprites of one draw, vertices (0, 1), (2, 3), ... of `count`: the same
// pixels as raster_rectangle on each pair in order, with the whole draw's
// rows split on the raster pool once it is large enough.
void raster_rectangles(Runtime& rt, const GeState& ge, const RasterState& state,
                       const RasterVertex* vertices, size_t count, GeDrawStats& stats);

// ---- Batches -------------------------------------------------------------
//
// Consecutive triangle, sprite and clear draws of one thread share one pool
// dispatch: while a RasterBatchScope is open, raster_primitives,
// raster_triangles, raster_rectangle and raster_rectangles keep each draw (a
// copy of its RasterState and its vertices, triangles or sprites) in a
// queue of pending draws instead of running it. A flush clips and sets up
// the pending primitives in blocks spread over the pool, then runs the
// whole queue as one job split into bands of rows: every participant runs,
// for its bands, every pending draw in list order, so each pixel sees its
// fragments in the order of the unbatched calls and the results are byte
// for byte those of the calls one by one (bench/raster_bench: one dispatch
// per frame instead of one per draw).
//
// The queue is flushed before anything that could observe or change what a
// pending draw reads or writes: by the raster calls themselves when a draw
// has another target, reads (texture, CLUT, normal map) what a pending draw
// writes, writes what a pending draw reads, or cannot share rows (a depth
// stride shorter than its rows, a high-resolution pass, colour and depth
// overlapping); by raster_line and raster_point; once it holds 256 draws or
// 2^18 vertices, triangles and sprites; and by the owner of the scope
// before any other read or write of guest memory that may touch EDRAM
// (pending draws write only there) and when the scope closes.
//
// Pending draws keep the GeState and the GeDrawStats they were given by
// reference (and raster_primitives its vertices): they must outlive the
// flush. Their tested and written counts and set-up's screen-vertex
// counters arrive at the flush (with `keep_counts`; otherwise they are
// dropped). Thread rule: a batch, its scope and its draws belong to the
// thread that opened it.

// Opens this thread's batch unless one is open already (the outer scope
// then keeps it), the pool has a single thread or the GE phase timers are
// on (they time each draw). Closing flushes.
class RasterBatchScope {
 public:
  explicit RasterBatchScope(bool keep_counts);
  ~RasterBatchScope();
  RasterBatchScope(const RasterBatchScope&) = delete;
  RasterBatchScope& operator=(const RasterBatchScope&) = delete;

 private:
  bool opened_ = false;
};

// True while this thread's batch holds a draw.
bool raster_batch_pending();
// Runs this thread's pending draws now (nothing when none are pending).
void raster_flush();
// Flushes when [address, address + length) of guest memory may hold a byte
// that a pending draw writes.
void raster_flush_before_access(uint32_t address, uint64_t length);

// A triangle draw from its vertices: `type` 3 (list), 4 (strip, every other
// triangle wound the other way) or 5 (fan) over `count` vertices, each
// triangle through clip_and_emit_triangle into a RasterTriangleList, then
// raster_triangles. Inside a batch the clipping and set-up wait for the
// flush too and run there spread over the pool; the vertices must then stay
// as they are until the flush (a list from raster_batch_vertex_list does).
void raster_primitives(Runtime& rt, const GeState& ge, const GeRegisters& registers,
                       const RasterState& state, const RasterVertex* vertices, size_t count,
                       uint32_t type, bool through, GeDrawStats& stats);
// A list to put the next triangle draw's vertices into: passed (as its
// data()) to raster_primitives, it stays with the batch until the flush.
// Null when no batch is open. The list handed out before is then free
// again unless a raster_primitives call took it.
std::vector<RasterVertex>* raster_batch_vertex_list();

// `already_clipped`: the caller accepted and mapped the vertices; otherwise
// they are in clip space and a vertex outside the clip volume drops the
// whole primitive.
void raster_line(Runtime& rt, const GeState& ge, const RasterState& state, const RasterVertex& v0,
                 const RasterVertex& v1, bool already_clipped, GeDrawStats& stats);
void raster_point(Runtime& rt, const GeState& ge, const RasterState& state, const RasterVertex& v,
                  bool already_clipped, GeDrawStats& stats);
// Perspective-correct primary (`which` 0) or secondary (1) colour.
uint32_t interpolate_triangle_color(const RasterTriangle& triangle, float b0, float b1, float b2,
                                    float inv, int which);

// The perspective-correct texture coordinates of pixel (x, y) of a set-up
// textured triangle, exactly as the row rasterizer computes them. False when
// the pixel centre is outside the triangle or its weights are unusable.
bool triangle_texture_coordinates(const RasterTriangle& triangle, int32_t x, int32_t y, float* s,
                                  float* t);
// Clear rectangles filled by the whole-row fast path since the process
// started (any thread).
uint64_t raster_fast_clear_count();


// ---- Fragments -------------------------------------------------------------

// The 12 interpolated lighting attributes: position, normal, tangent,
// bitangent.
using LightingBlock = std::array<float, 12>;

// Shades and writes one fragment; true when the pixel was written.
// `lighting` may be null. Reads nothing of `ge`: a raster batch shades its
// pending draws after later commands have changed the registers, so all a
// fragment depends on belongs in the draw's RasterState copy.
bool shade_fragment(Runtime& rt, const GeState& ge, const RasterState& state, int32_t x, int32_t y,
                    float z, float s, float t, uint32_t color, GeDrawStats& stats, bool depth_done,
                    uint32_t secondary, const LightingBlock* lighting, float fog);
// Stencil and depth tests, blending, the masked write, the UI mask and the
// written count.
bool write_fragment(Runtime& rt, const RasterState& state, int32_t x, int32_t y, uint16_t z16,
                    uint32_t color, GeDrawStats& stats, bool depth_done);
bool depth_test(Runtime& rt, const RasterState& state, int32_t x, int32_t y, uint16_t z16,
                bool force_write);
bool compare_values(uint32_t function, uint32_t a, uint32_t b);
uint8_t apply_stencil_op(const RasterState& state, uint8_t stencil, uint32_t op);
uint32_t apply_texture_function(uint32_t vertex_color, uint32_t texel, const RasterState& state);
uint32_t apply_fog(uint32_t color, const RasterState& state, float fog);
uint32_t blend_colors(uint32_t source, uint32_t destination, const RasterState& state);
std::array<float, 4> blend_factor(uint32_t code, bool source_side, const std::array<float, 4>& source,
                                  const std::array<float, 4>& destination, uint32_t fixed_color);
// Writes `color` through `mask` (a set bit keeps the old bit) into the host
// pixel at `pixel` of `format`.
void write_pixel_masked(uint8_t* pixel, uint32_t format, uint32_t color, uint32_t mask);
void write_guest_pixel_masked(Runtime& rt, uint32_t address, uint32_t format, uint32_t color,
                              uint32_t mask);
// The filtered texel at (s, t), in texels of the level.
uint32_t sample_texture(Runtime& rt, const GeTextureLevel& level, float s, float t);
// Nearest integer, halves away from zero, clamped to 0..255.
uint8_t float_to_byte(float value);
// Depth on the 0..65535 scale to the stored value (NaN gives 0).
uint16_t depth_to_z16(float z);
// Records the texture under the inspector's cursor for a written pixel.
void record_texture_probe(Runtime& rt, const RasterState& state, int32_t x, int32_t y);

}  // namespace tervalo

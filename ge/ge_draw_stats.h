#pragma once

// The statistics record of one PRIM and the per-thread render-trace flag.
// The interpreter creates a zeroed record per draw; the draw command and
// the stages it calls fill it.

#include <cstdint>

namespace tervalo {

struct GeDrawStats {
  uint64_t traced_draws = 0;  // +1 at draw entry while tracing
  uint64_t points = 0;
  uint64_t lines = 0;
  uint64_t triangles = 0;
  uint64_t rectangles = 0;
  uint64_t skin = 0;         // + vertex count of a draw with weights
  uint64_t morph = 0;        // + vertex count of a draw with morph count > 1
  uint64_t lit = 0;          // + vertex count of a lit draw
  uint64_t uvgen = 0;        // + vertex count of a draw with texture mapping 1 or 2
  uint64_t culled = 0;       // triangles removed by face culling
  uint64_t flat = 0;         // flat-shaded triangles
  uint64_t tested = 0;       // fragments that reached the per-pixel tests
  uint64_t written = 0;      // pixels written
  uint64_t unsupported = 0;  // skipped draws
  uint64_t clip_vertices = 0;
  uint64_t nonfinite = 0;  // clip-space vertices with an inf or NaN coordinate
  uint64_t screen_vertices = 0;
  bool has_clip_bounds = false;
  bool has_screen_bounds = false;
  float clip_min[4] = {};  // x, y, z, w
  float clip_max[4] = {};
  float screen_min[2] = {};
  float screen_max[2] = {};
  float minabsw = 0.0f;
  float maxscreen = 0.0f;
  uint32_t next_vertex_address = 0;  // the vertex address after the draw
  uint32_t next_index_address = 0;   // the index address after the draw

  // Counts one clip-space vertex, only while this thread's
  // render_trace_flag is set: non-finite vertices are counted apart and
  // leave the bounds alone; the first finite vertex sets the bounds.
  void count_clip_vertex(float x, float y, float z, float w);
  // Counts one screen vertex whatever the flag says; nothing for a
  // non-finite x or y.
  void count_screen_vertex(float x, float y);
};

// Per-thread byte: the draw saves it, sets it to its render-trace argument
// and restores it at every exit. Constant-initialised, so an access from
// another file needs no initialisation call.
extern constinit thread_local uint8_t render_trace_flag;

}  // namespace tervalo

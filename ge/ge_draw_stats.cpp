/*
 * Keeps per-draw vertex tallies and running bounds in clip space and screen space: the first
 * finite vertex seeds both ends of a range and later ones widen it.
 */
#include "ge/ge_draw_stats.h"

#include <cmath>

namespace tervalo {

constinit thread_local uint8_t render_trace_flag = 0;

void GeDrawStats::count_clip_vertex(float x, float y, float z, float w) {
  if (render_trace_flag == 0) return;
  ++clip_vertices;
  const float v[4] = {x, y, z, w};
  for (float c : v) {
    if (!std::isfinite(c)) {
      ++nonfinite;
      return;
    }
  }
  // With w values -0.5 and 2, minabsw ends at 0.5 while clip_min[3] is -0.5.
  const float abs_w = std::fabs(w);
  // Seeding matters because the bounds start at zero: a draw spanning x = 5 to 9 would otherwise
  // report a minimum of 0.
  if (!has_clip_bounds) {
    for (int i = 0; i < 4; ++i) clip_min[i] = clip_max[i] = v[i];
    minabsw = abs_w;
    has_clip_bounds = true;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    if (v[i] < clip_min[i]) clip_min[i] = v[i];
    if (v[i] > clip_max[i]) clip_max[i] = v[i];
  }
  if (abs_w < minabsw) minabsw = abs_w;
}

void GeDrawStats::count_screen_vertex(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  ++screen_vertices;
  const float magnitude = std::fmax(std::fabs(x), std::fabs(y));
  if (magnitude > maxscreen) maxscreen = magnitude;
  if (!has_screen_bounds) {
    screen_min[0] = screen_max[0] = x;
    screen_min[1] = screen_max[1] = y;
    has_screen_bounds = true;
    return;
  }
  if (x < screen_min[0]) screen_min[0] = x;
  if (y < screen_min[1]) screen_min[1] = y;
  if (x > screen_max[0]) screen_max[0] = x;
  if (y > screen_max[1]) screen_max[1] = y;
}

}  // namespace tervalo

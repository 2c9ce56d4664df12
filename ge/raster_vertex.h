#pragma once

// The vertex of the software road: transform and lighting fill it in clip
// space, clipping and the screen mapping turn it into a screen-space vertex
// that the rasterizer interpolates. The default values are the ones a record
// has before a decoder runs.

#include <cstdint>

namespace tervalo {

struct RasterVertex {
  // Texture coordinates in texels of the bound level, and their perspective
  // divisor (1 when no divide is needed).
  float s = 0.0f;
  float t = 0.0f;
  float q = 1.0f;
  uint32_t color = 0xFFFFFFFF;  // primary colour, ABGR8888 (red in the low byte)
  uint32_t secondary = 0;       // secondary (specular) colour, ABGR8888
  // Per-pixel lighting inputs: position x, y, z; normal x, y, z; tangent
  // x, y, z; bitangent x, y, z.
  float attributes[12] = {};
  // Screen position in pixels and depth on the 0..65535 scale; clip-space
  // x, y, z before the screen mapping.
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float clip_w = 1.0f;  // clip-space w
  float inv_w = 1.0f;   // 1 / w, the perspective weight
  float fog = 1.0f;     // fog factor, 1 = no fog
};

}  // namespace tervalo

// The draws this layer builds on top of the facade: the host dialog overlay
// and decoded movie frames, each a textured quad over the display target.

#include <algorithm>

#include "gpu/gpu_backend.h"

namespace tervalo {
namespace {

// Fixed tags and nonzero keys: vulkan_texture_key returns a nonzero texture_key as it stands, so
// under Vulkan each new movie frame or dialog image replaces the last one in a single cache entry
// instead of adding another.
constexpr uint32_t kDialogTextureAddress = 0x0FFF0D1A;
constexpr uint64_t kDialogTextureKey = 0x4449414C4F470001;  // "DIALOG" above 0x0001
constexpr uint32_t kMovieTextureAddress = 0x0FFF0105;
constexpr uint64_t kMovieTextureKey = 0x4D4F564945010500;   // "MOVIE" above 0x010500
constexpr uint32_t kMaxMovieSide = 16384;

// The 64-bit product keeps large sides from wrapping: 65536 x 16384 x 4 is 2^32, which would be 0
// in 32 bits. The size must match exactly, and a zero side is refused even when there are no
// pixels.
bool holds_image(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  return width != 0 && height != 0 && uint64_t{width} * height * 4 == pixels.size();
}

// A replace-textured, through-mode, alpha-blended triangle list over the
// whole PSP screen of the 8888 framebuffer at `address`.
GeDrawState overlay_state(uint32_t address, uint32_t width, uint32_t height, uint32_t tag,
                          uint64_t key) {
  GeDrawState s;
  s.primitive = 3;
  s.vertex_count = 6;
  s.fb_address = address;
  s.fb_width = 512;
  s.fb_format = 3;
  s.tex_format = 3;
  s.tex_address = tag;
  s.level_address[0] = tag;
  s.tex_buffer_width = s.level_buffer_width[0] = width;
  s.tex_width = s.level_width[0] = width;
  s.tex_height = s.level_height[0] = height;
  s.tex_function = 3;
  s.tex_alpha = 1;
  s.texture_key = key;
  s.texture_key_2 = key;
  s.plain_texture = 1;
  s.clamp_s = 1;
  s.clamp_t = 1;
  s.through = 1;
  s.textured = 1;
  s.blend = 1;
  s.blend_equation = 0;
  s.blend_src = 2;
  s.blend_dst = 3;
  return s;
}

void submit(const GeDrawState& state, const std::array<GeStagedVertex, 6>& quad) {
  gpu_submit_triangles(state, quad);
}

}  // namespace

std::array<GeStagedVertex, 6> build_movie_quad(float x, float y, float w, float h, float u,
                                               float v, uint32_t color) {
  // Two triangles that share the diagonal from top right to bottom left. The callers pass the
  // image size in pixels as u and v, so texture coordinates run in texels, not from 0 to 1.
  const float corners[6][4] = {{x, y, 0, 0},         {x + w, y, u, 0},     {x, y + h, 0, v},
                               {x + w, y, u, 0},     {x + w, y + h, u, v}, {x, y + h, 0, v}};
  std::array<GeStagedVertex, 6> quad{};
  for (size_t i = 0; i < quad.size(); ++i) {
    GeStagedVertex& vertex = quad[i];
    vertex.x = corners[i][0];
    vertex.y = corners[i][1];
    vertex.u = corners[i][2];
    vertex.v = corners[i][3];
    vertex.color = color;
    vertex.texfunc_word = 3;
  }
  return quad;
}

bool gpu_draw_dialog_overlay(uint32_t address, uint32_t width, uint32_t height,
                             std::span<const uint8_t> pixels) {
  if (!gpu_native_active() || !holds_image(width, height, pixels)) return false;
  const GeDrawState state =
      overlay_state(address, width, height, kDialogTextureAddress, kDialogTextureKey);
  // The upload comes before the bind and the draw, so a false return means nothing was drawn.
  if (!gpu_upload_texture_raw(state, width, height, pixels)) return false;
  gpu_bind_framebuffer_target(state);
  std::array<GeStagedVertex, 6> quad = build_movie_quad(
      0, 0, 480, 272, static_cast<float>(width), static_cast<float>(height), 0xFFFFFFFF);
  for (GeStagedVertex& vertex : quad) vertex.texfunc_word = 0x103;  // replace, texture alpha
  submit(state, quad);
  return true;
}

bool gpu_draw_movie_frame(uint32_t address, uint32_t width, uint32_t height,
                          std::span<const uint8_t> pixels) {
  if (!gpu_native_active() || width > kMaxMovieSide || height > kMaxMovieSide ||
      !holds_image(width, height, pixels)) {
    return false;
  }
  const GeBackendStatus status = gpu_backend_status();
  // A zero render size would make the scaling below divide by zero.
  if (status.render_width == 0 || status.render_height == 0) return false;
  GeDrawState state =
      overlay_state(address, width, height, kMovieTextureAddress, kMovieTextureKey);
  // Undoes the texture alpha and blending that overlay_state turns on, so the picture replaces
  // what lies under it.
  state.tex_alpha = 0;
  state.blend = 0;
  if (!gpu_upload_texture_raw(state, width, height, pixels)) return false;
  gpu_bind_framebuffer_target(state);

  // Paints the whole screen black first, so that bars beside a picture of another shape show no
  // old pixels. Submitted after the picture, it would cover it.
  GeDrawState black = state;
  black.textured = 0;
  submit(black, build_movie_quad(0, 0, 480, 272, 0, 0, 0xFF000000));

  const float render_w = static_cast<float>(status.render_width);
  const float render_h = static_cast<float>(status.render_height);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Fits the picture inside the render target, then converts to the 480 x 272 screen. For a 640 x
  // 480 movie on a 960 x 544 target, scale is min(1.133, 1.5) = 1.133, quad_w is 1.133 x 640 x 480
  // / 960 = 362.7, quad_h is 272 and the left edge lies at (480 - 362.7) / 2 = 58.7.
  const float scale = std::min(render_h / h, render_w / w);
  const float quad_w = scale * w * 480.0f / render_w;
  const float quad_h = scale * h * 272.0f / render_h;
  submit(state, build_movie_quad((480.0f - quad_w) * 0.5f, (272.0f - quad_h) * 0.5f, quad_w, quad_h,
                                 w, h, 0xFFFFFFFF));
  return true;
}

}  // namespace tervalo

/*
 * Translates the emulated GPU's draw state into Vulkan values and does the CPU vertex work for
 * native draws, without touching a device or shared state. Positions take one of two routes.
 * Screen-space vertices stay as they are and the push block carries the matrix that maps them to
 * clip space; native vertices go through vulkan_native_vertex and then vulkan_assemble_triangles,
 * which culls on the clip positions the former produced, so the push block carries an identity
 * matrix for them.
 */
#include "gpu/vulkan/vulkan_draw_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tervalo {
namespace {

// One byte per field, lowest first: test 1, function 6, reference 128 and mask 255 pack to
// 0xFF800601. A clear gives 0, which leaves the test off whatever the registers hold.
uint32_t alpha_test_word(const GeDrawState& s) {
  if (s.clear) return 0;
  return s.alpha_test | (s.alpha_func & 0xFF) << 8 | (s.alpha_ref & 0xFF) << 16 |
         (s.alpha_mask & 0xFF) << 24;
}

// The function sits in the low byte with one flag at bit 8 and one at bit 16: function 1 with
// tex_alpha set gives 0x101.
uint32_t texture_function_word(const GeDrawState& s) {
  return (s.tex_function & 0xFF) | uint32_t{s.tex_alpha} << 8 | uint32_t{s.color_doubling} << 16;
}

}  // namespace

std::string vulkan_pipeline_key(const GeDrawState& s) {
  // State that is fixed when a pipeline is built belongs in this list, or two different pipelines
  // would share a key. The blend_fix values are here because they can change the chosen blend
  // factor; stencil_ref is not, because vulkan_draw sets it dynamically.
  const uint32_t fields[20] = {s.clear,         s.clear_color,  s.clear_alpha,  s.clear_depth,
                               s.depth_test,    s.depth_write,  s.depth_func,   s.blend,
                               s.blend_equation, s.blend_src,   s.blend_dst,    s.blend_fix_a,
                               s.blend_fix_b,   s.pixel_mask,   s.stencil_test, s.stencil_func,
                               s.stencil_mask,  s.stencil_fail, s.stencil_zfail, s.stencil_zpass};
  std::string key(80, '\0');
  for (size_t i = 0; i < 20; ++i) {
    // Written byte by byte, low byte first, so the key does not depend on the host's byte order. A
    // depth_func of 7 is field 6 and fills bytes 24 to 27 with 7, 0, 0, 0.
    for (size_t b = 0; b < 4; ++b) key[i * 4 + b] = static_cast<char>(fields[i] >> (8 * b));
  }
  return key;
}

VkCompareOp vk_compare_op(uint32_t function) {
  // The order differs from Vulkan's own enum, where 1 is LESS, so the code cannot simply be cast.
  // Codes above 7 always pass.
  static constexpr VkCompareOp kOps[8] = {
      VK_COMPARE_OP_NEVER,      VK_COMPARE_OP_ALWAYS,           VK_COMPARE_OP_EQUAL,
      VK_COMPARE_OP_NOT_EQUAL,  VK_COMPARE_OP_LESS,             VK_COMPARE_OP_LESS_OR_EQUAL,
      VK_COMPARE_OP_GREATER,    VK_COMPARE_OP_GREATER_OR_EQUAL};
  return function < 8 ? kOps[function] : VK_COMPARE_OP_ALWAYS;
}

VkStencilOp vk_stencil_op(uint32_t operation) {
  static constexpr VkStencilOp kOps[6] = {
      VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_ZERO,                VK_STENCIL_OP_REPLACE,
      VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_STENCIL_OP_DECREMENT_AND_CLAMP};
  return operation < 6 ? kOps[operation] : VK_STENCIL_OP_KEEP;
}

std::optional<VkBlendOp> vk_blend_op(uint32_t equation) {
  static constexpr VkBlendOp kOps[5] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT,
                                        VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN,
                                        VK_BLEND_OP_MAX};
  // Unlike the compare and stencil tables there is no default here: an empty result lets
  // vulkan_blend_supported turn the mode down.
  if (equation < 5) return kOps[equation];
  return std::nullopt;
}

std::optional<VkBlendFactor> vk_blend_factor(uint32_t code, bool source_side, uint32_t fixed) {
  switch (code) {
    // Codes 0 and 1 name the colour of the opposite side, so the same code gives the destination
    // colour as a source factor and the source colour as a destination factor.
    case 0: return source_side ? VK_BLEND_FACTOR_DST_COLOR : VK_BLEND_FACTOR_SRC_COLOR;
    case 1:
      return source_side ? VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR : VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case 2: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 3: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 4: return VK_BLEND_FACTOR_DST_ALPHA;
    case 5: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case 10:
      // Only the low 24 bits are compared. Pure black and pure white have exact Vulkan factors
      // that need no blend constant.
      if ((fixed & 0xFFFFFF) == 0) return VK_BLEND_FACTOR_ZERO;
      if ((fixed & 0xFFFFFF) == 0xFFFFFF) return VK_BLEND_FACTOR_ONE;
      return VK_BLEND_FACTOR_CONSTANT_COLOR;
    default: return std::nullopt;
  }
}

bool vulkan_blend_supported(const GeDrawState& s) {
  if (!s.blend || s.clear) return true;
  // Tests whether each optional holds a value, not the value itself: VK_BLEND_OP_ADD and
  // VK_BLEND_FACTOR_ZERO are both 0 and still count as supported.
  return vk_blend_op(s.blend_equation) && vk_blend_factor(s.blend_src, true, s.blend_fix_a) &&
         vk_blend_factor(s.blend_dst, false, s.blend_fix_b);
}

std::string vulkan_unsupported_blend_line(const GeDrawState& s) {
  return "[vulkan] blend equation " + std::to_string(s.blend_equation) + " with factors " +
         std::to_string(s.blend_src) + "/" + std::to_string(s.blend_dst) +
         " is not supported; drawing unblended";
}

VulkanRect vulkan_scissor(const GeDrawState& s, uint32_t width, uint32_t height) {
  // Doubles: a 24-bit register times a render side stays exact.
  const double w = width;
  const double h = height;
  const auto clamp = [](double value, double low, double high) {
    return std::clamp(value, low, high);
  };
  // Scales from 480x272 to the render size, rounding outwards so that partly covered pixels stay
  // in. The second corner is inclusive, hence the + 1: at width 960, x1 = 10 and x2 = 19 give 20
  // to 40, a width of 20.
  const double x0 = clamp(std::floor(w * s.scissor_x1 / 480.0), 0, w);
  const double y0 = clamp(std::floor(h * s.scissor_y1 / 272.0), 0, h);
  // Converting before adding 1 keeps the largest register value from wrapping. Using x0 as the
  // lower bound turns a reversed rectangle into zero width instead of a negative one.
  const double x1 = clamp(std::ceil(w * (static_cast<double>(s.scissor_x2) + 1) / 480.0), x0, w);
  const double y1 = clamp(std::ceil(h * (static_cast<double>(s.scissor_y2) + 1) / 272.0), y0, h);
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<uint32_t>(x1 - x0),
          static_cast<uint32_t>(y1 - y0)};
}

VulkanPush vulkan_push_block(const GeDrawState& s, const VulkanPushInputs& in) {
  VulkanPush p;
  if (in.clip_space) {
    for (int i = 0; i < 4; ++i) p.rows[i][i] = 1.0f;
  } else {
    // Maps 0..480 and 0..272 to -1..1 and depth 0..65535 to 0..1: x = 240 gives 240 / 240 - 1 = 0.
    // Y is not flipped, as Vulkan's clip space also points down.
    p.rows[0][0] = 1.0f / 240.0f;
    p.rows[0][3] = -1.0f;
    p.rows[1][1] = 1.0f / 136.0f;
    p.rows[1][3] = -1.0f;
    p.rows[2][2] = 1.0f / 65535.0f;
    p.rows[3][3] = 1.0f;
  }
  if (in.clip_space) {
    // vulkan_native_vertex has already applied the draw's UV scale and offset.
    p.uv[0] = p.uv[1] = 1.0f;
  } else if (in.sampled_target) {
    // A sampled target's copy spans the whole 480x272 screen, so the texture size in the state is
    // not used.
    p.uv[0] = 1.0f / 480.0f;
    p.uv[1] = 1.0f / 272.0f;
  } else {
    // Texel coordinates become 0..1, so u = 64 in a texture 128 wide gives 0.5; a size of 0 is
    // raised to 1 to avoid dividing by zero.
    p.uv[0] = 1.0f / static_cast<float>(std::max<uint32_t>(s.tex_width, 1));
    p.uv[1] = 1.0f / static_cast<float>(std::max<uint32_t>(s.tex_height, 1));
  }
  p.control[0] = alpha_test_word(s);
  p.control[1] = texture_function_word(s);
  p.control[2] = s.fog_color & 0xFFFFFF;
  p.control[3] = s.fb_format;
  // Despite its name, p.fog receives the environment colour, low byte first; the fog colour
  // travels in control[2].
  for (int i = 0; i < 3; ++i) p.fog[i] = static_cast<float>((s.env_color >> (8 * i)) & 0xFF) / 255.0f;
  p.flags[0] = s.textured && !s.clear;
  p.flags[1] = s.fog && !s.clear;
  p.flags[2] = in.smooth_fog;
  p.flags[3] = !in.clip_space;
  return p;
}

std::array<float, 4> vulkan_blend_constants(const GeDrawState& s) {
  const uint32_t fixed = s.blend_src == 10 ? s.blend_fix_a : s.blend_fix_b;
  std::array<float, 4> c;
  // The low byte becomes red, so 0x0000FF gives a red of 1 and zero for the rest.
  for (int i = 0; i < 4; ++i) c[i] = static_cast<float>((fixed >> (8 * i)) & 0xFF) / 255.0f;
  return c;
}

GeStagedVertex vulkan_native_vertex(const GeNativeDraw& d, const GeStagedVertex& v) {
  GeStagedVertex out = v;
  const float in[4] = {v.x, v.y, v.z, v.w};
  float clip[4];
  for (int c = 0; c < 4; ++c) {
    // Treats the vertex as a row vector, so elements 12 to 15 hold the translation.
    clip[c] = in[0] * d.clip_matrix[c] + in[1] * d.clip_matrix[4 + c] +
              in[2] * d.clip_matrix[8 + c] + in[3] * d.clip_matrix[12 + c];
  }
  const float w = clip[3];
  // Applies the viewport and the screen-to-clip mapping while everything is still multiplied by w,
  // leaving the perspective divide to the GPU. With clip x = 0, w = 2 and a centre minus offset of
  // 240, this is 480 * 2 / 480 - 2 = 0, the middle of the screen.
  out.x = (clip[0] * d.viewport_scale[0] + (d.viewport_center[0] - d.screen_offset[0]) * w) * 2.0f /
              480.0f - w;
  out.y = ((d.viewport_center[1] - d.screen_offset[1]) * w + clip[1] * d.viewport_scale[1]) * 2.0f /
              272.0f - w;
  out.z = (w * d.viewport_center[2] + clip[2] * d.viewport_scale[2]) / 65535.0f;
  out.w = w;
  // Without depth clipping, z is pulled into 0..w so that the near and far planes cut nothing
  // away. The w test also keeps the clamp's bounds in order.
  if (!d.depth_clip && w > 0) out.z = std::clamp(out.z, 0.0f, w);
  float depth = 0;
  for (int c = 0; c < 4; ++c) depth += in[c] * d.view_depth[c];
  out.fog_factor = (depth + d.fog_end) * d.fog_scale;
  out.u = v.u * d.uv_scale[0] + d.uv_offset[0];
  out.v = v.v * d.uv_scale[1] + d.uv_offset[1];
  if (d.color_adjust) {
    uint32_t color = 0;
    for (int c = 0; c < 4; ++c) {
      const float channel = static_cast<float>((v.color >> (8 * c)) & 0xFF) / 255.0f;
      // NaN adjustments give 0, not an undefined conversion.
      const float adjusted = std::clamp(channel * d.color_mul[c] + d.color_add[c], 0.0f, 1.0f);
      // The conversion truncates, so 0.5 becomes 127.
      const uint32_t byte = adjusted >= 0.0f ? static_cast<uint32_t>(adjusted * 255.0f) : 0;
      color |= std::min<uint32_t>(byte, 255) << (8 * c);
    }
    out.color = color;
  }
  return out;
}

bool vulkan_assemble_triangles(const GeNativeDraw& d, std::span<const GeStagedVertex> vertices,
                               std::span<const uint32_t> indices, std::vector<uint32_t>* out,
                               std::string* error) {
  const size_t n = indices.empty() ? vertices.size() : indices.size();
  // Every index is checked before anything is emitted, so emit and the caller can index the
  // vertices directly. On failure `out` keeps its old contents.
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] >= vertices.size()) {
      *error = "Vulkan index out of range";
      return false;
    }
  }
  const auto at = [&](size_t i) { return indices.empty() ? static_cast<uint32_t>(i) : indices[i]; };
  out->clear();
  const auto emit = [&](size_t a, size_t b, size_t c) {
    const uint32_t t[3] = {at(a), at(b), at(c)};
    if (d.cull) {
      const GeStagedVertex& v0 = vertices[t[0]];
      const GeStagedVertex& v1 = vertices[t[1]];
      const GeStagedVertex& v2 = vertices[t[2]];
      // The projected winding is only meaningful when all three vertices have positive w; other
      // triangles are kept and left to the GPU's clipping.
      if (v0.w > 0 && v1.w > 0 && v2.w > 0) {
        const float x0 = v0.x / v0.w, y0 = v0.y / v0.w;
        const float x1 = v1.x / v1.w, y1 = v1.y / v1.w;
        const float x2 = v2.x / v2.w, y2 = v2.y / v2.w;
        // Twice the signed area after the divide. (0,0), (1,0), (0,1) gives 1, which is kept when
        // cull_winding is 0 and dropped otherwise; an area of 0 is treated like a positive one.
        const float area = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
        if ((area < 0) != (d.cull_winding != 0)) return;
      }
    }
    out->insert(out->end(), t, t + 3);
  };
  if (d.primitive == 4) {
    for (size_t i = 2; i < n; ++i) {
      // Every second strip triangle has its first two vertices swapped, so all of them keep the
      // same winding for the cull test.
      if (i % 2 == 0) {
        emit(i - 2, i - 1, i);
      } else {
        emit(i - 1, i - 2, i);
      }
    }
  } else if (d.primitive == 5) {
    for (size_t i = 2; i < n; ++i) emit(0, i - 1, i);
  } else {
    // Leftover vertices that do not fill a triangle are dropped, so the output length is a
    // multiple of 3, as vulkan_draw demands. Writing k + 2 < n avoids unsigned underflow when n is
    // below 2.
    for (size_t k = 0; k + 2 < n; k += 3) emit(k, k + 1, k + 2);
  }
  return true;
}

}  // namespace tervalo

/*
 * Turns recorded draws into the values Direct3D 12 needs and decides which neighbouring draws can
 * share one call. A batch's state is reduced to a blend class, which goes into a 64-bit pipeline
 * key; dx12_pipeline_desc later unpacks that key, so the two must agree bit for bit. Whatever the
 * key leaves out, such as the stencil reference, blend factor and shader constants, is compared
 * separately in can_merge. The functions keep no state between calls.
 */
#include "gpu/dx12/dx12_batch.h"

#include <cstring>

namespace tervalo {
namespace {

// Keeps bits 4 to 20 of a framebuffer address, so addresses differing elsewhere count as one
// target: 0x04088000 and 0x44088000 both give 0x88000.
constexpr uint32_t kTargetMask = 0x1FFFF0;

// Compares values, not bytes: 0.0 matches -0.0, and a batch holding a NaN does not merge even with
// an identical one. That costs an extra draw call but leaves the picture alone.
bool floats_equal(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) return false;  // a NaN on either side fails
  }
  return true;
}

template <size_t N>
bool same(const float (&a)[N], const float (&b)[N]) {
  return floats_equal(a, b, N);
}

// A merged draw uses the first batch's native fields for all its vertices. A new field of
// GeNativeDraw that affects drawing must be added here, or the later draws will silently take the
// first one's value.
bool same_native_fields(const GeNativeDraw& a, const GeNativeDraw& b) {
  return same(a.clip_matrix, b.clip_matrix) && same(a.view_depth, b.view_depth) &&
         same(a.viewport_scale, b.viewport_scale) && same(a.viewport_center, b.viewport_center) &&
         same(a.screen_offset, b.screen_offset) && same(a.uv_scale, b.uv_scale) &&
         same(a.uv_offset, b.uv_offset) && a.fog_end == b.fog_end &&
         a.fog_scale == b.fog_scale && same(a.color_mul, b.color_mul) &&
         same(a.color_add, b.color_add) && a.depth_clip == b.depth_clip && a.cull == b.cull &&
         a.cull_winding == b.cull_winding && a.primitive == b.primitive &&
         a.color_adjust == b.color_adjust && a.lighting_slot == b.lighting_slot;
}

}  // namespace

Dx12GpuVertex dx12_gpu_vertex(const GeStagedVertex& v) {
  Dx12GpuVertex out;
  out.position[0] = v.x;
  out.position[1] = v.y;
  out.position[2] = v.z;
  out.position[3] = v.w;
  out.color = v.color;
  out.u = v.u;
  out.v = v.v;
  out.fog = v.fog_factor;
  out.q = v.q;
  out.normal[0] = v.normal[0];
  out.normal[1] = v.normal[1];
  out.normal[2] = v.normal[2];
  return out;
}

// With empty lists, 3 vertices and 3 indices need 144 + 12 + 16 = 172 bytes. The limit is
// inclusive: 1398101 vertices alone come to exactly 0x4000000 and fit, one more does not.
bool dx12_geometry_fits(uint64_t vertices, uint64_t indices, uint64_t packed_bytes,
                        uint64_t new_vertices, uint64_t new_indices, uint64_t new_packed) {
  // Bounded separately because vertices is not in the loop below; 48 times a 32-bit count stays
  // far inside 64 bits.
  if (vertices > 0xFFFFFFFFull) return false;
  if (packed_bytes % 10 != 0 || packed_bytes / 10 > 0xFFFFFFFFull) return false;
  // Any term above the limit refuses alone; below it the sum cannot wrap.
  for (uint64_t term : {new_vertices, indices, new_indices, packed_bytes, new_packed}) {
    if (term > kDx12GeometryLimit) return false;
  }
  const uint64_t total = 48 * (vertices + new_vertices) + 4 * (indices + new_indices) +
                         packed_bytes + new_packed + 16;
  return total <= kDx12GeometryLimit;
}

uint32_t Dx12Batch::blend_class() const {
  const GeDrawState& s = state;
  if (!s.blend || s.clear || (s.blend_equation & 7) != 0) return 0;
  const uint32_t src = s.blend_src & 15;
  const uint32_t dst = s.blend_dst & 15;
  const uint32_t a = s.blend_fix_a & 0xFFFFFF;
  const uint32_t b = s.blend_fix_b & 0xFFFFFF;
  if (src == 2 && dst == 3) return 1;
  if (src == 2 && dst == 10 && b == 0xFFFFFF) return 5;
  if (src == 10 && dst == 10) {
    // This pair also sums to 255 in each byte, so it must be tested before the complement loop or
    // it would come out as class 4.
    if (a == 0xFFFFFF && b == 0) return 2;
    if (a == 0xFFFFFF && b == 0xFFFFFF) return 3;
    bool complements = true;
    // Direct3D 12 offers one blend factor and its inverse, so two fixed colours fit only when they
    // are complements in every byte. For example a = 0x4080FF with b = 0xBF7F00 gives 255 three
    // times and class 4.
    for (int shift = 0; shift < 24; shift += 8) {
      complements = complements && ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) == 255;
    }
    if (complements) return 4;
  }
  return 0;
}

uint64_t Dx12Batch::pipeline_key() const {
  const GeDrawState& s = state;
  uint64_t key = 0;
  key |= uint64_t{s.depth_test ? 1u : 0u};
  key |= uint64_t{s.depth_write ? 1u : 0u} << 1;
  key |= uint64_t{s.depth_func & 7} << 2;
  key |= uint64_t{blend_class() & 7} << 5;
  // A channel is shut off only when its mask byte is 0xFF; other values leave it writable. A
  // pixel_mask of 0xFF000000 sets bits 8 to 10, which becomes a write mask of 7: red, green and
  // blue without alpha.
  for (int i = 0; i < 4; ++i) {
    if (((s.pixel_mask >> (8 * i)) & 0xFF) != 0xFF) key |= uint64_t{1} << (8 + i);
  }
  // Stencil settings enter the key only while the test is on, so leftover values do not split
  // otherwise equal pipelines.
  if (s.stencil_test) {
    key |= uint64_t{1} << 12;
    key |= uint64_t{s.stencil_func & 7u} << 13;
    key |= uint64_t{s.stencil_fail & 7u} << 16;
    key |= uint64_t{s.stencil_zfail & 7u} << 19;
    key |= uint64_t{s.stencil_zpass & 7u} << 22;
    key |= uint64_t{s.stencil_mask} << 25;
    // The top byte of pixel_mask also guards the stencil, with set bits protected, hence the
    // inversion: 0x0F there gives a write mask of 0xF0.
    key |= uint64_t{~(s.pixel_mask >> 24) & 0xFF} << 33;
  }
  return key;
}

bool Dx12Batch::can_merge(const Dx12Batch& next) const {
  if (samples_target || next.samples_target) return false;
  if (indexed != next.indexed || packed != next.packed) return false;
  // The ranges must touch, since one call draws one continuous run: 6 vertices from 12 require the
  // next batch to start at 18. The sum is widened to 64 bits so that it cannot wrap round to a
  // small start.
  if (uint64_t{next.vertex_start} != uint64_t{vertex_start} + vertex_count) return false;
  if (indexed && uint64_t{next.index_start} != uint64_t{index_start} + index_count) return false;
  if ((state.fb_address & kTargetMask) != (next.state.fb_address & kTargetMask)) return false;
  if (hardware != next.hardware) return false;
  if (hardware && (native.primitive != 3 || next.native.primitive != 3)) return false;
  if (pipeline_key() != next.pipeline_key()) return false;
  // The reference value is set on the command list and is not part of the pipeline, so equal keys
  // say nothing about it.
  if (state.stencil_test && state.stencil_ref != next.state.stencil_ref) return false;
  if (state.textured != next.state.textured) return false;
  if (state.textured && texture_key != next.texture_key) return false;
  if (state.scissor_x1 != next.state.scissor_x1 || state.scissor_y1 != next.state.scissor_y1 ||
      state.scissor_x2 != next.state.scissor_x2 || state.scissor_y2 != next.state.scissor_y2) {
    return false;
  }
  // The blend factor is also outside the key. Equal keys have already shown that next is class 4
  // too, and its second colour follows from the first, so comparing one is enough.
  if (blend_class() == 4 &&
      (state.blend_fix_a & 0xFFFFFF) != (next.state.blend_fix_a & 0xFFFFFF)) {
    return false;
  }
  // Comparing the built blocks ignores bits that the shader never receives, such as the top byte
  // of env_color.
  if (!(build_pixel_state(*this, state.textured != 0) ==
        build_pixel_state(next, next.state.textured != 0))) {
    return false;
  }
  if (state.mipmapped != next.state.mipmapped || state.mip_linear != next.state.mip_linear) {
    return false;
  }
  return !hardware || same_native_fields(native, next.native);
}

// All eight bytes are hashed because the packed, culling and winding flags sit in the topmost one.
size_t Dx12PipelineKeyHash::operator()(uint64_t key) const {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 8; ++i) {
    h ^= (key >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ull;
  }
  return static_cast<size_t>(h);
}

// The index is the GE value and the entry the D3D12 one: 1 gives 8 (ALWAYS), 4 gives 2 (LESS).
uint32_t dx12_comparison(uint32_t ge_function) {
  // NEVER 1, LESS 2, EQUAL 3, LESS_EQUAL 4, GREATER 5, NOT_EQUAL 6,
  // GREATER_EQUAL 7, ALWAYS 8.
  static constexpr uint32_t kMap[8] = {1, 8, 3, 6, 2, 4, 5, 7};
  return kMap[ge_function & 7];
}

uint32_t dx12_stencil_op(uint32_t ge_operation) {
  // KEEP 1, ZERO 2, REPLACE 3, INCR_SAT 4, DECR_SAT 5, INVERT 6.
  static constexpr uint32_t kMap[8] = {1, 2, 3, 6, 4, 5, 1, 1};
  return kMap[ge_operation & 7];
}

// Reads back the fields at the positions pipeline_key and dx12_full_pipeline_key put them; move a
// bit in one place and the other must follow.
Dx12PipelineDesc dx12_pipeline_desc(uint64_t key) {
  constexpr uint32_t kZero = 1, kOne = 2, kSrcAlpha = 5, kInvSrcAlpha = 6, kFactor = 14,
                     kInvFactor = 15;
  Dx12PipelineDesc d;
  d.input = (key >> 63) & 1 ? Dx12PipelineDesc::Input::Packed0115
                            : Dx12PipelineDesc::Input::GpuVertex;
  const uint32_t blend_class = (key >> 5) & 7;
  // Class 2 is ONE, ZERO, which gives the same result as no blending, so it leaves blending off
  // like class 0.
  d.blend = blend_class == 1 || blend_class == 3 || blend_class == 4 || blend_class == 5;
  d.src_blend = kOne;
  d.dst_blend = kZero;
  d.src_alpha = kOne;
  d.dst_alpha = kZero;
  d.blend_op = d.alpha_op = 1;  // ADD
  switch (blend_class) {
    // Alpha uses ONE instead of source alpha, so coverage builds up: 0.5 over 0.5 gives 0.5 + 0.5
    // * 0.5 = 0.75.
    case 1:
      d.src_blend = kSrcAlpha;
      d.dst_blend = kInvSrcAlpha;
      d.dst_alpha = kInvSrcAlpha;
      break;
    case 3:
      d.dst_blend = kOne;
      d.dst_alpha = kOne;
      break;
    case 4:
      d.src_blend = kFactor;
      d.dst_blend = kInvFactor;
      break;
    case 5:
      d.src_blend = kSrcAlpha;
      d.dst_blend = kOne;
      d.dst_alpha = kOne;
      break;
    default:
      break;
  }
  d.write_mask = (key >> 8) & 0xF;
  d.cull = (key >> 62) & 1 ? 3 : 1;
  d.front_counter_clockwise = ((key >> 61) & 1) == 0;
  d.depth = (key & 1) != 0;
  d.depth_write = ((key >> 1) & 1) != 0;
  d.depth_func = d.depth ? dx12_comparison((key >> 2) & 7) : 8;
  d.stencil = ((key >> 12) & 1) != 0;
  d.stencil_read_mask = static_cast<uint8_t>(key >> 25);
  d.stencil_write_mask = static_cast<uint8_t>(key >> 33);
  d.stencil_func = dx12_comparison((key >> 13) & 7);
  d.stencil_fail = dx12_stencil_op((key >> 16) & 7);
  d.stencil_depth_fail = dx12_stencil_op((key >> 19) & 7);
  d.stencil_pass = dx12_stencil_op((key >> 22) & 7);
  return d;
}

Dx12DrawTransform build_draw_transform(const Dx12Batch& batch, uint32_t width, uint32_t height) {
  Dx12DrawTransform t;
  // Keeps the divisions below finite for a target of size 0.
  const float w = width < 2 ? 1.0f : static_cast<float>(width);
  const float h = height < 2 ? 1.0f : static_cast<float>(height);
  const float sx = 2.0f / w;
  const float sy = 2.0f / h;
  // Pre-transformed vertices need only scales: 2 / width, 2 / height and 1 / 65535 for depth, the
  // last given as exact float bits. The matrix rows stay zero and control[0] = 2 tells the vertex
  // stage which form it has.
  if (!batch.hardware) {
    const uint32_t one_over_65535 = 0x37800080;
    t.uv_scale_offset[0] = sx;
    t.uv_scale_offset[1] = sy;
    std::memcpy(&t.uv_scale_offset[2], &one_over_65535, 4);
    t.control[0] = 2;
    return t;
  }
  const GeNativeDraw& n = batch.native;
  const auto c = [&](int j, int i) { return n.clip_matrix[i * 4 + j]; };  // Cj, element i
  const float vx = n.viewport_scale[0], vy = n.viewport_scale[1], vz = n.viewport_scale[2];
  const float cx = n.viewport_center[0], cy = n.viewport_center[1], cz = n.viewport_center[2];
  const float ox = n.screen_offset[0], oy = n.screen_offset[1];
  constexpr float kInv65535 = 0.000015259022f;
  for (int i = 0; i < 4; ++i) {
    // Folds the viewport into the matrix. The offset is multiplied by the w row because the divide
    // by w comes later. At width 480 with cx - ox = 240, it is 240 * 2 / 480 - 1 = 0, the middle
    // of clip space.
    t.rows[0][i] = sx * vx * c(0, i) + ((cx - ox) * sx - 1.0f) * c(3, i);
    // The signs are reversed because clip space y points up while screen y points down.
    t.rows[1][i] = -(sy * vy) * c(1, i) + (1.0f - (cy - oy) * sy) * c(3, i);
    t.rows[2][i] = (cz * kInv65535) * c(3, i) + (vz * kInv65535) * c(2, i);
    t.rows[3][i] = c(3, i);
    t.model_to_view_z[i] = n.view_depth[i];
  }
  t.uv_scale_offset[0] = n.uv_scale[0];
  t.uv_scale_offset[1] = n.uv_scale[1];
  t.uv_scale_offset[2] = n.uv_offset[0];
  t.uv_scale_offset[3] = n.uv_offset[1];
  t.fog[0] = n.fog_end;
  t.fog[1] = n.fog_scale;
  t.control[0] = 1;
  t.control[1] = n.depth_clip ? 1 : 0;
  t.control[2] = n.color_adjust ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    t.color_mul[i] = n.color_mul[i];
    t.color_add[i] = n.color_add[i];
  }
  return t;
}

// Packs several settings into each word for the shader. An alpha test with function 6, reference
// 0x80 and mask 0xFF gives 0xFF800601. The lighting slot and material flags keep their zero
// defaults here, so can_merge compares the slot through the native fields.
Dx12PixelState build_pixel_state(const Dx12Batch& batch, bool textured) {
  const GeDrawState& s = batch.state;
  Dx12PixelState p;
  p.alpha_control = (s.alpha_test ? 1u : 0u) | (s.alpha_func & 7) << 8 | (s.alpha_ref & 0xFF) << 16 |
                    (s.alpha_mask & 0xFF) << 24;
  p.texture_control = (s.tex_function & 0xFF) | (s.tex_alpha ? 1u : 0u) << 8 |
                      (s.color_doubling ? 1u : 0u) << 16 | (textured ? 1u : 0u) << 24;
  p.texture_env = s.env_color & 0xFFFFFF;
  p.fog_control = (s.fog_color & 0xFFFFFF) | (s.fog ? 0xFF000000u : 0u);
  p.framebuffer_format = s.fb_format & 3;
  // Zero without a GPU palette, so a stale control value cannot keep two draws apart.
  p.palette_control = s.gpu_palette ? s.palette_control : 0;
  return p;
}

}  // namespace tervalo

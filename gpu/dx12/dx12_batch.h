#pragma once

// The recorded form of a draw on the Direct3D 12 renderer: the 48-byte GPU
// vertex, the batch record with its merge test, blend class and pipeline
// key, the geometry capacity rule, and the two constant blocks a batch is
// drawn with. Pure functions.

#include <array>
#include <cstddef>
#include <cstdint>

#include "gpu/dx12/dx12_api.h"
#include "gpu/ge_records.h"

namespace tervalo {

// One element of the frame's vertex list, bound at slot 0 with stride 48.
struct Dx12GpuVertex {
  float position[4] = {};
  uint32_t color = 0;  // R8G8B8A8, red in the low byte
  float u = 0.0f, v = 0.0f;
  float fog = 0.0f;
  float q = 0.0f;
  float normal[3] = {};
};
static_assert(sizeof(Dx12GpuVertex) == 48 && offsetof(Dx12GpuVertex, color) == 16 &&
                  offsetof(Dx12GpuVertex, u) == 20 && offsetof(Dx12GpuVertex, fog) == 28 &&
                  offsetof(Dx12GpuVertex, q) == 32 && offsetof(Dx12GpuVertex, normal) == 36,
              "the input layout's offsets");

// The GPU vertex of a staged vertex, coordinates unchanged.
Dx12GpuVertex dx12_gpu_vertex(const GeStagedVertex& vertex);

inline constexpr uint64_t kDx12GeometryLimit = 0x4000000;

// Whether a draw adding `new_vertices` GPU vertices, `new_indices` indices
// and `new_packed` packed bytes fits the frame's geometry: 48 x vertices +
// 4 x indices + packed bytes + 16 at most 0x4000000, with at most
// 0xFFFFFFFF vertices already listed and a packed list of whole vertices.
// Computed without wrapping for any count.
bool dx12_geometry_fits(uint64_t vertices, uint64_t indices, uint64_t packed_bytes,
                        uint64_t new_vertices, uint64_t new_indices, uint64_t new_packed);

// One recorded draw, or several merged.
struct Dx12Batch {
  GeDrawState state;
  uint32_t vertex_start = 0;  // vertex list index, or packed vertex (10 bytes) index
  uint32_t vertex_count = 0;
  uint32_t index_start = 0;
  uint32_t index_count = 0;
  bool indexed = false;
  bool packed = false;
  uint32_t draw_count = 1;
  bool samples_target = false;
  uint32_t sampled_target_address = 0;  // tex_address AND 0x1FFFF0
  bool hardware = false;
  uint64_t texture_key = 0;  // dx12_texture_key of a textured state
  // The native draw's fields; lighting_slot is the batch's lighting slot.
  // Pre-transformed batches keep the defaults.
  GeNativeDraw native;

  // 0 unblended; 1 source alpha over; 2 fixed replace (ONE, ZERO); 3 fixed
  // additive (ONE, ONE); 4 fixed factors whose bytes sum to 255 each
  // (blend factor); 5 source alpha additive. Other equations and factors,
  // clear mode and blending off give 0.
  uint32_t blend_class() const;
  // Bits 0 to 40: depth, blend class, colour mask, stencil (bits 13-40 only
  // with the stencil test on).
  uint64_t pipeline_key() const;
  // Whether `next` can be drawn with this batch in one call.
  bool can_merge(const Dx12Batch& next) const;
};

// The full key of a batch's pipeline: its pipeline_key with the packed
// input (bit 63), back-face culling (62) and clockwise front faces (61).
inline uint64_t dx12_full_pipeline_key(const Dx12Batch& batch, bool packed, bool cull_back,
                                       bool front_clockwise) {
  return batch.pipeline_key() | uint64_t{packed} << 63 | uint64_t{cull_back} << 62 |
         uint64_t{front_clockwise} << 61;
}

// The pipeline cache's hash: FNV-1a-64 over the key's bytes, low byte first.
struct Dx12PipelineKeyHash {
  size_t operator()(uint64_t key) const;
};

// D3D12 comparison of a GE test function (value AND 7).
uint32_t dx12_comparison(uint32_t ge_function);
// D3D12 stencil operation of a GE one (6 and 7 keep).
uint32_t dx12_stencil_op(uint32_t ge_operation);
// The pipeline description of a full key (bits 61 to 63 included), without
// the root signature, shaders and target formats.
Dx12PipelineDesc dx12_pipeline_desc(uint64_t key);

// The vertex stage's DrawTransform block (register b0), 40 values.
struct Dx12DrawTransform {
  float rows[4][4] = {};
  float model_to_view_z[4] = {};
  float uv_scale_offset[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  float fog[4] = {};
  uint32_t control[4] = {};  // mode, unclamped depth, colour adjust, 0
  float color_mul[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float color_add[4] = {};
};
static_assert(sizeof(Dx12DrawTransform) == 40 * 4, "40 root constants");
// For the bound target's logical size (each side taken as 1 below 2).
Dx12DrawTransform build_draw_transform(const Dx12Batch& batch, uint32_t width, uint32_t height);

// The first 8 values of the pixel stage's DrawPixelState block (b1).
struct Dx12PixelState {
  uint32_t alpha_control = 0;
  uint32_t texture_control = 0;
  uint32_t texture_env = 0;
  uint32_t fog_control = 0;
  uint32_t framebuffer_format = 0;
  uint32_t lighting_slot = 0;
  uint32_t material_flags = 0;
  uint32_t palette_control = 0;
  bool operator==(const Dx12PixelState&) const = default;
};
static_assert(sizeof(Dx12PixelState) == 32, "8 root constants");
Dx12PixelState build_pixel_state(const Dx12Batch& batch, bool textured);

}  // namespace tervalo

#pragma once

// The records that cross the GPU backend facade: the render state of one draw
// (GeDrawState), the transform and geometry of a hardware-transformed draw
// (GeNativeDraw), the two vertex forms (GeStagedVertex, 68 bytes, and the
// packed 10-byte vertex of GE vertex type 0x0115) and the status a backend
// publishes (GeBackendStatus).
//
// Plain value types with the defaults their constructors give. The GE draw
// path fills them; the renderers read them. Nothing here includes ge/.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tervalo {

// The render state of one draw. Register fields hold the low 24 bits of the
// GE command word they come from. Default: all zero, scissor maximum
// (479, 271).
struct GeDrawState {
  uint32_t primitive = 0;     // 0 points .. 3 triangles, 4 strip, 5 fan, 6 rectangles
  uint32_t vertex_count = 0;
  uint32_t vertex_type = 0;   // command 0x12
  uint32_t fb_address = 0;    // (command 0x9C & 0x1FFFF0) | 0x04000000
  uint32_t fb_width = 0;      // command 0x9D & 0x7FC
  uint32_t fb_format = 0;     // 0 = 565, 1 = 5551, 2 = 4444, 3 = 8888
  uint32_t tex_format = 0;    // 0..10; 4..7 indexed, 8..10 DXT1/3/5
  uint32_t tex_address = 0;   // level 0 (overlays put a tag address here)
  uint32_t tex_buffer_width = 0;
  uint32_t tex_width = 0;
  uint32_t tex_height = 0;
  uint32_t tex_function = 0;  // 0 modulate, 1 decal, 2 blend, 3 replace, 4 add
  uint8_t tex_alpha = 0;
  uint8_t color_doubling = 0;
  uint32_t env_color = 0;     // RGB24, red lowest
  uint32_t clut_address = 0;
  uint32_t clut_format = 0;   // 3 = 32-bit entries, else 16-bit
  uint32_t clut_shift = 0;
  uint32_t clut_mask = 0;
  uint32_t clut_start = 0;
  uint32_t clut_hash = 0;     // FNV-1a 32 of the entries in use, 0 for none
  uint64_t level_hash = 0;    // content identity of the levels, 0 when not computed
  uint64_t texture_key = 0;   // set by gpu_refresh_texture_key
  uint64_t texture_key_2 = 0; // always equal to texture_key
  uint8_t swizzled = 0;
  uint8_t plain_texture = 0;  // not from guest memory: never a render target
  uint8_t gpu_palette = 0;
  uint32_t palette_control = 0;
  uint8_t linear = 0;
  uint8_t min_linear = 0;
  uint8_t mag_linear = 0;
  uint8_t mipmapped = 0;
  uint8_t mip_linear = 0;
  uint32_t max_level = 0;
  uint32_t level_mode = 0;    // 0 automatic, 1 constant, 2 slope
  int32_t level_bias = 0;     // sixteenths of a level
  float lod_slope = 0.0f;
  uint32_t constant_level = 0;
  uint32_t level_address[8] = {};
  uint32_t level_buffer_width[8] = {};
  uint32_t level_width[8] = {};
  uint32_t level_height[8] = {};
  uint8_t clamp_s = 0;
  uint8_t clamp_t = 0;
  uint32_t scissor_x1 = 0;    // inclusive, PSP pixels
  uint32_t scissor_y1 = 0;
  uint32_t scissor_x2 = 479;
  uint32_t scissor_y2 = 271;
  uint8_t through = 0;
  uint8_t widescreen_adjusted = 0;
  uint8_t textured = 0;
  uint8_t blend = 0;
  uint32_t blend_equation = 0;  // 0 add .. 4 maximum, 5 absolute difference
  uint32_t blend_src = 0;       // 0..9 GE factors, 10 fixed colour
  uint32_t blend_dst = 0;
  uint32_t blend_fix_a = 0;
  uint32_t blend_fix_b = 0;
  uint32_t pixel_mask = 0;      // set bits are not written; R, G, B, A bytes low to high
  uint8_t alpha_test = 0;
  uint32_t alpha_func = 0;      // 0 never, 1 always, 2 equal .. 7 greater or equal
  uint32_t alpha_ref = 0;
  uint32_t alpha_mask = 0;
  uint8_t depth_test = 0;
  uint8_t depth_write = 0;
  uint32_t depth_func = 0;
  uint8_t stencil_test = 0;
  uint8_t stencil_func = 0;
  uint8_t stencil_ref = 0;
  uint8_t stencil_mask = 0;
  uint8_t stencil_fail = 0;     // 0 keep, 1 zero, 2 replace, 3 invert, 4 inc, 5 dec
  uint8_t stencil_zfail = 0;
  uint8_t stencil_zpass = 0;
  uint8_t fog = 0;
  uint32_t fog_color = 0;
  float fog_end = 0.0f;
  float fog_scale = 0.0f;
  uint8_t clear = 0;
  uint8_t clear_color = 0;
  uint8_t clear_alpha = 0;
  uint8_t clear_depth = 0;
};

// The transform and geometry of a hardware-transformed draw.
struct GeNativeDraw {
  float clip_matrix[16] = {};     // model to clip, row vectors: clip = (x, y, z, w) * M
  float view_depth[4] = {};       // view-space depth row (the depth row, then its offset)
  float viewport_scale[3] = {};
  float viewport_center[3] = {};
  float screen_offset[2] = {};    // pixels
  float uv_scale[2] = {1.0f, 1.0f};
  float uv_offset[2] = {};
  float fog_end = 0.0f;
  float fog_scale = 0.0f;
  uint8_t depth_clip = 0;         // off: backends clamp depth to the visible range
  uint8_t cull = 0;
  uint8_t cull_winding = 0;
  uint32_t primitive = 3;         // fans arrive expanded to lists
  uint8_t color_adjust = 0;
  float color_mul[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float color_add[4] = {};
  uint32_t draw_count = 1;        // GE draws merged into this one
  uint32_t tally_a = 0;           // the decode range
  uint32_t tally_b = 0;           // vertices beyond it
  uint32_t lighting_slot = 0;     // 1-based lighting block, 0 for none
};

// The vertex of every span crossing the facade: seventeen 32-bit words.
struct GeStagedVertex {
  float x = 0.0f;  // PSP screen space for screen-space draws, else model space
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
  uint32_t color = 0xFFFFFFFF;      // RGBA8, red in the low byte
  float u = 0.0f;                   // texels for screen-space vertices
  float v = 0.0f;
  uint32_t alpha_word = 0xFF000100; // enable | func << 8 | ref << 16 | mask << 24
  uint32_t texfunc_word = 0;        // function | tex_alpha << 8 | color_doubling << 16
  uint32_t env_color = 0;           // RGB24
  float fog_factor = 1.0f;          // 1 = no fog
  uint32_t fog_word = 0;            // 0xFF000000 when fogged | fog colour RGB24
  float q = 1.0f;                   // projective divisor: sampled at (u, v) / q
  uint32_t flags_word = 0;          // stamped by the draw path; no backend reads it
  float normal[3] = {};             // per-pixel lighting normal
};
static_assert(sizeof(GeStagedVertex) == 68, "the renderers read 17 words");
static_assert(offsetof(GeStagedVertex, color) == 16 && offsetof(GeStagedVertex, u) == 20 &&
                  offsetof(GeStagedVertex, fog_factor) == 40 && offsetof(GeStagedVertex, q) == 48,
              "vertex input layouts read these offsets");

// A vertex of GE vertex type 0x0115 exactly as in guest memory.
struct GePacked0115Vertex {
  uint8_t u = 0;
  uint8_t v = 0;
  uint16_t color = 0;  // 5551: red bits 0..4, green 5..9, blue 10..14, alpha 15
  int16_t x = 0;
  int16_t y = 0;
  int16_t z = 0;
};
static_assert(sizeof(GePacked0115Vertex) == 10 && offsetof(GePacked0115Vertex, color) == 2 &&
                  offsetof(GePacked0115Vertex, x) == 4 && offsetof(GePacked0115Vertex, y) == 6 &&
                  offsetof(GePacked0115Vertex, z) == 8,
              "the guest's 10-byte layout");

// The state and counters a backend publishes. Each backend owns one, reset at
// every initialisation and shutdown; gpu_backend_status returns a copy.
// Counters start at 0. Fields that neither renderer updates yet stay 0.
struct GeBackendStatus {
  uint8_t configured_backend = 0;   // RenderBackend as the backend saw it
  uint8_t active_backend = 0;       // RenderBackend drawing natively, 0 for none
  uint8_t feature_flags[15] = {};   // readiness bytes
  uint32_t device_count = 0;
  uint32_t queue_family = 0xFFFFFFFF;
  uint32_t queue_index = 0xFFFFFFFF;
  uint64_t bind_requests = 0;       // draws seen by gpu_bind_framebuffer_target
  uint64_t bind_vertices = 0;
  uint64_t bind_textured = 0;
  uint64_t pipeline_count = 0;
  uint64_t geometry_capacity = 0;
  uint32_t mode = 1;
  uint64_t host_draws = 0;
  uint64_t host_vertices = 0;
  uint64_t host_vertex_bytes = 0;
  uint64_t transfer_submits = 0;
  uint64_t transfer_bytes = 0;
  // Timing slots of the GPU timing line.
  uint64_t fence_calls = 0;
  uint64_t fence_us = 0;
  uint64_t flush_wait_calls = 0;
  uint64_t flush_wait_us = 0;
  uint64_t acquire_calls = 0;
  uint64_t acquire_us = 0;
  uint64_t submit_calls = 0;
  uint64_t submit_us = 0;
  uint64_t present_calls = 0;
  uint64_t queue_present_us = 0;
  uint64_t finish_calls = 0;
  uint64_t finish_us = 0;
  uint32_t render_width = 0;        // internal render size
  uint32_t render_height = 0;
  uint64_t frames = 0;
  uint64_t draws = 0;
  uint64_t game_tris = 0;
  uint64_t vertices = 0;
  uint64_t native_draws = 0;
  uint64_t native_uploaded_vertices = 0;
  uint64_t native_draws_2 = 0;
  uint64_t tally_a_total = 0;
  uint64_t tally_b_total = 0;
  uint64_t missing_textures = 0;
  uint64_t dropped_draws = 0;
  uint64_t readback_bytes = 0;      // width x height x 4 of the last read-back frame
  uint64_t changed_pixels = 0;
  uint64_t checksum = 0;
  uint64_t readback_vblank = 0;
  uint32_t readback_width = 0;      // size of the last read-back frame, 0 when none
  uint32_t readback_height = 0;
  uint64_t tex_requests = 0;
  uint64_t tex_hits = 0;
  uint64_t uploads = 0;
  uint64_t upload_bytes = 0;
  uint64_t decoded_indexed4 = 0;
  uint64_t decoded_indexed8 = 0;
  uint64_t cache_entries = 0;
  uint64_t texture_creates = 0;
  uint64_t texture_create_bytes = 0;
  uint8_t features_2[7] = {};
  uint8_t depth_attachment = 0;
  uint64_t depth_variants = 0;
  uint64_t depth_tested_draws = 0;
  uint64_t depth_writing_draws = 0;
  uint8_t alpha_shader = 0;
  uint64_t alpha_tested_draws = 0;
  uint8_t blend_active = 0;
  uint8_t observed_blends_active = 0;
  uint64_t blend_variants = 0;
  uint64_t standard_blended_draws = 0;
  uint64_t fixed_replace_blended_draws = 0;
  uint64_t additive_blended_draws = 0;
  uint64_t unsupported_blend_draws = 0;
  uint8_t texture_function_active = 0;
  uint8_t complete_texture_functions = 0;
  uint8_t color_mask_active = 0;
  uint8_t base_texture_formats = 0;
  uint64_t modulate_texture_draws = 0;
  uint64_t decal_texture_draws = 0;
  uint64_t blend_texture_draws = 0;
  uint64_t replace_texture_draws = 0;
  uint64_t add_texture_draws = 0;
  uint64_t double_color_texture_draws = 0;
  uint64_t unsupported_texture_function_draws = 0;
  uint64_t color_mask_variants = 0;
  uint64_t masked_color_draws = 0;
  uint64_t unsupported_partial_color_masks = 0;
  uint64_t decoded_direct16 = 0;
  uint64_t decoded_direct32 = 0;
  uint64_t decoded_indexed16 = 0;
  uint64_t decoded_indexed32 = 0;
  uint8_t compressed_texture_formats = 0;
  uint8_t mipmap_state = 0;
  uint8_t fog_shader = 0;
  uint64_t decoded_dxt1 = 0;
  uint64_t decoded_dxt3 = 0;
  uint64_t decoded_dxt5 = 0;
  uint64_t mipmapped_draws = 0;
  uint64_t mip_linear_draws = 0;
  uint64_t fixed_lod_draws = 0;
  uint64_t selected_nonzero_mip_draws = 0;
  uint8_t feature_3 = 0;
  uint64_t uploaded_levels = 0;
  uint64_t fogged_draws = 0;
  uint64_t targets_ever = 0;
  uint64_t display_fb_sampled_draws = 0;
  uint64_t tex_evictions = 0;
  uint64_t srv_pairs_reused = 0;
  uint64_t framebuffer_texture_uses = 0;
  uint64_t live_targets = 0;
  uint64_t target_samples = 0;
  uint64_t feedback_copies = 0;
  uint32_t msaa = 1;
  uint32_t depth_bits = 32;
  uint64_t msaa_resolves = 0;
  uint32_t presented_address = 0;
  uint8_t swapchain = 0;
  uint64_t frames_without_present = 0;
  uint8_t direct_present = 0;
  uint8_t frame_complete = 0;
  uint64_t sampler_count = 0;
  uint64_t cache_entries_2 = 0;
  uint64_t cached_texture_draws = 0;
  uint64_t textured_triangles = 0;
  uint64_t textured_vertices = 0;
  uint64_t texture_create_failures = 0;
  uint64_t last_texture_key = 0;
  uint64_t last_content_hash = 0;
  uint32_t last_texture_width = 0;
  uint32_t last_texture_height = 0;
  uint32_t last_texture_format = 0;
  std::string message;  // the device and a summary after bring-up, or the error
};

}  // namespace tervalo

#include "ge/draw_state.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ge/draw_command.h"
#include "ge/ge_environment.h"
#include "runtime/environment.h"
#include "runtime/guest_memory.h"

namespace tervalo {
namespace {

struct DrawStateCache {
  GeDrawState state;
  // 0 means that nothing is cached yet.
  uint64_t generation = 0;
};

DrawStateCache& draw_state_cache() {
  thread_local DrawStateCache cache;
  return cache;
}

// Folds high bits into low ones, because the callers keep only the low 24 bits as a colour.
uint32_t mix_color_hash(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  return h;
}

}  // namespace

void read_stencil_state(const GeRegisters& r, GeDrawState& s) {
  s.stencil_test = r[0x24] & 1;
  s.stencil_func = r[0xDC] & 7;
  s.stencil_ref = (r[0xDC] >> 8) & 0xFF;
  s.stencil_mask = (r[0xDC] >> 16) & 0xFF;
  s.stencil_fail = r[0xDD] & 7;
  s.stencil_zfail = (r[0xDD] >> 8) & 7;
  s.stencil_zpass = (r[0xDD] >> 16) & 7;
}

GeDrawState build_draw_state(const GeRegisters& r) {
  GeDrawState s;
  s.vertex_type = r[0x12] & 0xFFFFFF;
  s.fb_address = (r[0x9C] & 0x1FFFF0) | 0x04000000u;
  s.fb_width = r[0x9D] & 0x7FC;
  s.fb_format = r[0xD2] & 3;
  s.tex_format = r[0xC3] & 0xF;
  for (uint32_t k = 0; k < 8; ++k) {
    s.level_address[k] = texture_level_address(r, k);
    // A buffer width of 0 is raised to 1.
    s.level_buffer_width[k] = std::max<uint32_t>(r[0xA8 + k] & 0x7FF, 1);
    // Sizes are stored as exponents: 0x0809 in the register means 512 wide and 256 high.
    s.level_width[k] = 1u << (r[0xB8 + k] & 0xF);
    s.level_height[k] = 1u << ((r[0xB8 + k] >> 8) & 0xF);
  }
  s.tex_address = s.level_address[0];
  s.tex_buffer_width = s.level_buffer_width[0];
  s.tex_width = s.level_width[0];
  s.tex_height = s.level_height[0];
  s.tex_function = r[0xC9] & 7;
  s.tex_alpha = (r[0xC9] >> 8) & 1;
  s.color_doubling = (r[0xC9] >> 16) & 1;
  s.env_color = r[0xCA] & 0xFFFFFF;
  s.clut_address = clut_address(r);
  s.clut_format = r[0xC5] & 3;
  s.clut_shift = (r[0xC5] >> 2) & 0x1F;
  s.clut_mask = (r[0xC5] >> 8) & 0xFF;
  // Register bits 16..20 land in bits 4..8, so the start is a multiple of 16: a field of 3 gives
  // entry 48.
  s.clut_start = (r[0xC5] >> 12) & 0x1F0;
  s.swizzled = r[0xC2] & 1;
  s.linear = (r[0xC6] >> 8) & 1;
  s.min_linear = r[0xC6] & 1;
  s.mag_linear = (r[0xC6] >> 8) & 1;
  s.mipmapped = (r[0xC6] >> 2) & 1;
  s.mip_linear = (r[0xC6] >> 1) & 1;
  s.max_level = (r[0xC2] >> 16) & 7;
  s.level_mode = r[0xC8] & 3;
  s.level_bias = static_cast<int8_t>((r[0xC8] >> 16) & 0xFF);
  s.lod_slope = float_register(r, 0xD0);
  s.constant_level = constant_texture_level(r);
  s.clamp_s = r[0xC7] & 1;
  s.clamp_t = (r[0xC7] >> 8) & 1;
  s.scissor_x1 = r[0xD4] & 0x3FF;
  s.scissor_y1 = (r[0xD4] >> 10) & 0x3FF;
  if ((r[0xD5] & 0xFFFFFF) == 0) {
    s.scissor_x2 = s.fb_width - 1;  // 0xFFFFFFFF (-1) for a width of 0
    s.scissor_y2 = 271;
  } else {
    s.scissor_x2 = r[0xD5] & 0x3FF;
    s.scissor_y2 = (r[0xD5] >> 10) & 0x3FF;
  }
  s.through = (r[0x12] >> 23) & 1;
  s.textured = r[0x1E] & 1;
  s.blend = r[0x21] & 1;
  s.blend_equation = (r[0xDF] >> 8) & 7;
  s.blend_src = r[0xDF] & 0xF;
  s.blend_dst = (r[0xDF] >> 4) & 0xF;
  s.blend_fix_a = r[0xE0] & 0xFFFFFF;
  s.blend_fix_b = r[0xE1] & 0xFFFFFF;
  // The low byte of 0xE9 becomes the top byte of the mask; the shift pushes its higher bits out.
  s.pixel_mask = (r[0xE9] << 24) | (r[0xE8] & 0xFFFFFF);
  s.alpha_test = r[0x22] & 1;
  s.alpha_func = r[0xDB] & 7;
  s.alpha_ref = (r[0xDB] >> 8) & 0xFF;
  s.alpha_mask = (r[0xDB] >> 16) & 0xFF;
  s.depth_test = r[0x23] & 1;
  // The register bit is a disable bit, hence the inversion.
  s.depth_write = (r[0xE7] & 1) == 0;
  s.depth_func = r[0xDE] & 7;
  read_stencil_state(r, s);
  s.fog = r[0x1F] & 1;
  s.fog_color = r[0xCF] & 0xFFFFFF;
  s.fog_end = float_register(r, 0xCD);
  s.fog_scale = float_register(r, 0xCE);
  s.clear = r[0xD3] & 1;
  s.clear_color = (r[0xD3] >> 8) & 1;
  s.clear_alpha = (r[0xD3] >> 9) & 1;
  s.clear_depth = (r[0xD3] >> 10) & 1;
  return s;
}

GeDrawState snapshot_draw_state(const GeRegisters& registers, uint64_t generation) {
  DrawStateCache& cache = draw_state_cache();
  GeDrawState state;
  // The registers are not compared, so a change outside the stencil fields must come with a new
  // generation or the old state is returned. Generation 0 bypasses the cache and leaves its entry
  // in place.
  if (generation != 0 && cache.generation == generation) {
    state = cache.state;
  } else {
    state = build_draw_state(registers);
    if (generation != 0) {
      cache.state = state;
      cache.generation = generation;
    }
  }
  // Refreshes the returned copy only. The cached record may hold old stencil values, but they
  // never leave this function because its one return follows this line.
  read_stencil_state(registers, state);
  return state;
}

void reset_draw_state_cache() { draw_state_cache() = DrawStateCache{}; }

uint32_t palette_hash(const GuestMemory& memory, const GeDrawState& state) {
  if (state.tex_format < 4 || state.tex_format > 7 || state.clut_address == 0) return 0;
  const uint32_t entry_size = state.clut_format == 3 ? 4 : 2;
  const uint32_t first = std::min<uint32_t>(state.clut_start, 255);
  // Start 16 with mask 255 gives entries 16..255, which is 240 entries or 480 bytes at 2 bytes
  // each. A start above 255 hashes entry 255 alone.
  const uint32_t last = std::min<uint32_t>(first + state.clut_mask, 255);
  const uint64_t bytes = uint64_t{last - first + 1} * entry_size;
  const uint64_t start = uint64_t{state.clut_address} + uint64_t{first} * entry_size;
  // Rejects a range that runs past the 32-bit address space.
  if (start + bytes > 0x1'0000'0000ull) return 0;
  const uint8_t* p = memory.host_pointer_read(static_cast<uint32_t>(start), bytes);
  if (p == nullptr) return 0;
  uint32_t h = 0x811C9DC5u;
  uint64_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    uint32_t word;
    // memcpy keeps the read valid when the palette pointer is not aligned for a word.
    std::memcpy(&word, p + i, 4);
    h = (h ^ word) * 16777619u;
  }
  // An odd number of 2-byte entries leaves exactly one over.
  if (i + 2 <= bytes) {
    uint16_t half;
    std::memcpy(&half, p + i, 2);
    h = (h ^ half) * 16777619u;
  }
  return h;
}

bool GpuPaletteChooser::choose(const GeDrawState& s) {
  // The key is a mix and not an exact packing, so textures that mix to the same value share one
  // change count.
  const uint64_t key =
      (((((uint64_t{s.tex_format} << 28) ^ s.tex_address) << 16) ^ s.tex_width) << 16) ^
      (uint64_t{s.clut_address} * 0x9E3779B97F4A7C15ull) ^ s.tex_height;
  // Bounds the map. Clearing also forgets the textures that had moved to a GPU palette; each must
  // collect its changes again.
  if (entries_.size() > 65536) entries_.clear();
  Entry& entry = entries_[key];
  if (entry.changes > 3) return true;
  // The first hash only fills the entry. For hashes A, B, A, B, A the count reaches 4 on the fifth
  // call, which is the first to return true. A stored 0 counts as no earlier palette, so leaving
  // it is not a change.
  if (entry.last_hash != 0 && entry.last_hash != s.clut_hash) ++entry.changes;
  entry.last_hash = s.clut_hash;
  return entry.changes > 3;
}

bool gpu_palette_switch_from(std::optional<std::string_view> value) {
  return !(value && *value == "0");
}

bool use_gpu_palette(const GeDrawState& state) {
  static const bool on = gpu_palette_switch_from(value_view(env_value("KESTRIN_GPU_PALETTE")));
  if (!on) return false;
  static GpuPaletteChooser chooser;
  return chooser.choose(state);
}

GeDrawState effective_draw_state(const GeDrawState& state) {
  GeDrawState s = state;
  if (!s.clear) return s;
  s.textured = 0;
  s.alpha_test = 0;
  s.fog = 0;
  s.depth_test = 0;
  s.stencil_test = 0;
  s.depth_write = s.clear_depth;
  // A set mask bit protects that bit of the target. Clearing alpha alone gives 0x00FFFFFF: colour
  // is kept, alpha is written. Fields not assigned here, blending among them, stay as they were.
  s.pixel_mask = (s.clear_alpha ? 0u : 0xFF000000u) | (s.clear_color ? 0u : 0x00FFFFFFu);
  return s;
}

uint32_t alpha_test_word(const GeDrawState& s) {
  // Function, reference and mask were cut to 3, 8 and 8 bits when the record was built, so the
  // parts do not overlap.
  return s.alpha_test | (s.alpha_func << 8) | (s.alpha_ref << 16) | (s.alpha_mask << 24);
}

uint32_t fog_word(const GeDrawState& s) { return s.fog_color | (s.fog ? 0xFF000000u : 0u); }

bool force_white_vertex_enabled() {
  static const bool on = env_switch("TERVALO_GE_GPU_FORCE_WHITE_VERTEX");
  return on;
}

bool geometry_debug_colors_enabled() {
  static const bool on = env_switch("TERVALO_GE_GPU_GEOMETRY_DEBUG_COLORS");
  return on;
}

uint32_t geometry_debug_color(const GeDrawState& s) {
  // Vertex count and primitive take part, so draws that share a texture can still get different
  // colours.
  uint32_t h = (s.tex_format * 0x85EBCA6Bu) ^ (s.tex_buffer_width * 0x9E3779B9u) ^
               (s.tex_address >> 11) ^ s.vertex_count ^ (s.primitive * 0xC2B2AE35u) ^ s.tex_address;
  h = mix_color_hash(h);
  // The OR keeps each channel at 48 or more, so no draw comes out black.
  return 0xFF000000u | ((h | 0x303030u) & 0xFFFFFFu);
}

uint32_t texture_placeholder_color(const GeDrawState& s, uint32_t vertex_color) {
  // Leaves out vertex count and primitive, so draws with the same texture fields share one
  // placeholder.
  uint32_t h = (s.tex_format * 0x85EBCA6Bu) ^ (s.tex_buffer_width * 0x9E3779B9u) ^
               (s.tex_address >> 11) ^ s.tex_address;
  h = mix_color_hash(h);
  const uint32_t placeholder = (h & 0xFFFFFFu) | 0x484848u;
  const bool dark = (vertex_color & 0xFF) <= 4 && ((vertex_color >> 8) & 0xFF) <= 4 &&
                    ((vertex_color >> 16) & 0xFF) <= 4;
  // Multiplying by a nearly black vertex colour would hide the placeholder, so it is used
  // unmodulated there, as it is for texture function 3.
  if (s.tex_function == 3 || dark) return placeholder | 0xFF000000u;
  uint32_t out = 0xFF000000u;
  for (uint32_t shift = 0; shift < 24; shift += 8) {
    const uint32_t c = ((vertex_color >> shift) & 0xFF) * ((placeholder >> shift) & 0xFF);
    // Adding 127 rounds the division to nearest: 128 times 200 is 25600, which gives 100. The
    // vertex alpha is not used; the result is opaque.
    out |= ((c + 127) / 255) << shift;
  }
  return out;
}

uint32_t gpu_vertex_color(const GeDrawState& effective, bool texture_held, uint32_t color) {
  if (force_white_vertex_enabled()) return 0xFFFFFFFFu;
  if (geometry_debug_colors_enabled()) return geometry_debug_color(effective);
  if (effective.textured && !texture_held) return texture_placeholder_color(effective, color);
  return color;
}

}  // namespace tervalo

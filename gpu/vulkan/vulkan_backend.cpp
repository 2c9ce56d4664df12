/*
 * Implements the GpuBackend calls for Vulkan on the shared state from vulkan_state(): drawing,
 * frame and window calls pass to vulkan_* functions, while the texture cache is managed here. A
 * texture is found by vulkan_texture_key; texture_entry says whether it has to be sent and stamps
 * its entry with the current frame, and upload_texture_levels makes room by evicting the entries
 * with the oldest stamps. level_hash is not mixed into the key, so a change in it keeps the entry
 * and shows up as a mismatch with content_hash.
 */
#include "gpu/vulkan/vulkan_backend.h"

#include <algorithm>
#include <cstring>

#include "gpu/vulkan/vulkan_draw.h"
#include "gpu/vulkan/vulkan_renderer.h"
#include "gpu/vulkan/vulkan_state.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

constexpr uint32_t kMaxTextureSide = 16384;
// A full chain from 16384 down to 1 has 15 levels, since 16384 is 2^14.
constexpr uint32_t kMaxLevels = 15;
constexpr size_t kMaxTextureEntries = 8191;

bool usable() { return vulkan_native_active(); }

}  // namespace

uint64_t vulkan_texture_key(const GeDrawState& t) {
  if (t.texture_key != 0) return t.texture_key;
  uint64_t h = 0x14650FB0739D0383ull;
  // Xor, then multiply modulo 2^64, so the order of the values matters: two descriptions share a
  // key by design only if they mix the same values in the same order.
  const auto mix = [&](uint64_t value) { h = (h ^ value) * 0x100000001B3ull; };
  for (const uint64_t v : {uint64_t{t.tex_address}, uint64_t{t.tex_width}, uint64_t{t.tex_height},
                           uint64_t{t.tex_format}, uint64_t{t.tex_buffer_width},
                           uint64_t{t.clut_address}, uint64_t{t.clut_hash}, uint64_t{t.clut_format},
                           uint64_t{t.clut_shift}, uint64_t{t.clut_mask}, uint64_t{t.clut_start},
                           uint64_t{t.swizzled}, uint64_t{t.min_linear}, uint64_t{t.mag_linear},
                           uint64_t{t.linear}, uint64_t{t.clamp_s}, uint64_t{t.clamp_t},
                           uint64_t{t.max_level}, uint64_t{t.mipmapped}, uint64_t{t.mip_linear}}) {
    mix(v);
  }
  for (const uint32_t* values : {t.level_address, t.level_buffer_width, t.level_width, t.level_height}) {
    for (int k = 0; k < 8; ++k) mix(values[k]);
  }
  mix(t.level_mode);
  mix(static_cast<uint32_t>(t.level_bias));
  uint32_t slope_bits;
  // Mixes the raw bytes of lod_slope, so slopes that would convert to the same integer still count
  // as different.
  std::memcpy(&slope_bits, &t.lod_slope, 4);
  mix(slope_bits);
  return h;
}

bool VulkanBackend::initialize(std::string* error) { return vulkan_initialize(error); }

void VulkanBackend::shutdown() { vulkan_shutdown(); }

bool VulkanBackend::native_active() { return vulkan_native_active(); }

GeBackendStatus VulkanBackend::backend_status() { return vulkan_state().status; }

void VulkanBackend::submit_triangles(const GeDrawState& state,
                                     std::span<const GeStagedVertex> vertices) {
  vulkan_submit_triangles(state, vertices);
}

void VulkanBackend::draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                                std::span<const GeStagedVertex> vertices,
                                std::span<const uint32_t> indices) {
  vulkan_draw_native(state, draw, vertices, indices);
}

bool VulkanBackend::upload_texture_rgba(const GeDrawState&, uint32_t, uint32_t,
                                        std::vector<uint8_t>&& pixels) {
  // Swapping with a temporary frees the pixels at once: the caller's vector comes back empty
  // although nothing is uploaded.
  std::vector<uint8_t>().swap(pixels);
  return false;
}

bool VulkanBackend::copy_readback(std::span<uint8_t> destination) {
  const std::vector<uint8_t>& frame = vulkan_state().readback;
  // Copies only on an exact size match. While no frame has been read back, an empty destination
  // matches and gives true.
  if (destination.size() != frame.size()) return false;
  std::copy(frame.begin(), frame.end(), destination.begin());
  return true;
}

uint32_t VulkanBackend::display_framebuffer() {
  const VulkanGeState& s = vulkan_state();
  // Answers 0 until bring-up has finished, even if set_display_framebuffer has already stored an
  // address.
  return s.ready ? s.display_address : 0;
}

bool VulkanBackend::end_frame(uint64_t vblank) { return vulkan_end_frame(vblank); }

std::span<const uint8_t> VulkanBackend::readback_frame() { return vulkan_state().readback; }

bool VulkanBackend::texture_is_framebuffer(const GeDrawState& state) {
  return vulkan_texture_is_framebuffer(state);
}

uint32_t VulkanBackend::presented_framebuffer() {
  const VulkanGeState& s = vulkan_state();
  return s.ready ? s.last_draw_address : 0;
}

void VulkanBackend::refresh_texture_key(GeDrawState& state) {
  // Cleared first because vulkan_texture_key hands back a nonzero key unchanged; without this the
  // stale key would survive the refresh.
  state.texture_key = 0;
  const uint64_t key = vulkan_texture_key(state);
  state.texture_key = key;
  state.texture_key_2 = key;
}

bool VulkanBackend::present_rect(int window_width, int window_height, int& x, int& y, int& width,
                                 int& height) {
  const VulkanGeState& s = vulkan_state();
  if (!usable() || s.window == nullptr || s.surface == VK_NULL_HANDLE) return false;
  const float w = static_cast<float>(s.render_width);
  const float h = static_cast<float>(s.render_height);
  // The smaller ratio keeps the whole picture inside the window, centred. A 480 x 272 render in a
  // 1920 x 1200 window: min(4.41, 4) = 4 gives 1920 x 1088 at x 0, y 56. Bring-up keeps both
  // render sides at 1 or more, so the divisions are defined.
  const float scale = std::min(static_cast<float>(window_height) / h,
                               static_cast<float>(window_width) / w);
  width = static_cast<int>(scale * w);
  height = static_cast<int>(h * scale);
  x = (window_width - width) / 2;
  y = (window_height - height) / 2;
  return true;
}

bool VulkanBackend::direct_present_active() {
  const VulkanGeState& s = vulkan_state();
  return usable() && s.window != nullptr && s.surface != VK_NULL_HANDLE;
}

void VulkanBackend::bind_framebuffer_target(const GeDrawState& state) {
  // Only counts the request and its vertices; no render target is switched here.
  GeBackendStatus& status = vulkan_state().status;
  ++status.bind_requests;
  status.bind_vertices += state.vertex_count;
}

void VulkanBackend::set_display_framebuffer(uint32_t address) {
  // Drops the bits above the low 26, so 0x04088000 and 0x44088000 are both stored as 0x00088000.
  vulkan_state().display_address = address & 0x3FFFFFF;
}

void VulkanBackend::attach_window(void* window) { vulkan_attach_window(window); }

void VulkanBackend::set_smooth_fog(bool enabled) { vulkan_state().smooth_fog = enabled; }

bool VulkanBackend::texture_cached(const GeDrawState& state) {
  return texture_is_framebuffer(state) || vulkan_state().textures.count(vulkan_texture_key(state)) != 0;
}

bool VulkanBackend::texture_entry(const GeDrawState& state) {
  VulkanGeState& s = vulkan_state();
  // A framebuffer has nothing to upload, hence false. A missing entry gives true; a found one is
  // stamped and gives true only if level_hash is nonzero and differs from the stored hash, so a
  // level_hash of 0 accepts what is cached.
  if (texture_is_framebuffer(state)) return false;
  const auto found = s.textures.find(vulkan_texture_key(state));
  if (found == s.textures.end()) return true;
  found->second.last_used = s.frame;
  return state.level_hash != 0 && state.level_hash != found->second.content_hash;
}

bool VulkanBackend::texture_needs_upload(const GeDrawState& state) {
  const VulkanGeState& s = vulkan_state();
  const auto found = s.textures.find(vulkan_texture_key(state));
  // True also for a cached texture that has not been stamped in this frame. The question itself
  // leaves the stamp alone.
  return found == s.textures.end() || found->second.last_used != s.frame;
}

bool VulkanBackend::upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                                       std::span<const uint8_t> bytes) {
  return upload_texture_levels(state, width, height, 1,
                               std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool VulkanBackend::upload_texture_levels(const GeDrawState& state, uint32_t width,
                                          uint32_t height, uint32_t levels,
                                          std::vector<uint8_t>&& bytes) {
  std::vector<uint8_t> pixels = std::move(bytes);  // released on every return
  VulkanGeState& s = vulkan_state();
  if (!usable() || width < 1 || width > kMaxTextureSide || height < 1 ||
      height > kMaxTextureSide || levels < 1 || levels > kMaxLevels ||
      pixels.size() != texture_level_bytes(width, height, levels)) {
    return false;
  }
  try {
    const uint64_t key = vulkan_texture_key(state);
    // The budget is never below 16 MB. Widening before the shift matters: 4096 MB shifted by 20 is
    // 2^32, which does not fit 32 bits.
    const uint64_t budget =
        uint64_t{std::max<uint32_t>(host_settings().Rendering.TextureCacheMB, 16)} << 20;
    uint64_t total = 0;
    for (const auto& [k, texture] : s.textures) total += texture.bytes;
    // With 8192 entries the count check trips, one entry goes, and the insertion below brings the
    // map back to 8192 at most. An entry about to be replaced still counts with its old bytes.
    const auto over = [&] {
      return budget < total + pixels.size() || s.textures.size() > kMaxTextureEntries;
    };
    if (over()) {
      // Commands already recorded may refer to a texture that is about to be destroyed, so they
      // are flushed before the first eviction.
      vulkan_flush_commands();
      while (!s.textures.empty() && over()) {
        auto victim = s.textures.end();
        for (auto it = s.textures.begin(); it != s.textures.end(); ++it) {
          // The entry with this upload's key is never a victim, as it is about to be refilled.
          if (it->first == key) continue;
          if (victim == s.textures.end() || it->second.last_used < victim->second.last_used) {
            victim = it;
          }
        }
        // Only this key's entry is left. The upload goes ahead even if the texture alone exceeds
        // the budget.
        if (victim == s.textures.end()) break;
        total -= victim->second.bytes;
        victim->second.destroy();
        s.textures.erase(victim);
      }
    }
    s.textures[key].upload(state, width, height, levels, pixels);
    s.status.last_texture_width = width;
    s.status.last_texture_height = height;
    s.status.last_texture_key = key;
    return true;
  } catch (const std::exception& e) {
    // Standard exceptions, from Vulkan checks or memory allocation, end here as a plain false
    // instead of reaching the caller.
    report_vulkan_error(e);
    return false;
  }
}

}  // namespace tervalo

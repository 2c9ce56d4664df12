/*
 * Forwards the free gpu_* calls to one GpuBackend object, which active() picks afresh at each
 * call: an installed backend first, else the Vulkan or Direct3D 12 member by the flag in
 * GpuFacade. gpu_initialize is the one place that moves the flag, between stopping the old backend
 * and starting the new one. The forwarding functions add no checks of their own, so preconditions,
 * failure results and the lifetime of returned views are the backend's. A few functions answer
 * without a backend: the names, the Vulkan flag, the query stub and the empty hook.
 */
#include "gpu/gpu_backend.h"

#include "gpu/dx12/dx12_backend.h"
#include "gpu/vulkan/vulkan_backend.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

struct GpuFacade {
  // Both renderer objects live as long as the facade, whichever is chosen; choosing one only moves
  // a flag.
  Dx12Backend dx12;
  VulkanBackend vulkan;
  GpuBackend* installed = nullptr;  // a test's backend, replacing both
  bool vulkan_active = false;       // written only by gpu_initialize
};

// The function-local static is built on the first call, so code that runs during the static
// initialization of another file can already use it.
GpuFacade& facade() {
  static GpuFacade state;
  return state;
}

// The backend the Vulkan-active switch names.
GpuBackend& active() {
  // An installed backend wins over the flag. With none installed, a false flag means Direct3D 12,
  // which therefore takes calls made before gpu_initialize and under every setting other than
  // Vulkan.
  GpuFacade& f = facade();
  if (f.installed != nullptr) return *f.installed;
  if (f.vulkan_active) return f.vulkan;
  return f.dx12;
}

}  // namespace

bool gpu_initialize(std::string* error) {
  GpuFacade& f = facade();
  // Must run before the flag changes: active() still names the previous backend here, while the
  // same call after the assignment names the new one. In the other order the old renderer would
  // keep running.
  active().shutdown();
  f.vulkan_active = host_settings().Rendering.Backend == RenderBackend::Vulkan;
  const bool started = active().initialize(error);
  // Both renderers take the fog curve the launcher exported from the game
  // settings file; it is read here, after that export.
  const std::optional<std::string> curve = env_value("KESTRIN_FOG_CURVE");
  // An unset variable and any text other than exactly "smooth" both give false.
  const bool smooth = curve && *curve == "smooth";
  if (f.installed != nullptr) {
    f.installed->set_smooth_fog(smooth);
  } else {
    // Set after initialize, because vulkan_initialize begins with vulkan_shutdown, which replaces
    // the whole Vulkan state and would drop a value set earlier. Both members get it, whichever is
    // active.
    f.dx12.set_smooth_fog(smooth);
    f.vulkan.set_smooth_fog(smooth);
  }
  return started;
}

void gpu_shutdown() { active().shutdown(); }

// Returns string literals, so the pointer stays valid and must not be freed.
const char* gpu_backend_name(uint32_t backend) {
  switch (backend) {
    case 0:
      return "software";
    case 1:
      return "directx12";
    case 2:
      return "Vulkan";
  }
  return "unknown";
}

const char* gpu_backend_name(RenderBackend backend) {
  return gpu_backend_name(static_cast<uint32_t>(backend));
}

// Reads the flag and not active(): an installed backend does not change the answer, nor does
// gpu_shutdown or a failed start.
bool gpu_vulkan_active() { return facade().vulkan_active; }

// Keeps the bare pointer without owning it, starting it or stopping the backend it displaces. The
// object must outlive its installation; null hands the calls back to the flag's choice.
void gpu_install_backend(GpuBackend* backend) { facade().installed = backend; }

GeBackendStatus gpu_backend_status() { return active().backend_status(); }

void gpu_submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices) {
  active().submit_triangles(state, vertices);
}

bool gpu_draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                          std::span<const uint8_t> vertices, uint32_t vertex_count,
                          std::span<const uint32_t> indices) {
  return active().draw_packed_0115(state, draw, vertices, vertex_count, indices);
}

void gpu_draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                     std::span<const GeStagedVertex> vertices, std::span<const uint32_t> indices) {
  active().draw_native(state, draw, vertices, indices);
}

bool gpu_native_active() { return active().native_active(); }

bool gpu_query_stub(const GeDrawState&) { return false; }

void gpu_noop_hook(const GeDrawState&) {}

void gpu_count_host_draw(const GeDrawState& state, std::span<const GeStagedVertex> vertices) {
  active().count_host_draw(state, vertices);
}

void gpu_record_camera(std::span<const float, 12> view, std::span<const float, 16> projection,
                       std::span<const float, 6> viewport, std::span<const float, 3> camera,
                       const GeDrawState& state, uint32_t vertex_count) {
  active().record_camera(view, projection, viewport, camera, state, vertex_count);
}

void gpu_bind_framebuffer_target(const GeDrawState& state) {
  active().bind_framebuffer_target(state);
}

WidescreenHud gpu_widescreen_hud(const GeDrawState& state) {
  return active().widescreen_hud(state);
}

uint32_t gpu_upload_light_block(LightBlockView block) { return active().upload_light_block(block); }

uint32_t gpu_upload_palette(std::span<const PaletteEntry> entries) {
  return active().upload_palette(entries);
}

void gpu_refresh_texture_key(GeDrawState& state) { active().refresh_texture_key(state); }

bool gpu_texture_is_framebuffer(const GeDrawState& state) {
  return active().texture_is_framebuffer(state);
}

bool gpu_texture_cached(const GeDrawState& state) { return active().texture_cached(state); }

// Not interchangeable with gpu_texture_cached: under Vulkan this call also stamps the entry as
// used in the current frame.
bool gpu_texture_entry(const GeDrawState& state) { return active().texture_entry(state); }

bool gpu_texture_needs_upload(const GeDrawState& state) {
  return active().texture_needs_upload(state);
}

bool gpu_upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                            std::span<const uint8_t> bytes) {
  return active().upload_texture_raw(state, width, height, bytes);
}

bool gpu_upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                               uint32_t levels, std::vector<uint8_t>&& bytes) {
  // A named rvalue reference is an lvalue, so std::move is needed to pass the buffer on without a
  // copy. Callers should treat their vector as given up even when the result is false.
  return active().upload_texture_levels(state, width, height, levels, std::move(bytes));
}

bool gpu_upload_texture_rgba(const GeDrawState& state, uint32_t width, uint32_t height,
                             std::vector<uint8_t>&& pixels) {
  return active().upload_texture_rgba(state, width, height, std::move(pixels));
}

bool gpu_end_frame(uint64_t vblank) { return active().end_frame(vblank); }

std::span<const uint8_t> gpu_readback_frame() { return active().readback_frame(); }

bool gpu_copy_readback(std::span<uint8_t> destination) {
  return active().copy_readback(destination);
}

void gpu_mark_frame_presented() { active().mark_frame_presented(); }

uint32_t gpu_display_framebuffer() { return active().display_framebuffer(); }

void gpu_set_display_framebuffer(uint32_t address) { active().set_display_framebuffer(address); }

uint32_t gpu_presented_framebuffer() { return active().presented_framebuffer(); }

bool gpu_present_rect(int window_width, int window_height, int& x, int& y, int& width,
                      int& height) {
  return active().present_rect(window_width, window_height, x, y, width, height);
}

bool gpu_direct_present_active() { return active().direct_present_active(); }

void gpu_attach_window(void* window) { active().attach_window(window); }

void gpu_set_bloom_enabled(bool enabled) { active().set_bloom_enabled(enabled); }

void gpu_set_shadows_enabled(bool enabled) { active().set_shadows_enabled(enabled); }

void gpu_set_smooth_fog(bool enabled) { active().set_smooth_fog(enabled); }

}  // namespace tervalo

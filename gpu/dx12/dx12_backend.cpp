/*
 * Connects the GpuBackend interface to the free functions of the Direct3D 12 renderer. Calls pass
 * their arguments on unchanged and hand back the callee's answer, while the active flag, status,
 * display address and smooth fog go straight to the shared record behind dx12_state(). The object
 * itself keeps three switches and no renderer data, so the facade's answers come from the renderer
 * rather than from members here.
 */
#include "gpu/dx12/dx12_backend.h"

#include "gpu/dx12/dx12_bloom.h"
#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_shadows.h"
#include "gpu/dx12/dx12_state.h"

namespace tervalo {

bool Dx12Backend::initialize(std::string* error) { return dx12_initialize(error); }

void Dx12Backend::shutdown() { dx12_shutdown(); }

bool Dx12Backend::native_active() { return dx12_state().native_initialised; }

bool Dx12Backend::end_frame(uint64_t vblank) { return dx12_end_frame(vblank); }

// Unlike the bloom and shadow switches, this one has no renderer function to call: the write into
// the shared state is what hands the value over. Keep both assignments together, or the member and
// the state will disagree.
void Dx12Backend::set_smooth_fog(bool enabled) {
  smooth_fog_ = enabled;
  dx12_state().smooth_fog = enabled;
}

// Returned by value, so a status the caller holds does not follow later changes; ask again after a
// start or a shutdown.
GeBackendStatus Dx12Backend::backend_status() { return dx12_state().status; }

// Gated on native_initialised, so an address left in the state is not reported while the native
// path is down. A result of 0 can therefore mean an inactive path as well as a zero address.
uint32_t Dx12Backend::display_framebuffer() {
  const Dx12GeState& s = dx12_state();
  return s.native_initialised ? s.display_framebuffer_address : 0;
}

void Dx12Backend::set_display_framebuffer(uint32_t address) {
  dx12_set_display_framebuffer(address);
}

void Dx12Backend::attach_window(void* window) { dx12_attach_window(window); }

void Dx12Backend::submit_triangles(const GeDrawState& state,
                                   std::span<const GeStagedVertex> vertices) {
  dx12_submit_triangles(state, vertices);
}

// The vertices are raw bytes at 10 per packed vertex, so vertex_count is not the span's size: 3
// vertices take 30 bytes.
bool Dx12Backend::draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                                   std::span<const uint8_t> vertices, uint32_t vertex_count,
                                   std::span<const uint32_t> indices) {
  return dx12_draw_packed_0115(state, draw, vertices, vertex_count, indices);
}

void Dx12Backend::draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                              std::span<const GeStagedVertex> vertices,
                              std::span<const uint32_t> indices) {
  dx12_draw_native(state, draw, vertices, indices);
}

// The pixels parameter is an lvalue inside this body, so std::move is needed to pass it on as an
// rvalue. Treat the vector as given away after the call, whatever the result.
bool Dx12Backend::upload_texture_rgba(const GeDrawState& state, uint32_t width, uint32_t height,
                                      std::vector<uint8_t>&& pixels) {
  return dx12_attach_normal_map(state, width, height, std::move(pixels));
}

bool Dx12Backend::copy_readback(std::span<uint8_t> destination) {
  return dx12_copy_readback(destination);
}

// The span owns nothing and refers to the renderer's memory; copy_readback fills a buffer of the
// caller's instead.
std::span<const uint8_t> Dx12Backend::readback_frame() { return dx12_readback_frame(); }

uint32_t Dx12Backend::upload_light_block(LightBlockView block) {
  return dx12_upload_light_block(block);
}

uint32_t Dx12Backend::upload_palette(std::span<const PaletteEntry> entries) {
  return dx12_upload_palette(entries);
}

bool Dx12Backend::texture_is_framebuffer(const GeDrawState& state) {
  return dx12_texture_is_framebuffer(state);
}

void Dx12Backend::mark_frame_presented() { dx12_mark_frame_presented(); }

uint32_t Dx12Backend::presented_framebuffer() { return dx12_presented_framebuffer(); }

// The state is a mutable reference here, so the caller's own record can be updated in place; the
// other calls take it as const.
void Dx12Backend::refresh_texture_key(GeDrawState& state) { dx12_refresh_texture_key(state); }

// The four references are outputs and nothing here presets them, so check the result before
// relying on them.
bool Dx12Backend::present_rect(int window_width, int window_height, int& x, int& y, int& width,
                               int& height) {
  return dx12_present_rect(window_width, window_height, x, y, width, height);
}

bool Dx12Backend::direct_present_active() { return dx12_direct_present_active(); }

void Dx12Backend::bind_framebuffer_target(const GeDrawState& state) {
  dx12_bind_framebuffer_target(state);
}

void Dx12Backend::count_host_draw(const GeDrawState& state,
                                  std::span<const GeStagedVertex> vertices) {
  dx12_count_host_draw(state, vertices);
}

bool Dx12Backend::texture_cached(const GeDrawState& state) { return dx12_texture_cached(state); }

bool Dx12Backend::texture_entry(const GeDrawState& state) { return dx12_texture_entry(state); }

bool Dx12Backend::texture_needs_upload(const GeDrawState& state) {
  return dx12_texture_needs_upload(state);
}

bool Dx12Backend::upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                                     std::span<const uint8_t> bytes) {
  return dx12_upload_texture_raw(state, width, height, bytes);
}

bool Dx12Backend::upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                                        uint32_t levels, std::vector<uint8_t>&& bytes) {
  return dx12_upload_texture_levels(state, width, height, levels, std::move(bytes));
}

WidescreenHud Dx12Backend::widescreen_hud(const GeDrawState& state) {
  return dx12_widescreen_hud(state);
}

}  // namespace tervalo

namespace tervalo {

// The fixed span extents make the lengths part of the type: an array of 11 floats for the view
// does not compile.
void Dx12Backend::record_camera(std::span<const float, 12> view,
                                std::span<const float, 16> projection,
                                std::span<const float, 6> viewport,
                                std::span<const float, 3> camera, const GeDrawState& state,
                                uint32_t vertex_count) {
  dx12_record_camera(view, projection, viewport, camera, state, vertex_count);
}

void Dx12Backend::set_bloom_enabled(bool enabled) {
  bloom_ = enabled;
  dx12_set_bloom_enabled(enabled);
}

void Dx12Backend::set_shadows_enabled(bool enabled) {
  shadows_ = enabled;
  dx12_set_shadows_enabled(enabled);
}

}  // namespace tervalo

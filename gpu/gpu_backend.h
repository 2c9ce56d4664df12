#pragma once

// The GPU backend facade: the only door between the rest of the program and
// the native renderers. Free functions; each goes to the backend that
// gpu_initialize chose: the Vulkan renderer (gpu/vulkan/) while the
// Vulkan-active switch is set, else the Direct3D 12 side (gpu/dx12/), which
// answers as an inactive renderer unless its native path started. The Linux
// build has no Direct3D 12 device, so there the Direct3D 12 side always
// answers as inactive and the software GE draws.
//
// The records that cross are in gpu/ge_records.h. What Vulkan answers where
// it has no implementation of its own: gpu_draw_packed_0115 false,
// gpu_upload_light_block and gpu_upload_palette 0, gpu_upload_texture_rgba
// false, gpu_widescreen_hud (1, 240, 1); shadows, bloom, the camera record,
// gpu_count_host_draw and gpu_mark_frame_presented do nothing.
//
// Depends on the settings object and platform/. Main thread only (or the one
// GE worker thread while the asynchronous GE runs, never both at once).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/backend.h"
#include "gpu/ge_records.h"
#include "settings/host_settings.h"

namespace tervalo {

// Shuts down the backend the Vulkan-active switch names, sets the switch to
// (configured backend == Vulkan), starts that backend and sets both smooth-fog
// switches from KESTRIN_FOG_CURVE (exactly "smooth" is on). False with the
// reason in `error` (the Linux Direct3D 12 side never fails).
// REQUIRES: error != nullptr.
bool gpu_initialize(std::string* error);

// Shuts down the backend the switch names; the switch keeps its value.
void gpu_shutdown();

// "software" for 0, "directx12" for 1, "Vulkan" for 2, "unknown" otherwise.
const char* gpu_backend_name(uint32_t backend);
const char* gpu_backend_name(RenderBackend backend);

// True while Vulkan is the started backend.
bool gpu_vulkan_active();

// A copy of the chosen backend's status.
GeBackendStatus gpu_backend_status();

// ---- draws ----
// Screen-space triangles (count a multiple of 3).
void gpu_submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices);
// Packed 0x0115 vertices decoded and transformed on the GPU; false when the
// backend does not take them (Vulkan: always), the caller then decodes on the
// CPU and calls gpu_draw_native.
bool gpu_draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                          std::span<const uint8_t> vertices, uint32_t vertex_count,
                          std::span<const uint32_t> indices);
// Model-space vertices with the draw's transform; `indices` empty when the
// draw is not indexed.
void gpu_draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                     std::span<const GeStagedVertex> vertices, std::span<const uint32_t> indices);
// True while the chosen backend draws natively.
bool gpu_native_active();
// Always false.
bool gpu_query_stub(const GeDrawState& state);
// Does nothing.
void gpu_noop_hook(const GeDrawState& state);
void gpu_count_host_draw(const GeDrawState& state, std::span<const GeStagedVertex> vertices);
void gpu_record_camera(std::span<const float, 12> view, std::span<const float, 16> projection,
                       std::span<const float, 6> viewport, std::span<const float, 3> camera,
                       const GeDrawState& state, uint32_t vertex_count);
void gpu_bind_framebuffer_target(const GeDrawState& state);
WidescreenHud gpu_widescreen_hud(const GeDrawState& state);
uint32_t gpu_upload_light_block(LightBlockView block);
uint32_t gpu_upload_palette(std::span<const PaletteEntry> entries);

// ---- textures ----
void gpu_refresh_texture_key(GeDrawState& state);
bool gpu_texture_is_framebuffer(const GeDrawState& state);
bool gpu_texture_cached(const GeDrawState& state);
bool gpu_texture_entry(const GeDrawState& state);
bool gpu_texture_needs_upload(const GeDrawState& state);
bool gpu_upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                            std::span<const uint8_t> bytes);
bool gpu_upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                               uint32_t levels, std::vector<uint8_t>&& bytes);
bool gpu_upload_texture_rgba(const GeDrawState& state, uint32_t width, uint32_t height,
                             std::vector<uint8_t>&& pixels);

// ---- frame, presentation and switches ----
// Ends the GPU frame of vblank `vblank`; true when the GPU rendered and read
// back this frame.
bool gpu_end_frame(uint64_t vblank);
// The last read-back frame (RGBA, render size); empty when none.
std::span<const uint8_t> gpu_readback_frame();
// Copies the last read-back frame when `destination` has exactly its size.
bool gpu_copy_readback(std::span<uint8_t> destination);
void gpu_mark_frame_presented();
// The displayed guest framebuffer as the backend knows it, 0 when inactive.
uint32_t gpu_display_framebuffer();
void gpu_set_display_framebuffer(uint32_t address);
// The framebuffer last presented by the backend's own swap chain, 0 for none.
uint32_t gpu_presented_framebuffer();
// The picture's rectangle inside a window of that client size; false when the
// backend does not present into the window.
bool gpu_present_rect(int window_width, int window_height, int& x, int& y, int& width,
                      int& height);
// True when the backend presents through its own swap chain.
bool gpu_direct_present_active();
// The window to present into (on Linux the SDL window itself); null detaches.
void gpu_attach_window(void* window);
void gpu_set_bloom_enabled(bool enabled);
void gpu_set_shadows_enabled(bool enabled);
void gpu_set_smooth_fog(bool enabled);

// ---- draws of this layer on top of the facade ----
// Draws a host-composed dialog image (RGBA, width x height) over the display
// target. False without uploading when no native path is active, a side is 0
// or the pixels do not hold width x height x 4 bytes.
bool gpu_draw_dialog_overlay(uint32_t address, uint32_t width, uint32_t height,
                             std::span<const uint8_t> pixels);
// Draws a decoded movie frame (RGBA) letterboxed into the display target on
// a black screen. False without uploading when no native path is active, a
// side is 0 or above 16384, the pixels do not hold width x height x 4 bytes,
// or the render size is 0.
bool gpu_draw_movie_frame(uint32_t address, uint32_t width, uint32_t height,
                          std::span<const uint8_t> pixels);
// Six vertices of the rectangle (x, y, w, h) as two triangles, texture
// coordinates (0, 0)..(u, v), the colour, texture function 3 (replace).
std::array<GeStagedVertex, 6> build_movie_quad(float x, float y, float w, float h, float u,
                                               float v, uint32_t color);

// Routes every operation to `backend` instead of the built-in renderers
// (null restores them). For tests that record what the facade passes on.
void gpu_install_backend(GpuBackend* backend);

}  // namespace tervalo

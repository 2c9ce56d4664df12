#pragma once

// The Direct3D 12 side of the facade's draws, textures and small queries.
// Every operation does nothing, answering false, 0 or empty, while the
// native path is not active. Draws only append to the frame's lists in
// dx12_state(); the frame replays them.
//
// Runs on the thread that executes the GE display lists; the frame ends only
// once the GE is idle, so nothing here locks.

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/backend.h"
#include "gpu/ge_records.h"

namespace tervalo {

// ---- textures (dx12_texture_entry_points.cpp) ----
// Textured states only. A render-target texture: whether the target has a
// colour resource. Otherwise whether its entry has a texture; the entry
// counts as used in this frame.
bool dx12_texture_cached(const GeDrawState& state);
// True when the caller must decode and upload the state's texture. A
// render-target texture counts a hit and answers false; otherwise a request
// is counted, a missing entry or a changed level_hash answers true, and an
// entry confirmed again counts a hit.
bool dx12_texture_entry(const GeDrawState& state);
// True when there is no entry, or it was not confirmed in this frame.
bool dx12_texture_needs_upload(const GeDrawState& state);
// One level from a copy of the bytes; false for none.
bool dx12_upload_texture_raw(const GeDrawState& state, uint32_t width, uint32_t height,
                             std::span<const uint8_t> bytes);
bool dx12_upload_texture_levels(const GeDrawState& state, uint32_t width, uint32_t height,
                                uint32_t levels, std::vector<uint8_t>&& bytes);
// Counts a draw the host drew itself: 1 draw, its vertices, 68 bytes each.
bool dx12_count_host_draw(const GeDrawState& state, std::span<const GeStagedVertex> vertices);
// (1, 240, 1) unless the settings are loaded and widescreen is on with a HUD
// scale other than 1; then (scale, w / 2, 480 / w) for the logical width w of
// the state's target (480 without one).
WidescreenHud dx12_widescreen_hud(const GeDrawState& state);

// ---- draws (dx12_draws.cpp) ----
// A pre-transformed triangle list (texel coordinates normalised for cached
// textures; a clear of alpha writes the stencil from the first vertex).
void dx12_submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices);
// A GPU-transformed draw of `vertex_count` packed 0x0115 vertices; indexed
// with TERVALO_DX12_NATIVE_INDEXED_DRAW, else expanded per index. False and
// nothing recorded for a wrong size, a count the primitive cannot take, a
// full frame or an index out of range (the last two counted as dropped).
bool dx12_draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                           std::span<const uint8_t> bytes, uint32_t vertex_count,
                           std::span<const uint32_t> indices);
// The same with decoded vertices.
bool dx12_draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                      std::span<const GeStagedVertex> vertices, std::span<const uint32_t> indices);
// A 512-byte lighting block of this frame: its 1-based index (the last
// block's again when equal), 0 without a lighting buffer or once 4095 are
// recorded.
uint32_t dx12_upload_light_block(LightBlockView block);
// A palette of 1 to 256 entries in ceil(count / 32) blocks: the first
// block's 1-based index (the same palette again gives it again), 0 on
// failure.
uint32_t dx12_upload_palette(std::span<const PaletteEntry> entries);
// Attaches a replacement normal map to the state's cached texture; its view
// follows the texture's own. Takes the pixels in every case.
bool dx12_attach_normal_map(const GeDrawState& state, uint32_t width, uint32_t height,
                            std::vector<uint8_t>&& pixels);
// Counts the draw and makes sure its target exists and is large enough.
void dx12_bind_framebuffer_target(const GeDrawState& state);

// ---- small queries (dx12_draws.cpp) ----
bool dx12_native_active();
bool dx12_texture_is_framebuffer(const GeDrawState& state);
// texture_key and texture_key_2 = dx12_texture_key when textured, else 0.
void dx12_refresh_texture_key(GeDrawState& state);
void dx12_mark_frame_presented();
uint32_t dx12_presented_framebuffer();
bool dx12_direct_present_active();
// The picture's rectangle inside the window (aspect mode and integer scale
// of the settings); false without a presenting swap chain or an empty one.
bool dx12_present_rect(int window_width, int window_height, int& x, int& y, int& width,
                       int& height);
bool dx12_copy_readback(std::span<uint8_t> destination);
std::span<const uint8_t> dx12_readback_frame();

}  // namespace tervalo

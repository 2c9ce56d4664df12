#pragma once

// High-resolution surfaces: while the HD capture is on, every primitive aimed
// at a 512-wide render target is drawn a second time, scaled by 1280/480 and
// 720/272, into a 1280 x 720 copy of the target with its own depth buffer and
// a UI mask (1 where a through-mode draw wrote last). Readers turn a surface
// into an RGB image, optionally smoothed by FXAA outside the UI pixels.
//
// Thread rule: the maps are written by the thread that runs GE lists (HD
// passes) and read and emptied on the main thread at the vertical blank after
// the GE work has finished, so they carry no lock. The FXAA functions are
// pure and run on any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "ge/raster_state.h"

namespace tervalo {

inline constexpr uint32_t kHdWidth = 1280;
inline constexpr uint32_t kHdHeight = 720;
inline constexpr uint32_t kHdPixels = kHdWidth * kHdHeight;

struct HdSurface {
  uint32_t key = 0;             // the target's address AND 0x1FFFFF
  std::vector<uint8_t> pixels;  // bytes_per_pixel x 1280 x 720, the target's format
  std::vector<uint8_t> ui_mask;  // 1280 x 720
  uint32_t format = 0;
  bool complete = false;  // an HD pass was prepared since it was (re)sized
};

// The texture a draw sampled from a render target, as the render report
// lists it.
struct SurfaceReadKey {
  uint32_t address = 0;  // the texture's
  uint32_t target = 0;   // the drawing target's address
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t level = 0;
  uint32_t swizzled = 0;
  auto operator<=>(const SurfaceReadKey&) const = default;
};

struct SurfaceReadStats {
  SurfaceReadKey key;
  bool hd_resolved = false;
  bool known_surface_overlap = false;
  uint64_t draws = 0;
};

std::map<uint32_t, HdSurface>& hd_surfaces();
// By depth-buffer address AND 0x1FFFFF: 1280 x 720 16-bit depths.
std::map<uint32_t, std::vector<uint8_t>>& hd_depth_buffers();
// By framebuffer address AND 0x1FFFFF: the native pass's 512 x 1024 UI mask,
// index y x 512 + x.
std::map<uint32_t, std::vector<uint8_t>>& ui_masks();
std::map<SurfaceReadKey, SurfaceReadStats>& surface_reads();

// Set once per vertical blank by the render report hub.
bool hd_capture_active();
void set_hd_capture_active(bool active);
// KESTRIN_HD_SURFACE_TEXTURES is exactly "1"; read once.
bool hd_surface_textures_enabled();
// Tests: overrides the cached switch.
void set_hd_surface_textures_enabled(bool enabled);

// Whether a primitive drawn with `state` must also be drawn into its
// target's HD surface: capture on, a valid native state of stride 512 with a
// host colour buffer. Cheap; prepare_hd_pass asks it first.
bool hd_pass_applies(const RasterState& state);

// Fills `hd` when hd_pass_applies(state): the surface (made on first use),
// its depth plane and, with KESTRIN_HD_SURFACE_TEXTURES, a copy of a sampled
// surface; false otherwise.
bool prepare_hd_pass(const RasterState& state, RasterState* hd);

// 1280 x 720 x 3 bytes R, G, B of the surface at `address` when the capture
// is on and the surface has `format`; otherwise empty.
std::vector<uint8_t> hd_surface_rgb(uint32_t address, uint32_t format);
// The same with FXAA applied outside the surface's UI mask; empty stays
// empty.
std::vector<uint8_t> hd_surface_rgb_fxaa(uint32_t address, uint32_t format);

// FXAA on an RGB image of width x height pixels. Throws tervalo::Error
// "FXAA requires a complete RGB image" for an empty or mis-sized image.
std::vector<uint8_t> fxaa_rgb(const std::vector<uint8_t>& image, uint32_t width, uint32_t height);
// FXAA on a read-back RGBA frame of the target at `address`, outside the
// target's native UI mask; alpha is kept. Throws tervalo::Error
// "GPU FXAA requires a complete RGBA frame" for an empty or mis-sized image.
std::vector<uint8_t> fxaa_rgba(uint32_t address, uint32_t width, uint32_t height,
                               const std::vector<uint8_t>& image);
// The bilinear sample at (x, y) per channel, coordinates clamped to the
// image; unrounded.
std::array<float, 3> sample_rgb_bilinear(const std::vector<uint8_t>& image, uint32_t width,
                                         uint32_t height, float x, float y);

}  // namespace tervalo

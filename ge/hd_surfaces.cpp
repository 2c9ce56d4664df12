/*
 * Keeps 1280 x 720 copies of render targets in maps keyed by masked address, prepares the second,
 * scaled draw into them, and turns the results into RGB or FXAA-smoothed images. A draw goes
 * through prepare_hd_pass, which finds or makes the surface, points a copied raster state at its
 * pixels, UI mask and depth plane, and rescales the scissor. hd_surface_rgb later unpacks a
 * surface, and hd_surface_rgb_fxaa smooths it and puts the masked UI pixels back. fxaa_rgba does
 * the same for a frame read back from the GPU, using the native-size mask. The raster states hold
 * raw pointers into the map entries, so a surface must not be resized or erased while a prepared
 * draw still uses it.
 */
#include "ge/hd_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ge/texture_level.h"
#include "ge/texture_probe.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace tervalo {

namespace {

// Keeps the low 21 bits, so addresses that differ only above them share an entry: 0x04088000 and
// 0x44088000 both give 0x088000.
constexpr uint32_t kKeyMask = 0x1FFFFF;
// The rasterizer's scale factors, in single precision.
constexpr float kHdScaleX = 1280.0f / 480.0f;
// About 2.647, slightly less than the horizontal 2.667, so the two axes must not be swapped.
constexpr float kHdScaleY = 720.0f / 272.0f;

// Accessed with relaxed order: the flag itself is atomic but publishes no other data, so it can't
// stand in for synchronising the maps.
std::atomic<bool> g_capture_active{false};

// Returns a reference so the setter can overwrite the cached value. The environment is read on the
// first call, even when that call comes from the setter.
bool& surface_textures_switch() {
  static bool enabled = env_value("KESTRIN_HD_SURFACE_TEXTURES") == std::optional<std::string>("1");
  return enabled;
}

// Drops the top two address bits before comparing, so 0x04 and 0x44 as the high byte both count as
// VRAM while 0x08 does not.
bool sits_in_vram(uint32_t address) { return ((address >> 24) & 0x3F) == 4; }

uint32_t bytes_per_pixel(uint32_t format) { return format == kPixel8888 ? 4 : 2; }

// R, G, B of pixel i of a surface in `format`.
void pixel_rgb(const std::vector<uint8_t>& pixels, uint32_t format, uint64_t i, uint8_t* rgb) {
  // The 32-bit format already stores R, G, B in its first three bytes; the fourth is left out.
  if (format == kPixel8888) {
    std::memcpy(rgb, pixels.data() + i * 4, 3);
    return;
  }
  uint16_t value;
  // The surface is a plain byte vector, so memcpy reads the 16-bit value without alignment or
  // aliasing trouble.
  std::memcpy(&value, pixels.data() + i * 2, 2);
  const uint32_t color = expand_color16(value, static_cast<int32_t>(format));
  rgb[0] = static_cast<uint8_t>(color);
  rgb[1] = static_cast<uint8_t>(color >> 8);
  rgb[2] = static_cast<uint8_t>(color >> 16);
}

// The weights add up to 1, so the result stays on the 0 to 255 scale that the FXAA thresholds
// expect.
float luma(const uint8_t* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }
float luma(const std::array<float, 3>& rgb) {
  return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
}

uint8_t to_byte(float value) {
  const float rounded = std::round(value);  // halves away from zero
  // The clamp comes before the cast because converting an out-of-range float to uint8_t is
  // undefined.
  return static_cast<uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

// Records a draw that samples a texture in VRAM for the render report.
void record_surface_read(const RasterState& state, const HdSurface* at_surface, bool resolved) {
  const GeTextureLevel& tex = state.texture;
  const uint32_t w = tex.address & kKeyMask;
  // An exact surface match settles the overlap at once; the loop below then stops on its first
  // pass.
  bool overlap = at_surface != nullptr;
  const uint64_t texture_bytes =
      uint64_t{tex.format == 3 ? 4u : 2u} * tex.buffer_width * tex.height;
  for (const auto& [key, surface] : hd_surfaces()) {
    if (overlap) break;
    // These are 512 x 272 pixels at 4 or 2 bytes, the native size of a target and not the size of
    // its HD copy.
    const uint64_t surface_bytes = surface.format == 3 ? 0x88000 : 0x44000;
    // Half-open ranges: with a 32-bit surface at key 0, a texture at 0x44000 overlaps it, and one
    // at 0x88000 merely touches its end and does not.
    overlap = w < key + surface_bytes && key < w + texture_bytes;
  }
  const SurfaceReadKey read{tex.address,
                            state.address,
                            static_cast<uint32_t>(tex.format),
                            tex.width,
                            tex.height,
                            tex.level,
                            tex.swizzled};
  // Draws with the same key share one entry. The two flags describe the latest such draw, while
  // the counter adds up.
  SurfaceReadStats& stats = surface_reads()[read];
  stats.key = read;
  stats.hd_resolved = resolved && hd_surface_textures_enabled();
  stats.known_surface_overlap = overlap;
  ++stats.draws;
}

}  // namespace

// std::map nodes stay in place on insertion, so prepare_hd_pass can hold a reference to one
// surface while others are added.
std::map<uint32_t, HdSurface>& hd_surfaces() {
  static std::map<uint32_t, HdSurface> surfaces;
  return surfaces;
}

std::map<uint32_t, std::vector<uint8_t>>& hd_depth_buffers() {
  static std::map<uint32_t, std::vector<uint8_t>> buffers;
  return buffers;
}

std::map<uint32_t, std::vector<uint8_t>>& ui_masks() {
  static std::map<uint32_t, std::vector<uint8_t>> masks;
  return masks;
}

std::map<SurfaceReadKey, SurfaceReadStats>& surface_reads() {
  static std::map<SurfaceReadKey, SurfaceReadStats> reads;
  return reads;
}

bool hd_capture_active() { return g_capture_active.load(std::memory_order_relaxed); }
void set_hd_capture_active(bool active) { g_capture_active.store(active, std::memory_order_relaxed); }
bool hd_surface_textures_enabled() { return surface_textures_switch(); }
void set_hd_surface_textures_enabled(bool enabled) { surface_textures_switch() = enabled; }

// The !state.hd test stops a state made by prepare_hd_pass from asking for another HD pass of its
// own.
bool hd_pass_applies(const RasterState& state) {
  return hd_capture_active() && !state.hd && state.valid && state.stride == 512 &&
         state.color_pixels != nullptr;
}

bool prepare_hd_pass(const RasterState& state, RasterState* hd) {
  if (!hd_pass_applies(state)) return false;
  HdSurface& surface = hd_surfaces()[state.address & kKeyMask];
  surface.key = state.address & kKeyMask;
  const uint64_t size = uint64_t{bytes_per_pixel(state.format)} * kHdPixels;
  // A switch between two 16-bit formats keeps the size, so the format is compared too. resize
  // zeroes just the bytes it adds; older bytes remain, and clearing `complete` keeps them from
  // being sampled as a texture by this draw.
  if (surface.pixels.size() != size || surface.format != state.format) {
    surface.pixels.resize(size, 0);
    surface.ui_mask.resize(kHdPixels, 0);
    surface.format = state.format;
    surface.complete = false;
  }
  *hd = state;
  hd->hd = true;
  hd->stride = kHdWidth;
  // The pointers are taken after the resize above, which may move the buffers.
  hd->color_pixels = surface.pixels.data();
  hd->ui_mask = surface.ui_mask.data();

  if (state.texture_enabled && !state.clear_mode) {
    const GeTextureLevel& tex = state.texture;
    const uint32_t w = tex.address;
    // Uses find, not operator[], so that sampling a texture never creates an empty surface at its
    // address.
    const auto found = sits_in_vram(w) ? hd_surfaces().find(w & kKeyMask) : hd_surfaces().end();
    const HdSurface* at_surface = found != hd_surfaces().end() ? &found->second : nullptr;
    // The HD copy can replace the texture only if that texture is the plain, level 0 view of the
    // whole 480 x 272 picture, in the format the surface was drawn in. The format range is tested
    // before the cast to unsigned.
    const bool resolved = at_surface != nullptr && at_surface->complete && !tex.swizzled &&
                          tex.format >= 0 && tex.format <= 3 && tex.level == 0 &&
                          tex.buffer_width == 512 && tex.width >= 480 && tex.height >= 272 &&
                          static_cast<uint32_t>(tex.format) == at_surface->format;
    if (resolved && hd_surface_textures_enabled()) {
      // A full copy: a draw may sample the surface it is drawing into, and its texels must stay as
      // they were when the pass was prepared.
      hd->texture.hd_pixels = std::make_shared<const std::vector<uint8_t>>(at_surface->pixels);
    }
    if (sits_in_vram(w) && texture_probe_armed()) record_surface_read(state, at_surface, resolved);
  }
  // Set after the texture lookup, so a draw that samples its own freshly sized target does not
  // resolve to it.
  surface.complete = true;

  // Both scissor ends are inclusive. Native columns 10 to 19 become ceil(26.67) = 27 to
  // ceil(53.33) - 1 = 53, and column 20 starts at 54, so neighbouring rectangles meet with no gap
  // and no shared column.
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::ceil(state.scissor_x0 * kHdScaleX)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::ceil(state.scissor_y0 * kHdScaleY)));
  const int32_t x1 = std::min<int32_t>(
      kHdWidth - 1, static_cast<int32_t>(std::ceil((state.scissor_x1 + 1) * kHdScaleX)) - 1);
  const int32_t y1 = std::min<int32_t>(
      kHdHeight - 1, static_cast<int32_t>(std::ceil((state.scissor_y1 + 1) * kHdScaleY)) - 1);
  hd->scissor_x0 = x0;
  hd->scissor_y0 = y0;
  hd->scissor_x1 = x1;
  hd->scissor_y1 = y1;
  // A colour clear wipes the UI marks inside the scissor. Testing for an empty rectangle first
  // keeps the memset length from going negative and turning into a huge size_t.
  if (state.clear_mode && state.clear_color && x0 <= x1 && y0 <= y1) {
    for (int32_t y = y0; y <= y1; ++y) {
      std::memset(surface.ui_mask.data() + static_cast<uint64_t>(y) * kHdWidth + x0, 0,
                  static_cast<size_t>(x1 - x0 + 1));
    }
  }
  // Targets that use the same depth address share one HD plane, as they share the native one. With
  // a zero stride the depth fields copied from the native state are left alone.
  if (state.depth_stride != 0) {
    std::vector<uint8_t>& depth = hd_depth_buffers()[state.depth_address & kKeyMask];
    if (depth.size() != uint64_t{kHdPixels} * 2) depth.assign(uint64_t{kHdPixels} * 2, 0);
    hd->depth_stride = kHdWidth;
    hd->depth_pixels = depth.data();
  }
  return true;
}

std::vector<uint8_t> hd_surface_rgb(uint32_t address, uint32_t format) {
  if (!hd_capture_active()) return {};
  const auto found = hd_surfaces().find(address & kKeyMask);
  if (found == hd_surfaces().end() || found->second.format != format) return {};
  const HdSurface& surface = found->second;
  // Guards the unpacking loop, which reads kHdPixels pixels without further bounds checks.
  if (surface.pixels.size() != uint64_t{bytes_per_pixel(format)} * kHdPixels) return {};
  std::vector<uint8_t> rgb(uint64_t{kHdPixels} * 3);
  for (uint64_t i = 0; i < kHdPixels; ++i) pixel_rgb(surface.pixels, format, i, &rgb[i * 3]);
  return rgb;
}

std::vector<uint8_t> hd_surface_rgb_fxaa(uint32_t address, uint32_t format) {
  const std::vector<uint8_t> rgb = hd_surface_rgb(address, format);
  if (rgb.empty()) return rgb;
  std::vector<uint8_t> smoothed = fxaa_rgb(rgb, kHdWidth, kHdHeight);
  // at() can't throw here: a non-empty image means hd_surface_rgb has just found this key.
  const std::vector<uint8_t>& mask = hd_surfaces().at(address & kKeyMask).ui_mask;
  for (uint64_t i = 0; i < kHdPixels && i < mask.size(); ++i) {
    if (mask[i] != 0) std::memcpy(&smoothed[i * 3], &rgb[i * 3], 3);
  }
  return smoothed;
}

std::array<float, 3> sample_rgb_bilinear(const std::vector<uint8_t>& image, uint32_t width,
                                         uint32_t height, float x, float y) {
  // Whole coordinates are pixel positions: x = 2.25 mixes 75% of column 2 with 25% of column 3.
  // The image must not be empty, since width - 1 would wrap.
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const float fx = x - fx0;
  const float fy = y - fy0;
  const auto clamp_x = [&](float v) {
    // Clamped as a float, because casting a negative float to unsigned is undefined. At x = -0.5
    // both columns become 0 and the edge colour comes back unchanged.
    return static_cast<uint64_t>(std::clamp(v, 0.0f, static_cast<float>(width - 1)));
  };
  const auto clamp_y = [&](float v) {
    return static_cast<uint64_t>(std::clamp(v, 0.0f, static_cast<float>(height - 1)));
  };
  const uint64_t x0 = clamp_x(fx0);
  const uint64_t x1 = clamp_x(fx0 + 1);
  const uint64_t y0 = clamp_y(fy0);
  const uint64_t y1 = clamp_y(fy0 + 1);
  const auto at = [&](uint64_t px, uint64_t py, int c) {
    return static_cast<float>(image[(py * width + px) * 3 + c]);
  };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    out[c] = ((1 - fx) * at(x0, y0, c) + fx * at(x1, y0, c)) * (1 - fy) +
             (fx * at(x1, y1, c) + (1 - fx) * at(x0, y1, c)) * fy;
  }
  return out;
}

std::vector<uint8_t> fxaa_rgb(const std::vector<uint8_t>& image, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || image.size() != uint64_t{width} * height * 3) {
    throw Error("FXAA requires a complete RGB image");
  }
  // Results go to a copy while the samples come from `image`, so a smoothed pixel never feeds its
  // neighbours.
  std::vector<uint8_t> out = image;
  const auto luma_at = [&](int64_t x, int64_t y) {
    x = std::clamp<int64_t>(x, 0, width - 1);
    y = std::clamp<int64_t>(y, 0, height - 1);
    return luma(&image[(static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)) * 3]);
  };
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      const float lc = luma_at(x, y);
      const float lnw = luma_at(x - 1, y - 1);
      const float lne = luma_at(x + 1, y - 1);
      const float lsw = luma_at(x - 1, y + 1);
      const float lse = luma_at(x + 1, y + 1);
      const float lmin = std::min({lc, lnw, lne, lsw, lse});
      const float lmax = std::max({lc, lnw, lne, lsw, lse});
      // Low-contrast pixels stay as they are. With lmax 200 the limit is 25, so a darkest
      // neighbour of 180 is skipped; in dark areas the fixed 7.96875 takes over.
      if (lmax - lmin < std::max(lmax * 0.125f, 7.96875f)) continue;
      // The blur runs along the edge. A black row above a white one gives dx = 510 and dy = 0, a
      // horizontal direction.
      float dx = -((lnw + lne) - (lsw + lse));
      float dy = (lnw + lsw) - (lne + lse);
      // Keeps the divisor at 1.99 or more even when one component is zero. In that example it is
      // 15.94, so dx becomes 32 and is clamped to 8.
      const float reduce = std::max((lnw + lne + lsw + lse) * 0.03125f, 1.9921875f);
      const float r = 1.0f / (std::min(std::fabs(dx), std::fabs(dy)) + reduce);
      dx = std::clamp(dx * r, -8.0f, 8.0f);
      dy = std::clamp(dy * r, -8.0f, 8.0f);
      const float px = static_cast<float>(x);
      const float py = static_cast<float>(y);
      const auto s1 = sample_rgb_bilinear(image, width, height, px - dx / 6, py - dy / 6);
      const auto s2 = sample_rgb_bilinear(image, width, height, px + dx / 6, py + dy / 6);
      const auto s3 = sample_rgb_bilinear(image, width, height, px - dx * 0.5f, py - dy * 0.5f);
      const auto s4 = sample_rgb_bilinear(image, width, height, px + dx * 0.5f, py + dy * 0.5f);
      std::array<float, 3> a{};
      std::array<float, 3> c{};
      for (int k = 0; k < 3; ++k) {
        a[k] = (s1[k] + s2[k]) * 0.5f;
        // This weighs the four samples equally, a quarter each.
        c[k] = a[k] * 0.5f + (s3[k] + s4[k]) * 0.25f;
      }
      const float lc2 = luma(c);
      // If the wide blend is darker or brighter than the whole neighbourhood, it has picked up
      // something beyond the edge, so the two inner samples are used alone.
      const std::array<float, 3>& chosen = lc2 < lmin || lc2 > lmax ? a : c;
      uint8_t* pixel = &out[(static_cast<uint64_t>(y) * width + static_cast<uint64_t>(x)) * 3];
      for (int k = 0; k < 3; ++k) pixel[k] = to_byte(chosen[k]);
    }
  }
  return out;
}

std::vector<uint8_t> fxaa_rgba(uint32_t address, uint32_t width, uint32_t height,
                               const std::vector<uint8_t>& image) {
  if (width == 0 || height == 0 || image.size() != uint64_t{width} * height * 4) {
    throw Error("GPU FXAA requires a complete RGBA frame");
  }
  const uint64_t pixels = uint64_t{width} * height;
  std::vector<uint8_t> rgb(pixels * 3);
  for (uint64_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], &image[i * 4], 3);
  const std::vector<uint8_t> smoothed = fxaa_rgb(rgb, width, height);
  std::vector<uint8_t> out = image;
  const auto found = ui_masks().find(address & kKeyMask);
  const std::vector<uint8_t>* mask = found != ui_masks().end() ? &found->second : nullptr;
  for (uint64_t y = 0; y < height; ++y) {
    // Maps the pixel centre to the 272 native rows in integers, floor((y + 0.5) x 272 / height).
    // For height 720, row 360 gives 196112 / 1440 = 136.
    const uint64_t row = std::min<uint64_t>(271, (544 * y + 272) / (2 * uint64_t{height}));
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t column = std::min<uint64_t>(479, (960 * x + 480) / (2 * uint64_t{width}));
      const uint64_t at = row * 512 + column;
      const bool ui = mask != nullptr && at < mask->size() && (*mask)[at] != 0;
      // Without a mask for this address the whole frame is smoothed. Copying three bytes leaves
      // the alpha taken from `image`.
      if (!ui) std::memcpy(&out[(y * width + x) * 4], &smoothed[(y * width + x) * 3], 3);
    }
  }
  return out;
}

}  // namespace tervalo

// The fragment stage: shading, texture sampling, the per-pixel tests,
// blending and the masked write into the target.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ge/raster_state.h"
#include "ge/texture_probe.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Colours travel through this stage packed as 8888 with channel 0 in the low byte and alpha in the
// high byte, so k runs from 0 to 3 and k = 3 equals alpha_of.
uint32_t channel(uint32_t color, int k) { return (color >> (8 * k)) & 0xFF; }
uint32_t alpha_of(uint32_t color) { return color >> 24; }

// Width of the alpha field, which doubles as the stencil. The 0 for other formats makes
// apply_stencil_op return early, before it would shift by 8 and divide by a zero maximum.
uint32_t stencil_bits(uint32_t format) {
  switch (format) {
    case kPixel5551: return 1;
    case kPixel4444: return 4;
    case kPixel8888: return 8;
    default: return 0;
  }
}

// ---- texture addressing ----

// A texel coordinate wrapped or clamped into an axis of `size` texels.
int64_t address_axis(int64_t c, uint32_t size, bool clamp) {
  // An empty axis has to leave here: size - 1 would wrap to a huge mask, and the remainder below
  // would divide by zero.
  if (size == 0) return 0;
  if (clamp) return c < 0 ? 0 : (c >= size ? size - 1 : c);
  // The mask wraps negative coordinates correctly too, since -1 & 7 is 7. The remainder used for
  // other sizes keeps the sign of c, so with size 6 a coordinate of -1 gives -1 and needs the size
  // added to become 5.
  if ((size & (size - 1)) == 0) return c & (size - 1);
  const int64_t m = c % static_cast<int64_t>(size);
  return m < 0 ? m + size : m;
}

// floor(v) as an integer, saturated to 32 bits so that clamping keeps the
// side a huge coordinate lies on; NaN gives 0.
int64_t floor_index(float v) {
  const float f = std::floor(v);
  // NaN fails both range comparisons and is caught by the third test. The limits are returned as
  // 64-bit values, so the x0 + 1 and y0 + 1 in filter cannot overflow.
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f < -2147483648.0f) return INT32_MIN;
  if (std::isnan(f)) return 0;
  return static_cast<int64_t>(f);
}

// Texel reads straight from the level's host range for the uncompressed
// formats, with the offsets and conversions of fetch_texel; a texel the
// range does not cover, a CLUT without a host pointer and the compressed
// formats go through fetch_texel itself.
inline uint32_t fetch_texel_fast(Runtime& rt, const GeTextureLevel& level, uint32_t x, uint32_t y) {
  const int32_t format = level.format;
  // Formats 4 to 7 are indexed and need the palette's host pointer; formats 0 to 3 hold colours
  // and do not.
  if (level.texels == nullptr || format < 0 || format > 7 ||
      (format >= 4 && level.clut == nullptr)) {
    return fetch_texel(rt, level, x, y);
  }
  const uint64_t bw = level.buffer_width;
  uint64_t row;
  uint64_t column;
  uint32_t size;
  // row and column are in bytes and size is the bytes read per texel, so the offset arithmetic
  // below is the same for all formats.
  switch (format) {
    case 3: case 7: row = bw * 4; column = uint64_t{x} * 4; size = 4; break;
    case 5: row = bw; column = x; size = 1; break;
    // Two texels share a byte, so the row is rounded up for an odd width: 5 texels take 3 bytes.
    // Which half belongs to x is decided after the read.
    case 4: row = (bw + 1) / 2; column = x / 2; size = 1; break;
    default: row = bw * 2; column = uint64_t{x} * 2; size = 2; break;
  }
  uint64_t offset;
  if (!level.swizzled) {
    offset = uint64_t{y} * row + column;
  } else {
    // Swizzled data is stored as blocks of 16 bytes by 8 rows, 128 bytes each. For a 4-byte format
    // with buffer width 512, a row is 2048 bytes or 128 blocks; texel (5, 9) has column 20, so the
    // offset is (1 * 128 + 1) * 128 + 1 * 16 + 4 = 16532.
    const uint64_t blocks_per_row = (row + 15) / 16;
    offset = ((y / 8) * blocks_per_row + column / 16) * 128 + (y % 8) * 16 + (column % 16);
  }
  // The whole texel must fit, not just its first byte. This check is what keeps the memcpy below
  // inside the host range when the coordinates or the buffer width reach past it.
  if (offset + size > level.texel_bytes) return fetch_texel(rt, level, x, y);
  const uint8_t* at = level.texels + offset;
  uint32_t raw;
  if (size == 4) {
    std::memcpy(&raw, at, 4);
  } else if (size == 2) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    raw = v;
  } else {
    raw = *at;
  }
  // Direct colours return from here. For the indexed formats raw goes on as a palette index; in
  // format 4 an even x takes the low nibble and an odd x the high one.
  switch (format) {
    case 0: case 1: case 2: return expand_color16(raw, format);
    case 3: return raw;
    case 4: raw = (x & 1) ? (raw >> 4) : (raw & 0xF); break;
    default: break;
  }
  // The offset is ORed in, not added, and the final AND keeps the index from exceeding
  // clut_max_index. With shift 0, mask 0xFF, offset 0x100 and maximum 0x1FF, a raw 0x12 selects
  // entry 0x112.
  const uint32_t entry =
      (((raw >> level.clut_shift) & level.clut_mask) | level.clut_offset) & level.clut_max_index;
  if (level.clut_entry_size == 4) {
    uint32_t value;
    std::memcpy(&value, level.clut + entry * 4, 4);
    // A 4-byte entry is a full colour in palette format 3; in the other formats its low 16 bits
    // hold the colour.
    if (level.clut_format == 3) return value;
    return expand_color16(value & 0xFFFF, static_cast<int32_t>(level.clut_format));
  }
  uint16_t value;
  std::memcpy(&value, level.clut + entry * level.clut_entry_size, 2);
  if (level.clut_format == 3) return value;
  return expand_color16(value, static_cast<int32_t>(level.clut_format));
}

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

// Lane k holds channel k as a float in 0..255, so one vector operation filters all four channels,
// alpha included.
v4f texel_lanes(uint32_t c) {
  return v4f{static_cast<float>(c & 0xFF), static_cast<float>((c >> 8) & 0xFF),
             static_cast<float>((c >> 16) & 0xFF), static_cast<float>(c >> 24)};
}

// trunc(a + (b - a) f + 0.5) per lane, clamped to 0..255.
v4f lerp_lanes(v4f a, v4f b, float f) {
  // Adding 0.5 before the truncation rounds to nearest: a = 10, b = 20, f = 0.25 gives 13.0 and so
  // 13. The trip through integers leaves whole numbers in the lanes, so each filtering step starts
  // from rounded values.
  v4f v = a + (b - a) * f + 0.5f;
  v = v > 0.0f ? v : v4f{0, 0, 0, 0};
  v = v < 255.0f ? v : v4f{255, 255, 255, 255};
  return __builtin_convertvector(__builtin_convertvector(v, v4i), v4f);
}

// Nearest or bilinear over a texel reader taking wrapped coordinates.
template <typename Fetch>
uint32_t filter(float u, float v, uint32_t width, uint32_t height, bool clamp_u, bool clamp_v,
                bool bilinear, Fetch&& fetch) {
  // Wrapping or clamping happens here, before fetch is called, so for a non-empty axis the reader
  // receives coordinates below width and height.
  if (!bilinear) {
    return fetch(static_cast<uint32_t>(address_axis(floor_index(u), width, clamp_u)),
                 static_cast<uint32_t>(address_axis(floor_index(v), height, clamp_v)));
  }
  // Texel centres lie at half-integers, hence the shift. u = 3.0 becomes 2.5 and mixes texels 2
  // and 3 equally, while u = 2.5 becomes 2.0 and takes texel 2 alone.
  const float uu = u - 0.5f;
  const float vv = v - 0.5f;
  const float fu = std::floor(uu);
  const float fv = std::floor(vv);
  const int64_t x0 = floor_index(uu);
  const int64_t y0 = floor_index(vv);
  float fx = uu - fu;
  float fy = vv - fv;
  // An infinite or NaN coordinate makes the difference NaN. A weight of 0 then settles on the
  // first texel instead of spreading NaN through the lanes.
  if (!std::isfinite(fx)) fx = 0.0f;
  if (!std::isfinite(fy)) fy = 0.0f;
  const uint32_t xa = static_cast<uint32_t>(address_axis(x0, width, clamp_u));
  // The neighbour is addressed on its own rather than as xa + 1, so it obeys the axis mode at the
  // edge: with width 64 and x0 = 63 it is texel 0 when wrapping and texel 63 when clamping.
  const uint32_t xb = static_cast<uint32_t>(address_axis(x0 + 1, width, clamp_u));
  const uint32_t ya = static_cast<uint32_t>(address_axis(y0, height, clamp_v));
  const uint32_t yb = static_cast<uint32_t>(address_axis(y0 + 1, height, clamp_v));
  const v4f t00 = texel_lanes(fetch(xa, ya));
  const v4f t10 = texel_lanes(fetch(xb, ya));
  const v4f t01 = texel_lanes(fetch(xa, yb));
  const v4f t11 = texel_lanes(fetch(xb, yb));
  // Rows are blended first and then the two results, with rounding after each of the steps.
  // Merging them into one weighted sum would change some output bytes.
  const v4f top = lerp_lanes(t00, t10, fx);
  const v4f bottom = lerp_lanes(t01, t11, fx);
  const v4i out = __builtin_convertvector(lerp_lanes(top, bottom, fy), v4i);
  return static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8) |
         (static_cast<uint32_t>(out[2]) << 16) | (static_cast<uint32_t>(out[3]) << 24);
}

uint32_t sample_plain(Runtime& rt, const GeTextureLevel& level, float s, float t) {
  return filter(s, t, level.width, level.height, level.clamp_u, level.clamp_v, level.bilinear,
                [&](uint32_t x, uint32_t y) { return fetch_texel_fast(rt, level, x, y); });
}

// One texel of a 1280 x 720 surface in the texture's format, coordinates
// clamped to the surface.
uint32_t read_hd_texel(const std::vector<uint8_t>& pixels, int32_t format, int64_t x, int64_t y) {
  // The clamps keep the index inside 1280 x 720, and the size checks below cover a buffer shorter
  // than that, for which the result is opaque white.
  x = std::clamp<int64_t>(x, 0, 1279);
  y = std::clamp<int64_t>(y, 0, 719);
  const uint64_t index = static_cast<uint64_t>(y) * 1280 + static_cast<uint64_t>(x);
  // Format 3 has 4 bytes per pixel and is returned as it stands; any other format is read as 2
  // bytes and expanded, so the caller must pass a 16-bit colour format otherwise.
  if (format == 3) {
    if ((index + 1) * 4 > pixels.size()) return 0xFFFFFFFF;
    uint32_t v;
    std::memcpy(&v, pixels.data() + index * 4, 4);
    return v;
  }
  if ((index + 1) * 2 > pixels.size()) return 0xFFFFFFFF;
  uint16_t v;
  std::memcpy(&v, pixels.data() + index * 2, 2);
  return expand_color16(v, format);
}

}  // namespace

uint8_t float_to_byte(float value) {
  // Both range checks must precede the cast, because converting a float outside the range of the
  // integer type is undefined.
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 255.0f) return 255;
  // value - r is exact below 256, so this rounds halves up like lround.
  uint32_t r = static_cast<uint32_t>(value);
  if (value - static_cast<float>(r) >= 0.5f) ++r;
  return static_cast<uint8_t>(r);
}

// Saturates at both ends and maps NaN to 0. The fraction is dropped, not rounded, so 100.9 becomes
// 100.
uint16_t depth_to_z16(float z) {
  if (!(z > 0.0f)) return 0;
  if (z >= 65535.0f) return 65535;
  return static_cast<uint16_t>(z);
}

// The order of the operands matters for codes 4 to 7. The depth test passes the incoming z as a
// and the stored one as b, the stencil test passes the reference as a, and the alpha test passes
// the fragment's alpha as a and the reference as b.
bool compare_values(uint32_t function, uint32_t a, uint32_t b) {
  switch (function & 7) {
    case 0: return false;
    case 1: return true;
    case 2: return a == b;
    case 3: return a != b;
    case 4: return a < b;
    case 5: return a <= b;
    case 6: return a > b;
    default: return a >= b;
  }
}

// Works at the precision of the target: the 8-bit stencil is cut to b bits, changed, and scaled
// back to 0..255. In a 4444 target 0x88 is 8; op 4 makes it 9, which returns as 9 * 255 / 15 =
// 153, or 0x99.
uint8_t apply_stencil_op(const RasterState& state, uint8_t stencil, uint32_t op) {
  const uint32_t b = stencil_bits(state.format);
  if (b == 0) return 0;
  const uint32_t c = stencil >> (8 - b);
  const uint32_t m = (1u << b) - 1;
  uint32_t r;
  switch (op) {
    case 1: r = 0; break;
    // The reference is returned at its full 8 bits; it is narrowed to the target's field when the
    // pixel is packed for writing.
    case 2: return state.stencil_ref;
    case 3: r = m ^ c; break;
    // Increment and decrement stop at the ends of the b-bit range and do not wrap. Codes without a
    // case keep the stored value.
    case 4: r = std::min(m, c + 1); break;
    case 5: r = c == 0 ? 0 : c - 1; break;
    default: r = c; break;
  }
  return static_cast<uint8_t>(r * 255 / m);
}

uint32_t apply_texture_function(uint32_t v, uint32_t t, const RasterState& state) {
  // Adding 127 rounds the division by 255 to nearest, so a factor of 255 returns the other operand
  // unchanged and a factor of 0 gives 0.
  const auto mul = [](uint32_t a, uint32_t b) { return (a * b + 127) / 255; };
  const uint32_t va = alpha_of(v);
  const uint32_t ta = alpha_of(t);
  const uint32_t modulate_alpha = state.texture_alpha ? mul(va, ta) : va;
  uint32_t rgb[3];
  uint32_t a;
  switch (state.texture_function & 7) {
    case 0:
      for (int k = 0; k < 3; ++k) rgb[k] = mul(channel(v, k), channel(t, k));
      a = modulate_alpha;
      break;
    case 1: {
      // The texel covers the vertex colour by its own alpha. With texture alpha off the weight is
      // 255, so the texel's colour replaces the vertex colour outright; the result's alpha is the
      // vertex alpha either way.
      const uint32_t l = state.texture_alpha ? ta : 255;
      for (int k = 0; k < 3; ++k) rgb[k] = (channel(t, k) * l + channel(v, k) * (255 - l) + 127) / 255;
      a = va;
      break;
    }
    case 2:
      for (int k = 0; k < 3; ++k) {
        const uint32_t tc = channel(t, k);
        // Each texel channel acts as a weight between the vertex colour and the environment
        // colour: 0 keeps the former, 255 gives the latter.
        rgb[k] = (channel(v, k) * (255 - tc) + channel(state.texture_env_color, k) * tc + 127) / 255;
      }
      a = modulate_alpha;
      break;
    case 3:
      for (int k = 0; k < 3; ++k) rgb[k] = channel(t, k);
      a = state.texture_alpha ? ta : va;
      break;
    case 4:
      for (int k = 0; k < 3; ++k) rgb[k] = std::min(255u, channel(v, k) + channel(t, k));
      a = modulate_alpha;
      break;
    // Codes 5 to 7 copy the texel with its alpha even when texture_alpha is off, which is where
    // they differ from code 3.
    default:
      for (int k = 0; k < 3; ++k) rgb[k] = channel(t, k);
      a = ta;
      break;
  }
  // Doubling follows the texture function and saturates; alpha is left alone. shade_fragment adds
  // the secondary colour and the fog later, so neither is doubled.
  if (state.color_doubling) {
    for (int k = 0; k < 3; ++k) rgb[k] = std::min(255u, rgb[k] * 2);
  }
  return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16) | (a << 24);
}

uint32_t apply_fog(uint32_t color, const RasterState& state, float fog) {
  if (!state.fog_enabled) return color;
  // fog is the share of the fragment's own colour: 1 leaves it, 0 gives the fog colour. For c =
  // 200, fog colour 100 and fog 0.25 the result is 125. A non-finite value counts as 1, no fog.
  float f = std::isfinite(fog) ? std::clamp(fog, 0.0f, 1.0f) : 1.0f;
  uint32_t out = color & 0xFF000000u;
  for (int k = 0; k < 3; ++k) {
    const float c = static_cast<float>(channel(color, k));
    const float fc = static_cast<float>(state.fog_color[k]);
    out |= static_cast<uint32_t>(float_to_byte((c - fc) * f + fc)) << (8 * k);
  }
  return out;
}

std::array<float, 4> blend_factor(uint32_t code, bool source_side, const std::array<float, 4>& s,
                                  const std::array<float, 4>& d, uint32_t fixed_color) {
  const auto all = [](float v) { return std::array<float, 4>{v, v, v, v}; };
  // Codes 0 and 1 refer to the opposite colour: the source factor is taken from the destination
  // and the destination factor from the source. The other codes mean the same on both sides.
  const std::array<float, 4>& x = source_side ? d : s;
  switch (code) {
    case 0: return x;
    case 1: return {1.0f - x[0], 1.0f - x[1], 1.0f - x[2], 1.0f - x[3]};
    case 2: return all(s[3]);
    case 3: return all(1.0f - s[3]);
    case 4: return all(d[3]);
    case 5: return all(1.0f - d[3]);
    case 6: return all(std::min(2.0f * s[3], 1.0f));
    case 7: return all(std::min(2.0f * (1.0f - s[3]), 1.0f));
    case 8: return all(std::min(2.0f * d[3], 1.0f));
    case 9: return all(std::min(2.0f * (1.0f - d[3]), 1.0f));
    case 10:
      return {static_cast<float>(channel(fixed_color, 0)) / 255.0f,
              static_cast<float>(channel(fixed_color, 1)) / 255.0f,
              static_cast<float>(channel(fixed_color, 2)) / 255.0f,
              static_cast<float>(channel(fixed_color, 3)) / 255.0f};
    default: return all(1.0f);
  }
}

uint32_t blend_colors(uint32_t source, uint32_t destination, const RasterState& state) {
  if (!state.blend_enabled) return source;
  // Integer path for plain alpha blending, which avoids the float conversions. Source 200 with
  // alpha 128 over 100 gives (200 * 128 + 100 * 127 + 127) / 255 = 150.
  if (state.blend_equation == 0 && state.blend_src == 2 && state.blend_dst == 3) {
    const uint32_t a = alpha_of(source);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
      out |= ((channel(source, k) * a + channel(destination, k) * (255 - a) + 127) / 255) << (8 * k);
    }
    return out;
  }
  std::array<float, 4> s, d;
  for (int k = 0; k < 4; ++k) {
    s[k] = static_cast<float>(channel(source, k)) / 255.0f;
    d[k] = static_cast<float>(channel(destination, k)) / 255.0f;
  }
  const std::array<float, 4> f = blend_factor(state.blend_src, true, s, d, state.blend_fix_a);
  const std::array<float, 4> g = blend_factor(state.blend_dst, false, s, d, state.blend_fix_b);
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    float r;
    switch (state.blend_equation) {
      case 1: r = s[k] * f[k] - d[k] * g[k]; break;
      case 2: r = d[k] * g[k] - s[k] * f[k]; break;
      // Minimum, maximum and absolute difference use the plain colours and ignore both factors.
      case 3: r = std::min(s[k], d[k]); break;
      case 4: r = std::max(s[k], d[k]); break;
      case 5: r = std::fabs(s[k] - d[k]); break;
      default: r = s[k] * f[k] + d[k] * g[k]; break;
    }
    // Subtractions can go below 0 and sums above 1; float_to_byte clamps both.
    out |= static_cast<uint32_t>(float_to_byte(r * 255.0f)) << (8 * k);
  }
  return out;
}

void write_pixel_masked(uint8_t* pixel, uint32_t format, uint32_t color, uint32_t mask) {
  if (format == kPixel8888) {
    uint32_t old;
    std::memcpy(&old, pixel, 4);
    // A set mask bit protects the stored bit. Colour 0x11223344 with mask 0xFF000000 over
    // 0xAABBCCDD leaves 0xAA223344.
    const uint32_t v = (color & ~mask) | (old & mask);
    std::memcpy(pixel, &v, 4);
    return;
  }
  uint16_t old;
  std::memcpy(&old, pixel, 2);
  // The mask arrives in 8888 layout and is packed exactly like the colour, so that its bits land
  // on the fields they protect.
  const uint16_t c16 = pack_color16(color, static_cast<int32_t>(format));
  const uint16_t m16 = pack_color16(mask, static_cast<int32_t>(format));
  const uint16_t v = static_cast<uint16_t>((c16 & ~m16) | (old & m16));
  std::memcpy(pixel, &v, 2);
}

// The same merge as write_pixel_masked, done through guest memory accesses for pixels outside the
// host view. write_fragment checks that the address is mapped before it gets here.
void write_guest_pixel_masked(Runtime& rt, uint32_t address, uint32_t format, uint32_t color,
                              uint32_t mask) {
  if (format == kPixel8888) {
    const uint32_t old = rt.memory.read32(address);
    rt.memory.write32(address, (color & ~mask) | (old & mask));
    return;
  }
  const uint16_t old = rt.memory.read16(address);
  const uint16_t c16 = pack_color16(color, static_cast<int32_t>(format));
  const uint16_t m16 = pack_color16(mask, static_cast<int32_t>(format));
  rt.memory.write16(address, static_cast<uint16_t>((c16 & ~m16) | (old & m16)));
}

uint32_t sample_texture(Runtime& rt, const GeTextureLevel& level, float s, float t) {
  // Sources are tried in order: the 1280 x 720 surface, the replacement image, then the guest
  // texels. s and t are in texels of a 480 x 272 screen here; a coordinate outside that area falls
  // through to the other sources.
  if (level.hd_pixels && std::isfinite(s) && std::isfinite(t) && s >= 0.0f && s < 480.0f &&
      t >= 0.0f && t < 272.0f) {
    const std::vector<uint8_t>& pixels = *level.hd_pixels;
    const int32_t format = level.format;
    // Coordinates are scaled to the larger surface, so s = 240 becomes 640. Both axes clamp
    // whatever the level's own modes are, which keeps the bilinear neighbour from wrapping to the
    // opposite edge.
    return filter(s * (1280.0f / 480.0f), t * (720.0f / 272.0f), 1280, 720, true, true,
                  level.bilinear, [&](uint32_t x, uint32_t y) {
                    return read_hd_texel(pixels, format, x, y);
                  });
  }
  // An image with fewer bytes than its dimensions claim is ignored and the guest texture used,
  // because fetch below has no bounds check of its own.
  if (level.replacement && level.replacement->width > 0 && level.replacement->height > 0 &&
      level.replacement->pixels.size() >=
          uint64_t{level.replacement->width} * level.replacement->height * 4) {
    const kestrin::overrides::Texture& image = *level.replacement;
    // Converts guest texels to image pixels: with a 64-wide level and a 256-wide image, s = 10
    // becomes 40. The lower bound of 1 avoids a division by zero.
    const float u = s * static_cast<float>(image.width) / static_cast<float>(std::max(level.width, 1u));
    const float v = t * static_cast<float>(image.height) / static_cast<float>(std::max(level.height, 1u));
    // Replacement images need not be powers of two: wrap by modulo.
    const auto wrap = [](int64_t c, uint32_t size, bool clamp) -> uint32_t {
      if (clamp) return static_cast<uint32_t>(std::clamp<int64_t>(c, 0, size - 1));
      const int64_t m = c % static_cast<int64_t>(size);
      return static_cast<uint32_t>(m < 0 ? m + size : m);
    };
    const uint32_t w = image.width;
    const auto fetch = [&](uint32_t x, uint32_t y) {
      uint32_t p;
      std::memcpy(&p, image.pixels.data() + (uint64_t{y} * w + x) * 4, 4);
      return p;
    };
    uint32_t color;
    if (!level.bilinear) {
      color = fetch(wrap(floor_index(u), image.width, level.clamp_u),
                    wrap(floor_index(v), image.height, level.clamp_v));
    } else {
      // The same filter with a non-power-of-two wrap: the generic axis
      // wrap handles both.
      color = filter(u, v, image.width, image.height, level.clamp_u, level.clamp_v, true, fetch);
    }
    // The alpha comes from the guest texture at the unscaled s and t, so alpha tests and blending
    // follow the game's data while the colour follows the image.
    if (image.keep_guest_alpha) {
      color = (color & 0x00FFFFFF) | (sample_plain(rt, level, s, t) & 0xFF000000u);
    }
    return color;
  }
  return sample_plain(rt, level, s, t);
}

// Returns false only when an enabled test rejects z16. x and y must be non-negative, since they
// are cast to unsigned for the index. A missing depth buffer, or a clear that leaves depth alone,
// passes without touching memory.
bool depth_test(Runtime& rt, const RasterState& state, int32_t x, int32_t y, uint16_t z16,
                bool force_write) {
  if (state.depth_stride == 0) return true;
  if (state.clear_mode && !force_write) return true;
  const uint64_t j = static_cast<uint64_t>(y) * state.depth_stride + static_cast<uint64_t>(x);
  // The view covers the rows up to the scissor's last; a depth stride below
  // the colour stride puts the far columns of the last row past it, and
  // those go through guest memory like a target without a view.
  const uint64_t view_pixels = static_cast<uint64_t>(state.depth_stride) *
                               static_cast<uint64_t>(std::max(state.scissor_y1 + 1, 0));
  uint8_t* host = nullptr;
  uint32_t address = 0;
  if (state.depth_pixels != nullptr && j < view_pixels) {
    host = state.depth_pixels + j * 2;
  } else {
    const uint64_t a = uint64_t{state.depth_address} + j * 2;
    // The limit leaves room for both bytes of the value below 4 GiB. A depth pixel in unmapped
    // memory passes the test and nothing is stored.
    if (a > 0xFFFFFFFEull || !rt.memory.is_mapped(static_cast<uint32_t>(a), 2)) return true;
    address = static_cast<uint32_t>(a);
  }
  const auto store = [&](uint16_t v) {
    if (host != nullptr) {
      std::memcpy(host, &v, 2);
    } else {
      rt.memory.write16(address, v);
    }
  };
  // A depth clear stores the value without comparing and regardless of depth_write.
  if (force_write) {
    store(z16);
    return true;
  }
  // The store sits inside this branch, so with the test disabled depth is not written even if
  // depth_write is set.
  if (state.depth_test_enabled) {
    uint16_t stored;
    if (host != nullptr) {
      std::memcpy(&stored, host, 2);
    } else {
      stored = rt.memory.read16(address);
    }
    if (!compare_values(state.depth_func, z16, stored)) return false;
    if (state.depth_write) store(z16);
  }
  return true;
}

// Order matters: the destination is read, then stencil, depth and colour follow. Returns true when
// the final pixel is written; a fragment rejected by stencil or depth returns false but may still
// have changed the stencil. Pass depth_done when the depth test has already run, as a second run
// would compare z16 with the value it stored itself.
bool write_fragment(Runtime& rt, const RasterState& state, int32_t x, int32_t y, uint16_t z16,
                    uint32_t color, GeDrawStats& stats, bool depth_done) {
  const uint64_t i = static_cast<uint64_t>(y) * static_cast<uint64_t>(state.stride) +
                     static_cast<uint64_t>(x);
  const uint32_t bpp = state.bytes_per_pixel;
  const uint64_t view_pixels = static_cast<uint64_t>(state.stride) *
                               static_cast<uint64_t>(std::max(state.scissor_y1 + 1, 0));
  uint8_t* host = nullptr;
  uint32_t address = 0;
  if (state.color_pixels != nullptr && i < view_pixels) {
    host = state.color_pixels + i * bpp;
  } else {
    const uint64_t a = uint64_t{state.address} + i * bpp;
    // A colour pixel in unmapped memory drops the fragment before the stencil and depth steps
    // below.
    if (a > 0xFFFFFFFFull || !rt.memory.is_mapped(static_cast<uint32_t>(a), bpp)) return false;
    address = static_cast<uint32_t>(a);
  }
  uint32_t d;
  if (state.format == kPixel8888) {
    if (host != nullptr) {
      std::memcpy(&d, host, 4);
    } else {
      d = rt.memory.read32(address);
    }
  } else {
    uint16_t v;
    if (host != nullptr) {
      std::memcpy(&v, host, 2);
    } else {
      v = rt.memory.read16(address);
    }
    d = expand_color16(v, static_cast<int32_t>(state.format));
  }
  const auto put = [&](uint32_t c, uint32_t mask) {
    if (host != nullptr) {
      write_pixel_masked(host, state.format, c, mask);
    } else {
      write_guest_pixel_masked(rt, address, state.format, c, mask);
    }
  };
  const bool stencil_active = state.stencil_test && !state.clear_mode;
  // The stencil is the alpha of the expanded destination pixel. 565 has no alpha field, so its
  // stencil reads as 0.
  const uint8_t s = state.format == kPixel565 ? 0 : static_cast<uint8_t>(alpha_of(d));
  const auto write_stencil = [&](uint32_t op) {
    const uint32_t a = apply_stencil_op(state, s, op);
    // All colour bits are added to the mask, so a rejected fragment can change nothing but the
    // stencil, and that only where write_mask allows it.
    put((d & 0x00FFFFFF) | (a << 24), state.write_mask | 0x00FFFFFF);
  };
  if (stencil_active &&
      !compare_values(state.stencil_func, state.stencil_ref & state.stencil_mask,
                      s & state.stencil_mask)) {
    write_stencil(state.stencil_fail_op);
    return false;
  }
  // Depth runs after the stencil test so that a depth failure can apply its own stencil operation.
  // In clear mode the last argument turns the test into a plain store when depth is being cleared.
  if (!depth_done && !depth_test(rt, state, x, y, z16, state.clear_mode && state.clear_depth)) {
    if (stencil_active) write_stencil(state.stencil_zfail_op);
    return false;
  }
  uint32_t out;
  uint32_t mask;
  if (state.clear_mode) {
    // A clear skips blending and the write mask. Parts not selected for clearing are refilled from
    // the destination, so writing the whole pixel leaves them as they were.
    out = color;
    if (!state.clear_color) out = (out & 0xFF000000u) | (d & 0x00FFFFFF);
    if (!state.clear_stencil) out = (out & 0x00FFFFFF) | (d & 0xFF000000u);
    mask = 0;
  } else {
    // The alpha computed by blend_colors is discarded, because the target's alpha holds the
    // stencil: it receives the depth-pass operation's result, or keeps its old value when the
    // stencil test is off.
    const uint32_t a = stencil_active ? apply_stencil_op(state, s, state.stencil_zpass_op) : alpha_of(d);
    out = (blend_colors(color, d, state) & 0x00FFFFFF) | (a << 24);
    mask = state.write_mask;
  }
  put(out, mask);
  // Skipped when every colour bit is masked, since such a write leaves the visible picture as it
  // was. Otherwise the latest write decides: 1 for a through-mode draw, 0 for a clear, other
  // geometry, or a draw whose texture looks like a whole screen image, so a full-screen copy does
  // not mark the picture as UI.
  if (state.ui_mask != nullptr && (state.write_mask & 0x00FFFFFF) != 0x00FFFFFF) {
    const GeTextureLevel& tex = state.texture;
    const bool full_screen_target =
        tex.hd_pixels != nullptr ||
        (((tex.address >> 24) & 0x3F) == 4 && !tex.swizzled && tex.format >= 0 && tex.format <= 3 &&
         tex.buffer_width == 512 && tex.width >= 480 && tex.height >= 272);
    state.ui_mask[i] = state.through && !state.clear_mode && !full_screen_target ? 1 : 0;
  }
  if (texture_probe_armed()) record_texture_probe(rt, state, x, y);
  ++stats.written;
  return true;
}

namespace {

// Weighted brightness in 0..1; the weights add up to 1, so white gives 1.
float luminance(uint32_t c) {
  return (0.299f * static_cast<float>(channel(c, 0)) + 0.587f * static_cast<float>(channel(c, 1)) +
          0.114f * static_cast<float>(channel(c, 2))) /
         255.0f;
}

// Per-pixel lighting: replaces the colour (and the secondary colour) and
// reports the normal map's alpha (255 without a normal map).
uint32_t light_fragment(Runtime& rt, const RasterState& state, const LightingBlock& block, float s,
                        float t, uint32_t color, uint32_t* secondary, uint32_t* normal_alpha) {
  // The block holds the position in 0..2, the normal in 3..5 and the two tangent axes in 6..8 and
  // 9..11.
  const Vec3 p{block[0], block[1], block[2]};
  Vec3 n = normalize_or_z({block[3], block[4], block[5]});
  const GeTextureLevel& map = state.normal_map;
  if (map.replacement) {
    // s and t are in texels of the colour texture and are rescaled to the normal map's size, which
    // may differ.
    const float nu = s * static_cast<float>(map.width) / static_cast<float>(std::max(state.texture.width, 1u));
    const float nv = t * static_cast<float>(map.height) / static_cast<float>(std::max(state.texture.height, 1u));
    const uint32_t sample = sample_texture(rt, map, nu, nv);
    *normal_alpha = alpha_of(sample);
    Vec3 nt;
    if (state.bump_from_luminance) {
      // Slope from the neighbours on either side, negated so that the normal leans towards the
      // darker side. Brightness 0.2 on the left and 0.6 on the right with strength 2 gives gx =
      // -0.4.
      const float gx = -(luminance(sample_texture(rt, map, nu + 1.0f, nv)) -
                         luminance(sample_texture(rt, map, nu - 1.0f, nv))) *
                       0.5f * state.bump_strength;
      const float gy = -(luminance(sample_texture(rt, map, nu, nv + 1.0f)) -
                         luminance(sample_texture(rt, map, nu, nv - 1.0f))) *
                       0.5f * state.bump_strength;
      nt = normalize_or_z({gx, gy, 1.0f});
    } else {
      // Maps bytes 0..255 to -1..1 for each axis.
      nt = normalize_or_z({static_cast<float>(channel(sample, 0)) / 127.5f - 1.0f,
                           static_cast<float>(channel(sample, 1)) / 127.5f - 1.0f,
                           static_cast<float>(channel(sample, 2)) / 127.5f - 1.0f});
    }
    const Vec3 ta{block[6], block[7], block[8]};
    const Vec3 ba{block[9], block[10], block[11]};
    // The axes are made perpendicular to the normal and to each other before use, as the block's
    // values need not be.
    const Vec3 tv = normalize_or_zero(ta - n * dot(ta, n));
    const Vec3 bv = normalize_or_zero(ba - n * dot(ba, n) - tv * dot(ba, tv));
    // A squared length is about 1 for a normalised axis and 0 for a collapsed one. If either
    // collapsed, the block's normal is kept instead of a bent one.
    if (dot(tv, tv) > 0.5f && dot(bv, bv) > 0.5f) {
      n = normalize_or_z(tv * nt.x + bv * nt.y + n * nt.z);
    }
  }
  const uint32_t lit = light_vertex(color, p, n, state.light_set, true);
  // The secondary colour is lit from a black base with its own light set, so it can be added after
  // texturing. Without secondary_color the caller's value stays.
  if (state.secondary_color) *secondary = light_vertex(0, p, n, state.specular_light_set, true);
  return lit;
}

}  // namespace

bool shade_fragment(Runtime& rt, const GeState& /*ge*/, const RasterState& state, int32_t x,
                    int32_t y, float z, float s, float t, uint32_t color, GeDrawStats& stats,
                    bool depth_done, uint32_t secondary, const LightingBlock* lighting, float fog) {
  uint16_t z16 = depth_to_z16(z);
  if (!depth_done) {
    // A caller that passes depth_done takes over this whole block: the bounds and scissor checks,
    // the tested count and the depth test.
    if (!state.valid || x < 0 || y < 0 || x >= state.stride || x < state.scissor_x0 ||
        x > state.scissor_x1 || y < state.scissor_y0 || y > state.scissor_y1) {
      return false;
    }
    ++stats.tested;
    // Testing depth early saves shading hidden pixels. With an alpha or stencil test it must wait
    // for write_fragment: the fragment could still be discarded after its depth was stored, and a
    // depth failure has to reach the stencil operation.
    if (state.clear_mode || !(state.alpha_test || state.stencil_test)) {
      if (!depth_test(rt, state, x, y, z16, state.clear_mode && state.clear_depth)) return false;
      depth_done = true;
    }
  }
  uint32_t normal_alpha = 255;
  if (state.per_pixel_lighting && lighting != nullptr && !state.clear_mode) {
    color = light_fragment(rt, state, *lighting, s, t, color, &secondary, &normal_alpha);
  }
  if (state.texture_enabled && !state.clear_mode) {
    const uint32_t texel = sample_texture(rt, state.texture, s, t);
    color = apply_texture_function(color, texel, state);
    if (state.secondary_color) {
      // The secondary colour is added after the texture function so the texture does not darken
      // it. Its strength is the normal map's alpha when there is a map, else the texel's alpha;
      // secondary 100 at weight 128 adds 50.
      const uint32_t w = state.normal_map.replacement ? normal_alpha : alpha_of(texel);
      uint32_t out = color & 0xFF000000u;
      for (int k = 0; k < 3; ++k) {
        out |= std::min(255u, channel(color, k) + (channel(secondary, k) * w + 127) / 255) << (8 * k);
      }
      color = out;
    }
  }
  color = apply_fog(color, state, fog);
  // Compares the shaded alpha, before blending. Returning here leaves colour and stencil
  // untouched, and depth as well unless the caller already did that test.
  if (!state.clear_mode && state.alpha_test &&
      !compare_values(state.alpha_func, alpha_of(color) & state.alpha_mask,
                      state.alpha_ref & state.alpha_mask)) {
    return false;
  }
  return write_fragment(rt, state, x, y, z16, color, stats, depth_done);
}

}  // namespace tervalo

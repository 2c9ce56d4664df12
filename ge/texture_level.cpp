/*
 * Turns GE texture registers into a level description and reads that level's texels as 32-bit
 * colours. describe_texture_level settles addresses, formats and host pointers first; fetch_texel
 * then finds a byte offset, takes the raw value from the host range or from guest memory, and
 * widens it or looks it up in the CLUT. Whole-level decoding uses the same helpers but builds its
 * colour tables up front and may split the rows between threads, each row filling its own part of
 * the output. The content hash and the override lookup start from the same description.
 */
#include "ge/texture_level.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "ge/raster_thread_pool.h"
#include "overrides/texture_overrides.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Stands in for texels and CLUT entries that cannot be read. It is also an ordinary opaque white,
// so a caller cannot tell a failed read from a real white texel.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Bytes per row and byte column of texel x for the uncompressed formats.
uint64_t row_bytes(const GeTextureLevel& level) {
  // Widened to 64 bits so the products here and in the callers cannot overflow. Format 4 packs two
  // texels per byte and rounds up, so a width of 5 takes 3 bytes. Block formats get 0 because they
  // are addressed by block in read_dxt_block.
  const uint64_t bw = level.buffer_width;
  switch (level.format) {
    case 0: case 1: case 2: case 6: return bw * 2;
    case 3: case 7: return bw * 4;
    case 5: return bw;
    case 4: return (bw + 1) / 2;
    default: return 0;
  }
}

// For format 4, texels 6 and 7 both give byte 3; the caller then picks the half from the lowest
// bit of x.
uint64_t byte_column(int32_t format, uint32_t x) {
  switch (format) {
    case 0: case 1: case 2: case 6: return uint64_t{x} * 2;
    case 3: case 7: return uint64_t{x} * 4;
    case 5: return x;
    case 4: return x / 2;
    default: return 0;
  }
}

// Offset of texel (x, y) of an uncompressed level, linear or swizzled.
uint64_t texel_offset(const GeTextureLevel& level, uint32_t x, uint32_t y) {
  const uint64_t r = row_bytes(level);
  const uint64_t column = byte_column(level.format, x);
  if (!level.swizzled) return uint64_t{y} * r + column;
  // Swizzled data is stored as blocks 16 bytes wide and 8 rows high, 128 bytes each. With 64-byte
  // rows there are 4 blocks per row, so byte column 20 of row 9 is in block 1 * 4 + 1 = 5, at 5 *
  // 128 + 1 * 16 + 4 = 660.
  const uint64_t blocks_per_row = (r + 15) / 16;
  return ((y / 8) * blocks_per_row + column / 16) * 128 + (y % 8) * 16 + (column % 16);
}

// Reads `size` little-endian bytes at `offset` from the level's texels:
// straight from the host range when it covers them, else from guest memory
// when mapped. False when neither can.
bool read_texel_bytes(Runtime& rt, const GeTextureLevel& level, uint64_t offset, uint32_t size,
                      uint32_t* value) {
  if (level.texels != nullptr && offset + size <= level.texel_bytes) {
    // Must start at zero, since a copy of 1 or 2 bytes leaves the other bytes of v as they were.
    uint32_t v = 0;
    std::memcpy(&v, level.texels + offset, size);
    *value = v;
    return true;
  }
  const uint64_t address = uint64_t{level.address} + offset;
  // Compared in 64 bits before the cast below; otherwise a level near the top of the address space
  // would wrap round to low addresses.
  if (address + size > 0x1'0000'0000ull) return false;
  const uint32_t a = static_cast<uint32_t>(address);
  if (!rt.memory.is_mapped(a, size)) return false;
  switch (size) {
    case 1: *value = rt.memory.read8(a); break;
    case 2: *value = rt.memory.read16(a); break;
    default: *value = rt.memory.read32(a); break;
  }
  return true;
}

// Moves red from the top bits of the word to the low byte of the colour. The low bits stay zero,
// so 0xFFFF becomes 0x00F8FCF8 and not full white; alpha is left for the caller to add.
uint32_t rgb565_shifted(uint16_t c) {
  const uint32_t r = ((c >> 11) & 0x1F) << 3;
  const uint32_t g = ((c >> 5) & 0x3F) << 2;
  const uint32_t b = (c & 0x1F) << 3;
  return r | (g << 8) | (b << 16);
}

}  // namespace

uint32_t expand_color16(uint32_t value, int32_t format) {
  // Copying a channel's top bits into its empty low bits maps 0 to 0 and the maximum to 255:
  // five-bit 16 becomes 128 | 4 = 132. For four bits, multiplying by 17 does the same, so 0xA
  // becomes 0xAA. Format 0 carries no alpha and comes out opaque.
  switch (format) {
    case 0: {
      const uint32_t r = value & 0x1F, g = (value >> 5) & 0x3F, b = (value >> 11) & 0x1F;
      return ((r << 3) | (r >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((b << 3) | (b >> 2)) << 16) |
             0xFF000000u;
    }
    case 1: {
      const uint32_t r = value & 0x1F, g = (value >> 5) & 0x1F, b = (value >> 10) & 0x1F;
      const uint32_t a = (value & 0x8000) ? 0xFFu : 0u;
      return ((r << 3) | (r >> 2)) | (((g << 3) | (g >> 2)) << 8) | (((b << 3) | (b >> 2)) << 16) |
             (a << 24);
    }
    case 2: {
      const uint32_t r = value & 0xF, g = (value >> 4) & 0xF, b = (value >> 8) & 0xF, a = (value >> 12) & 0xF;
      return (r * 17) | ((g * 17) << 8) | ((b * 17) << 16) | ((a * 17) << 24);
    }
    default:
      return kWhite;
  }
}

// Dropping the low bits exactly undoes expand_color16 for formats 0 to 2: 132 >> 3 gives 16 again.
// A 16-bit pixel that is expanded and packed in the same format therefore keeps its value.
uint16_t pack_color16(uint32_t color, int32_t format) {
  const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF, a = color >> 24;
  switch (format) {
    case 0: return static_cast<uint16_t>((r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11));
    case 1:
      return static_cast<uint16_t>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | (a >= 128 ? 0x8000 : 0));
    case 2: return static_cast<uint16_t>((r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8) | ((a >> 4) << 12));
    default: return 0;
  }
}

uint32_t dxt_color(uint16_t c0, uint16_t c1, uint32_t index, uint32_t alpha, bool three_colour_allowed) {
  const uint32_t x0 = rgb565_shifted(c0), x1 = rgb565_shifted(c1);
  const uint32_t a = (alpha & 0xFF) << 24;
  switch (index & 3) {
    case 0: return x0 | a;
    case 1: return x1 | a;
    default: break;
  }
  uint32_t out = 0;
  // The mode depends on the raw 16-bit words, not on the expanded colours, and equal endpoints
  // count as three-colour. Channels of 248 and 0 then average to 124.
  if (three_colour_allowed && c1 >= c0) {
    // Returns before alpha is merged, so the alpha argument has no effect on this entry.
    if ((index & 3) == 3) return 0;
    for (int shift = 0; shift < 24; shift += 8) {
      out |= ((((x0 >> shift) & 0xFF) + ((x1 >> shift) & 0xFF)) >> 1) << shift;
    }
    return out | a;
  }
  // Index 2 lies one third of the way from c0 to c1 and index 3 two thirds. With channels 248 and
  // 0 they give 496 / 3 = 165 and 248 / 3 = 82, rounded down. Working channel by channel keeps
  // carries from spilling into a neighbour.
  const bool third = (index & 3) == 2;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v0 = (x0 >> shift) & 0xFF, v1 = (x1 >> shift) & 0xFF;
    out |= (third ? (2 * v0 + v1) / 3 : (v0 + 2 * v1) / 3) << shift;
  }
  return out | a;
}

GeTextureLevel describe_texture_level(Runtime& rt, const GeState& state, uint32_t level_index) {
  // The address, pitch and size registers come in banks of eight, one per level, so a larger index
  // would read registers of another kind.
  const uint32_t l = std::min<uint32_t>(level_index, 7);
  const auto& w = state.registers;
  GeTextureLevel level;
  level.level = l;
  // Address bits 24..27 come from bits 16..19 of the pitch register, the rest from the address
  // register with the low four bits cleared. For example 0x00080200 and 0x00123456 give address
  // 0x08123450 and a pitch of 512.
  level.address = (((w[0xA8 + l] >> 16) & 0xF) << 24) | (w[0xA0 + l] & 0x00FFFFF0u);
  // A pitch of 0 becomes 1 so that rows never have zero length.
  level.buffer_width = std::max<uint32_t>(w[0xA8 + l] & 0x7FF, 1);
  // Sizes are stored as exponents of up to 15, so a side can reach 32768 here; the whole-level
  // decoders refuse anything above 4096.
  level.width = 1u << (w[0xB8 + l] & 0xF);
  level.height = 1u << ((w[0xB8 + l] >> 8) & 0xF);
  // Sized for the widest format, four bytes per texel, with room for swizzled rows rounded up to
  // 16 bytes and heights rounded up to 8 rows. A pitch of 256 and a height of 256 give (1024 +
  // 128) * 264 = 304128 bytes.
  level.texel_bytes = (uint64_t{level.buffer_width} * 4 + 128) * (uint64_t{level.height} + 8);
  level.texels = rt.memory.host_pointer_read(level.address, level.texel_bytes);
  // Keeps pointer and length in step: with no host range there are no directly readable bytes, and
  // reads fall back to guest memory.
  if (level.texels == nullptr) level.texel_bytes = 0;
  level.clut_address = (((w[0xB1] >> 16) & 0xF) << 24) | (w[0xB0] & 0x00FFFFF0u);
  // 1024 bytes hold the largest table of either kind, 256 entries of 4 bytes or 512 entries of 2.
  level.clut = rt.memory.host_pointer_read(level.clut_address, 1024);
  const uint32_t clut_mode = w[0xC5];
  level.clut_format = clut_mode & 3;
  level.clut_shift = (clut_mode >> 2) & 0x1F;
  level.clut_mask = (clut_mode >> 8) & 0xFF;
  level.clut_offset = ((clut_mode >> 16) & 0x1F) * 16;
  level.clut_max_index = level.clut_format == 3 ? 255 : 511;
  level.clut_entry_size = level.clut_format == 3 ? 4 : 2;
  level.format = static_cast<int32_t>(w[0xC3] & 0xF);
  level.swizzled = w[0xC2] & 1;
  level.clamp_u = w[0xC7] & 1;
  level.clamp_v = (w[0xC7] >> 8) & 1;
  level.bilinear = (w[0xC6] >> 8) & 1;
  return level;
}

namespace {

// The colour of CLUT key `key` (a raw index already shifted): mask, offset,
// the wrap at the table's last entry, and the entry's colour.
uint32_t clut_entry_color(Runtime& rt, const GeTextureLevel& level, uint32_t key) {
  // The offset is merged with OR, not added: key 0x13 with offset 0x10 stays 0x13. The last index
  // is 255 or 511, all ones in binary, so AND performs the wrap, and the entry always ends within
  // the 1024 bytes resolved for the CLUT.
  const uint32_t entry = ((key & level.clut_mask) | level.clut_offset) & level.clut_max_index;
  const uint32_t byte_offset = entry * level.clut_entry_size;
  uint32_t raw = 0;
  if (level.clut != nullptr) {
    std::memcpy(&raw, level.clut + byte_offset, level.clut_entry_size);
  } else {
    const uint64_t address = uint64_t{level.clut_address} + byte_offset;
    if (address + level.clut_entry_size > 0x1'0000'0000ull ||
        !rt.memory.is_mapped(static_cast<uint32_t>(address), level.clut_entry_size)) {
      return kWhite;
    }
    raw = level.clut_entry_size == 4 ? rt.memory.read32(static_cast<uint32_t>(address))
                                     : rt.memory.read16(static_cast<uint32_t>(address));
  }
  // 32-bit entries already have the output layout. The other CLUT formats, 0 to 2, use the same
  // numbers as the 16-bit texel formats, so one expansion serves both.
  if (level.clut_format == 3) return raw;
  return expand_color16(raw & 0xFFFF, static_cast<int32_t>(level.clut_format));
}

}  // namespace

uint32_t read_clut_color(Runtime& rt, const GeTextureLevel& level, uint32_t index) {
  // The shift is applied only here, so table builders can pass shifted keys straight to
  // clut_entry_color. With a shift of 8, index 0xABCD looks up key 0xAB.
  return clut_entry_color(rt, level, index >> level.clut_shift);
}

namespace {

// Reads the block holding texel (x, y) of a DXT level; false when unmapped.
bool read_dxt_block(Runtime& rt, const GeTextureLevel& level, uint32_t x, uint32_t y, uint8_t block[16]) {
  const uint32_t block_size = level.format == 8 ? 8 : 16;
  // A block covers 4 x 4 texels, and the pitch is rounded up to whole blocks. With a pitch of 16,
  // texel (9, 5) is in block 1 * 4 + 2 = 6, at byte 48 for format 8 and byte 96 for formats 9 and
  // 10.
  const uint64_t blocks_per_row = std::max<uint64_t>(1, (uint64_t{level.buffer_width} + 3) / 4);
  const uint64_t offset = ((y / 4) * blocks_per_row + x / 4) * block_size;
  if (level.texels != nullptr && offset + block_size <= level.texel_bytes) {
    std::memcpy(block, level.texels + offset, block_size);
    return true;
  }
  // Reading by word lets a block be gathered from guest memory. A failure part way leaves the
  // earlier words in the buffer, so the caller must ignore it on false.
  for (uint32_t i = 0; i < block_size; i += 4) {
    uint32_t word;
    if (!read_texel_bytes(rt, level, offset + i, 4, &word)) return false;
    std::memcpy(block + i, &word, 4);
  }
  return true;
}

// Texel (tx, ty) of a block of format 8, 9 or 10.
uint32_t dxt_block_texel(const uint8_t* block, int32_t format, uint32_t tx, uint32_t ty) {
  // Bytes 0..3 hold the colour indices, one byte per row with the leftmost texel in the lowest two
  // bits; the endpoints follow in bytes 4..7 and any alpha data in bytes 8..15.
  const uint32_t index = (block[ty] >> (2 * tx)) & 3;
  const uint16_t c0 = static_cast<uint16_t>(block[4] | (block[5] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[6] | (block[7] << 8));
  uint32_t alpha = 255;
  if (format == 9) {
    const uint32_t row = block[8 + 2 * ty] | (block[9 + 2 * ty] << 8);
    // Four bits of alpha per texel, stretched to 0..255 by 17.
    alpha = ((row >> (4 * tx)) & 0xF) * 17;
  } else if (format == 10) {
    const uint32_t a0 = block[14], a1 = block[15];
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t{block[8 + i]} << (8 * i);
    // The six bytes form one 48-bit string of 3-bit codes in row order. Texel (1, 2) is number 9
    // and so takes bits 27..29.
    const uint32_t code = (bits >> (3 * (4 * ty + tx))) & 7;
    if (code == 0) {
      alpha = a0;
    } else if (code == 1) {
      alpha = a1;
    } else if (a1 < a0) {
      alpha = ((8 - code) * a0 + (code - 1) * a1) / 7;
    } else if (code == 6) {
      alpha = 0;
    } else if (code == 7) {
      alpha = 255;
    } else {
      alpha = ((6 - code) * a0 + (code - 1) * a1) / 5;
    }
  }
  // Only format 8 may use the three-colour mode; the others keep four colours whatever the order
  // of their endpoints.
  return dxt_color(c0, c1, index, alpha, format == 8);
}


}  // namespace

uint32_t decode_dxt_texel(Runtime& rt, const GeTextureLevel& level, uint32_t x, uint32_t y) {
  uint8_t block[16];
  // The block has no usable contents after a failed read, so it must not be decoded.
  if (!read_dxt_block(rt, level, x, y, block)) return kWhite;
  return dxt_block_texel(block, level.format, x % 4, y % 4);
}

uint32_t fetch_texel(Runtime& rt, const GeTextureLevel& level, uint32_t x, uint32_t y) {
  const int32_t format = level.format;
  // Block formats leave before texel_offset, whose row size and column are 0 for them.
  if (format >= 8 && format <= 10) return decode_dxt_texel(rt, level, x, y);
  if (format < 0 || format > 7) return kWhite;
  const uint64_t offset = texel_offset(level, x, y);
  uint32_t raw = 0;
  switch (format) {
    case 0: case 1: case 2:
      if (!read_texel_bytes(rt, level, offset, 2, &raw)) return kWhite;
      return expand_color16(raw, format);
    case 3:
      if (!read_texel_bytes(rt, level, offset, 4, &raw)) return kWhite;
      return raw;
    case 4:
      if (!read_texel_bytes(rt, level, offset, 1, &raw)) return kWhite;
      // The even texel is in the low half of the byte, the odd one in the high half.
      raw = (x & 1) ? (raw >> 4) : (raw & 0xF);
      break;
    case 5:
      if (!read_texel_bytes(rt, level, offset, 1, &raw)) return kWhite;
      break;
    case 6:
      if (!read_texel_bytes(rt, level, offset, 2, &raw)) return kWhite;
      break;
    default:
      if (!read_texel_bytes(rt, level, offset, 4, &raw)) return kWhite;
      break;
  }
  // Only formats 4 to 7 get here, with raw holding a CLUT index and not a colour.
  return read_clut_color(rt, level, raw);
}

bool GeTextureLevel::decode_indices(uint8_t* out, uint64_t out_bytes) const {
  if ((format != 4 && format != 5) || texels == nullptr) return false;
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return false;
  if (out_bytes != uint64_t{width} * height * 4) return false;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t offset = texel_offset(*this, x, y);
      uint32_t index = 0;
      // No Runtime is at hand to read guest memory, so a texel beyond the host range gets index 0.
      if (offset < texel_bytes) {
        index = texels[offset];
        if (format == 4) index = (x & 1) ? (index >> 4) : (index & 0xF);
      }
      uint8_t* px = out + (uint64_t{y} * width + x) * 4;
      px[0] = static_cast<uint8_t>(index);
      px[1] = 0;
      px[2] = 0;
      px[3] = 255;
    }
  }
  return true;
}

}  // namespace tervalo

namespace tervalo {
namespace {

// What a whole-level decode resolves once per level: the colour tables of
// the CLUT formats. `table16` is the 16-colour table of a 4-bit level with
// texels; `table256`, for 8-, 16- and 32-bit index levels with texels, holds
// the colour of every CLUT key (raw index >> shift) AND 0xFF, which is all
// the CLUT transformation looks at. Rows read directly only from levels with
// texels, so they always have their table.
struct LevelTables {
  // The arrays are left unset until decode_checked fills one of them, so a table may be read only
  // when its flag is true.
  bool with_table16 = false;
  bool with_table256 = false;
  uint32_t table16[16];
  uint32_t table256[256];
};

// Colour of a raw CLUT index through the key table.
inline uint32_t clut_from_table(const LevelTables& tables, const GeTextureLevel& level, uint32_t raw) {
  // Dropping the higher key bits loses nothing because clut_mask has only eight bits. Raw 0x1234
  // with a shift of 4 gives 0x123, which uses entry 0x23.
  return tables.table256[(raw >> level.clut_shift) & 0xFF];
}

// One row of an uncompressed level whose bytes all lie in the host range;
// `at(c)` is the host address of byte column c of the row.
template <typename At>
void decode_direct_row(const GeTextureLevel& level, const LevelTables& tables, At at, uint8_t* out) {
  const uint32_t width = level.width;
  // Copying through memcpy here and in the loaders below lets the byte pointers have any
  // alignment.
  auto put = [out](uint32_t x, uint32_t colour) { std::memcpy(out + uint64_t{x} * 4, &colour, 4); };
  auto load16 = [](const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return uint32_t{v}; };
  auto load32 = [](const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
  switch (level.format) {
    case 0: case 1: case 2:
      for (uint32_t x = 0; x < width; ++x) put(x, expand_color16(load16(at(uint64_t{x} * 2)), level.format));
      break;
    case 3:
      for (uint32_t x = 0; x < width; ++x) put(x, load32(at(uint64_t{x} * 4)));
      break;
    case 4:  // a level with texels always has its 16-colour table
      // Each byte yields two texels, so it is read once per pair. The check on x + 1 keeps a level
      // of width 1 from writing past its row.
      for (uint32_t x = 0; x < width; x += 2) {
        const uint32_t byte = *at(x / 2);
        put(x, tables.table16[byte & 0xF]);
        if (x + 1 < width) put(x + 1, tables.table16[byte >> 4]);
      }
      break;
    case 5:
      for (uint32_t x = 0; x < width; ++x) put(x, clut_from_table(tables, level, *at(x)));
      break;
    case 6:
      for (uint32_t x = 0; x < width; ++x) put(x, clut_from_table(tables, level, load16(at(uint64_t{x} * 2))));
      break;
    default:
      for (uint32_t x = 0; x < width; ++x) put(x, clut_from_table(tables, level, load32(at(uint64_t{x} * 4))));
      break;
  }
}

// One row of a level into RGBA8 bytes. Rows whose bytes lie in the level's
// host range are read straight from it; others go texel by texel through
// fetch_texel (and the 16-colour table of a 4-bit level).
void decode_row(Runtime& rt, const GeTextureLevel& level, const LevelTables& tables, uint32_t y,
                uint8_t* out_row) {
  const uint32_t width = level.width;
  const int32_t format = level.format;
  if (format >= 8 && format <= 10) {
    // Reads each block once for its four texels, where decode_dxt_texel would read it once per
    // texel. A failed block turns white without affecting its neighbours.
    for (uint32_t bx = 0; bx < width; bx += 4) {
      uint8_t block[16];
      const bool ok = read_dxt_block(rt, level, bx, y, block);
      for (uint32_t tx = 0; tx < 4 && bx + tx < width; ++tx) {
        const uint32_t colour = ok ? dxt_block_texel(block, format, tx, y % 4) : kWhite;
        std::memcpy(out_row + uint64_t{bx + tx} * 4, &colour, 4);
      }
    }
    return;
  }
  // Offsets grow with x in both layouts, so the last texel bounds the row.
  const uint64_t texel_size = format == 3 || format == 7 ? 4 : (format == 4 || format == 5 ? 1 : 2);
  // Checking the last texel once replaces a bounds check for each texel in decode_direct_row,
  // which does none of its own.
  const bool direct = level.texels != nullptr && format >= 0 && format <= 7 &&
                      texel_offset(level, width - 1, y) + texel_size <= level.texel_bytes;
  if (direct) {
    if (level.swizzled) {
      const uint64_t blocks_per_row = (row_bytes(level) + 15) / 16;
      // Points at this row inside the first block of its block row. Each further 16 byte columns
      // skip a whole 128-byte block, so column 20 is at base + 132. This must agree with
      // texel_offset, which the bounds check above relies on.
      const uint8_t* base = level.texels + ((y / 8) * blocks_per_row) * 128 + (y % 8) * 16;
      decode_direct_row(level, tables, [base](uint64_t c) { return base + (c / 16) * 128 + (c % 16); },
                        out_row);
    } else {
      const uint8_t* row = level.texels + uint64_t{y} * row_bytes(level);
      decode_direct_row(level, tables, [row](uint64_t c) { return row + c; }, out_row);
    }
    return;
  }
  // Reached by 4-bit rows that run past the host range. Each byte still comes from the host range
  // if it fits there, otherwise from guest memory, and both its texels turn white if it cannot be
  // read.
  if (tables.with_table16) {
    for (uint32_t x = 0; x < width; x += 2) {
      uint32_t byte = 0;
      const uint64_t offset = texel_offset(level, x, y);
      const bool ok = read_texel_bytes(rt, level, offset, 1, &byte);
      const uint32_t lo = ok ? tables.table16[byte & 0xF] : kWhite;
      const uint32_t hi = ok ? tables.table16[byte >> 4] : kWhite;
      std::memcpy(out_row + uint64_t{x} * 4, &lo, 4);
      if (x + 1 < width) std::memcpy(out_row + uint64_t{x + 1} * 4, &hi, 4);
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t colour = fetch_texel(rt, level, x, y);
    std::memcpy(out_row + uint64_t{x} * 4, &colour, 4);
  }
}

// Whole 64-bit words of a range, then the tail as bytes XOR its length << 56.
uint64_t hash_range(const uint8_t* p, uint64_t n, uint64_t h) {
  // Each word is mixed into the running h, so the result depends on the order of the words, and
  // passing h on chains several ranges into one hash.
  auto mix = [&h](uint64_t w) {
    h ^= (h >> 2) + (h << 6) + w + 0x9E3779B97F4A7C15ull;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 29;
  };
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    mix(w);
  }
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    // The tail has 1 to 7 bytes, leaving the top byte free for its length. Without it a tail of 3
    // bytes would hash like the same tail followed by a zero byte.
    mix(w ^ ((n - i) << 56));
  }
  return h;
}

uint64_t texture_byte_size(const GeTextureLevel& level) {
  const uint64_t h = level.height, bw = level.buffer_width;
  uint64_t size;
  switch (level.format) {
    case 3: case 7: size = h * bw * 4; break;
    case 4: size = h * ((bw + 1) / 2); break;
    case 5: size = h * bw; break;
    case 8: size = ((h + 3) / 4) * ((bw + 3) / 4) * 8; break;
    case 9: case 10: size = ((h + 3) / 4) * ((bw + 3) / 4) * 16; break;
    default: size = h * bw * 2; break;
  }
  if (level.swizzled && level.format >= 0 && level.format <= 7) {
    // Divides back to the row size, then rounds rows up to 16 bytes and the height to 8 rows, as
    // whole blocks are stored. Format 5 with a pitch of 20 and a height of 10 grows from 200 to 32
    // * 16 = 512 bytes.
    size = ((size / std::max<uint64_t>(h, 1) + 15) / 16 * 16) * ((h + 7) / 8 * 8);
  }
  return size;
}

}  // namespace

uint32_t texture_decode_participants(bool with_table, uint64_t texels, uint32_t height,
                                    uint32_t pool_threads) {
  const uint64_t threshold = with_table ? 0x8000 : 0x4000;
  if (pool_threads <= 1 || height <= 1 || texels < threshold) return 1;
  const uint64_t per_participant = with_table ? 8192 : 4096;
  // Rounded up, then limited by the pool. A 256 x 256 level without a table wants 65536 / 4096 =
  // 16 participants and gets 8 from a pool of 8. The last limit by height gives no more
  // participants than rows, and cannot undo the minimum of 2 because a height of 1 has already
  // returned.
  const uint64_t wanted = (texels + per_participant - 1) / per_participant;
  const uint64_t participants = std::max<uint64_t>(2, std::min<uint64_t>(pool_threads, wanted));
  return static_cast<uint32_t>(std::min<uint64_t>(participants, height));
}

bool parallel_texture_decode_enabled() {
  static const bool enabled = [] {
    const std::optional<std::string> value = env_value("TERVALO_GE_PARALLEL_TEXTURE_DECODE");
    return !value || (!value->empty() && *value != "0");
  }();
  return enabled;
}

namespace {

// Holds borrowed pointers to objects on the caller's stack, so the job must not outlive the decode
// call that made it.
struct RowDecodeJob {
  Runtime* rt;
  const GeTextureLevel* level;
  const LevelTables* tables;
  uint8_t* out;

  // Both `first` and `last` are included. Rows write separate stretches of `out` and only read the
  // level and tables, so participants need no lock between them.
  static void run(void* context, uint32_t, int32_t first, int32_t last) {
    const auto* job = static_cast<const RowDecodeJob*>(context);
    const uint64_t row_bytes_out = uint64_t{job->level->width} * 4;
    for (int32_t y = first; y <= last; ++y) {
      decode_row(*job->rt, *job->level, *job->tables, static_cast<uint32_t>(y),
                 job->out + static_cast<uint64_t>(y) * row_bytes_out);
    }
  }
};

bool decode_checked(Runtime& rt, const GeTextureLevel& level, uint8_t* out, uint64_t out_bytes,
                    RasterThreadPool* pool) {
  // Every refusal comes before the first write, which is what keeps the output untouched on false.
  if (level.format < 0 || level.format > 10) return false;
  if (level.width == 0 || level.height == 0 || level.width > 4096 || level.height > 4096) return false;
  if (out_bytes != uint64_t{level.width} * level.height * 4) return false;
  LevelTables tables;
  const bool with_table = level.format == 4 && level.texels != nullptr;
  // Tables are complete before any row starts and are not changed afterwards, so threads can share
  // them. The 4-bit table is indexed by raw value and needs the shift; the 256-entry table is
  // indexed by shifted key, so using read_clut_color there would shift twice.
  if (with_table) {
    tables.with_table16 = true;
    for (uint32_t i = 0; i < 16; ++i) tables.table16[i] = read_clut_color(rt, level, i);
  } else if (level.format >= 5 && level.format <= 7 && level.texels != nullptr) {
    tables.with_table256 = true;
    for (uint32_t key = 0; key < 256; ++key) tables.table256[key] = clut_entry_color(rt, level, key);
  }
  RowDecodeJob job{&rt, &level, &tables, out};
  const uint32_t participants =
      pool == nullptr ? 1
                      : texture_decode_participants(with_table, uint64_t{level.width} * level.height,
                                                    level.height, pool->thread_count());
  // The last row itself, not one past it, to match the inclusive range in RowDecodeJob::run.
  const int32_t last_row = static_cast<int32_t>(level.height) - 1;
  if (participants > 1) {
    pool->run(&RowDecodeJob::run, &job, 0, last_row, participants);
  } else {
    RowDecodeJob::run(&job, 0, 0, last_row);
  }
  return true;
}

}  // namespace

bool decode_texture_rgba(Runtime& rt, const GeTextureLevel& level, uint8_t* out, uint64_t out_bytes,
                         bool allow_pool) {
  // The shared pool is not touched at all when the caller or the switch rules it out.
  RasterThreadPool* pool =
      allow_pool && parallel_texture_decode_enabled() ? &RasterThreadPool::instance() : nullptr;
  return decode_checked(rt, level, out, out_bytes, pool);
}

bool decode_texture_rgba_on(RasterThreadPool& pool, Runtime& rt, const GeTextureLevel& level,
                            uint8_t* out, uint64_t out_bytes) {
  return decode_checked(rt, level, out, out_bytes, &pool);
}

uint64_t texture_content_hash(Runtime& rt, const GeTextureLevel& level) {
  if (level.address == 0 || level.width == 0 || level.height == 0 || level.format < 0 ||
      level.format > 10) {
    return 0;
  }
  const uint64_t size = texture_byte_size(level);
  // Refuses a texture that would run past the end of the 32-bit address space.
  if (size == 0 || size > 0x1'0000'0000ull - level.address) return 0;
  const uint8_t* bytes = rt.memory.host_pointer_read(level.address, size);
  if (bytes == nullptr) return 0;
  uint64_t h = 0x9E3779B97F4A7C15ull;
  if (size <= 4096) {
    h = hash_range(bytes, size, h);
  } else {
    for (uint64_t i = 0; i < 16; ++i) {
      // Spreads 16 windows evenly from the first byte to the last, each starting 32 bytes before
      // its point; the 495 test stops the first from starting below 0. For 8192 bytes, window 1
      // covers 514..577 and window 15 is cut to the last 33 bytes. A change that falls between
      // windows does not alter the hash.
      const uint64_t start = i * (size - 1) < 495 ? 0 : i * (size - 1) / 15 - 32;
      const uint64_t end = std::min(start + 64, size);
      h = hash_range(bytes + start, end - start, h);
    }
  }
  // Mixes in the dimensions, so equal bytes of another shape normally hash differently. CLUT
  // contents are not part of the hash.
  const uint64_t result = (((uint64_t{level.width} << 32) + size + level.height) ^ h) * 0x100000001B3ull;
  // 0 is reserved for no texture, so a hash that happens to be 0 becomes 1.
  return result == 0 ? 1 : result;
}

std::shared_ptr<const kestrin::overrides::Texture> resolve_texture_override(const GeTextureLevel& level,
                                                                            Runtime& rt) {
  // Checked before allocating, which limits the buffer to 4096 * 4096 * 4 bytes, or 64 MiB.
  if (level.width == 0 || level.height == 0 || level.width > 4096 || level.height > 4096) return nullptr;
  std::vector<uint8_t> pixels(uint64_t{level.width} * level.height * 4);
  if (!decode_texture_rgba(rt, level, pixels.data(), pixels.size())) return nullptr;
  kestrin::overrides::GuestTextureInfo info;
  info.address = level.address;
  info.format = level.format;
  info.buffer_width = level.buffer_width;
  info.level = level.level;
  info.clut_address = level.clut_address;
  info.swizzled = level.swizzled != 0;
  // The undecoded indices are an optional extra: if their range is not available, the lookup still
  // goes ahead with the decoded pixels. The length is set only along with a non-null pointer.
  if (level.format == 4 || level.format == 5) {
    const uint64_t bytes = (level.format == 4 ? (uint64_t{level.buffer_width} + 1) / 2 : level.buffer_width) *
                           level.height;
    if (bytes <= 0x1'0000'0000ull - level.address) {
      info.raw_texels = rt.memory.host_pointer_read(level.address, bytes);
      if (info.raw_texels != nullptr) info.raw_texel_bytes = bytes;
    }
  }
  return kestrin::overrides::find_texture_override(level.width, level.height, pixels, &info);
}

}  // namespace tervalo

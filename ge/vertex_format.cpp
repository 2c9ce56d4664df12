/*
 * Turns a GE vertex type word into component offsets and sizes, and serves the index numbers of a
 * draw. The byte-size functions are the one source of widths: the alignment helpers divide them
 * down to element size, and decode_vertex_type places the components with both.
 * cached_vertex_format puts a one-entry cache in front of that decode. GeIndexStream::open
 * resolves the index array once, and index_at then reads through that host view or, without one,
 * through guest memory.
 */
#include "ge/vertex_format.h"

#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Rounds up by integer division, so `alignment` must not be 0; absent components therefore report
// 1. Offset 5 with alignment 4 gives 8 / 4 * 4 = 8.
uint32_t align_up(uint32_t offset, uint32_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// Alignment of an encoding: its element size (1 for absent components).
uint32_t texcoord_alignment(uint32_t format) { return format == 0 ? 1 : texcoord_bytes(format) / 2; }
uint32_t color_alignment(uint32_t format) { return format > 3 ? color_bytes(format) : 1; }
uint32_t vec3_alignment(uint32_t format) { return format == 0 ? 1 : vec3_bytes(format) / 3; }
uint32_t weight_alignment(uint32_t format) { return format == 0 ? 1 : weight_bytes(format); }

struct FormatCache {
  uint32_t vtype = 0;
  GeVertexFormat format;
  // Keeps the initial vtype of 0 from matching a first word of 0, which would return an undecoded
  // format as a success.
  bool valid = false;
  uint64_t decodes = 0;
};
thread_local FormatCache format_cache;

}  // namespace

uint32_t texcoord_bytes(uint32_t format) {
  static constexpr uint32_t kBytes[4] = {0, 2, 4, 8};
  return kBytes[format & 3];
}

uint32_t color_bytes(uint32_t format) {
  static constexpr uint32_t kBytes[8] = {0, 0, 0, 0, 2, 2, 2, 4};
  return kBytes[format & 7];
}

uint32_t vec3_bytes(uint32_t format) {
  static constexpr uint32_t kBytes[4] = {0, 3, 6, 12};
  return kBytes[format & 3];
}

uint32_t weight_bytes(uint32_t format) {
  static constexpr uint32_t kBytes[4] = {0, 1, 2, 4};
  return kBytes[format & 3];
}

bool decode_vertex_type(uint32_t vtype, GeVertexFormat* out, std::string* error) {
  GeVertexFormat f;
  f.vtype = vtype & 0xFFFFFF;
  f.texcoord_format = f.vtype & 3;
  f.color_format = (f.vtype >> 2) & 7;
  f.normal_format = (f.vtype >> 5) & 3;
  f.position_format = (f.vtype >> 7) & 3;
  f.weight_format = (f.vtype >> 9) & 3;
  f.index_format = (f.vtype >> 11) & 3;
  f.weight_count = ((f.vtype >> 14) & 7) + 1;
  f.morph_count = ((f.vtype >> 18) & 7) + 1;
  f.through = static_cast<uint8_t>((f.vtype >> 23) & 1);
  if (f.position_format == 0) {
    *error = "GE vertex type has no valid position format";
    return false;
  }

  // `o` is the first free byte after the components placed so far. For 0x0115 the texture
  // coordinates take bytes 0 to 1, the colour 2 to 3 and the position 4 to 9, which makes 10
  // bytes.
  uint32_t o = f.weight_format != 0 ? f.weight_count * weight_bytes(f.weight_format) : 0;
  f.weight_offset = 0;
  f.texcoord_offset = align_up(o, texcoord_alignment(f.texcoord_format));
  o = f.texcoord_offset + texcoord_bytes(f.texcoord_format);
  f.color_offset = align_up(o, color_alignment(f.color_format));
  o = f.color_offset + color_bytes(f.color_format);
  f.normal_offset = align_up(o, vec3_alignment(f.normal_format));
  o = f.normal_offset + vec3_bytes(f.normal_format);
  f.position_offset = align_up(o, vec3_alignment(f.position_format));
  o = f.position_offset + vec3_bytes(f.position_format);
  const uint32_t largest =
      std::max({texcoord_alignment(f.texcoord_format), color_alignment(f.color_format),
                vec3_alignment(f.normal_format), vec3_alignment(f.position_format),
                weight_alignment(f.weight_format)});
  // The padding keeps components aligned in the next morph target too: an 8888 colour with an
  // 8-bit position ends at 7 and becomes 8.
  f.vertex_size = align_up(o, largest);
  f.stride = f.vertex_size * f.morph_count;
  *out = f;
  return true;
}

bool cached_vertex_format(uint32_t vtype, GeVertexFormat* out, std::string* error) {
  FormatCache& cache = format_cache;
  // The key is the whole word, so a word differing only in its top byte decodes again.
  if (cache.valid && cache.vtype == vtype) {
    *out = cache.format;
    return true;
  }
  ++cache.decodes;
  GeVertexFormat decoded;
  if (!decode_vertex_type(vtype, &decoded, error)) return false;
  cache.vtype = vtype;
  cache.format = decoded;
  cache.valid = true;
  *out = decoded;
  return true;
}

uint64_t vertex_format_decodes_on_this_thread() { return format_cache.decodes; }

GeIndexStream GeIndexStream::open(const Runtime& runtime, uint32_t address, uint32_t format,
                                  uint32_t count) {
  GeIndexStream stream;
  stream.runtime = &runtime;
  stream.base = address;
  stream.format = format;
  const uint32_t size = format == 1 ? 1 : format == 2 ? 2 : format == 3 ? 4 : 0;
  if (size != 0) {
    // The 64-bit product cannot wrap; 0x40000000 indices of 4 bytes would give 0 in 32 bits.
    stream.host = runtime.memory.host_pointer_read(address, uint64_t{count} * size);
  }
  return stream;
}

// With a host view, `k` must be below the count given to open; it is not checked here.
uint32_t GeIndexStream::index_at(uint32_t k) const {
  switch (format) {
    case 1:
      return host ? host[k] : runtime->memory.read8(base + k);
    case 2:
      if (host) {
        uint16_t value;
        std::memcpy(&value, host + uint64_t{k} * 2, 2);
        return value;
      }
      return runtime->memory.read16(base + k * 2);
    case 3:
      if (host) {
        uint32_t value;
        std::memcpy(&value, host + uint64_t{k} * 4, 4);
        return value;
      }
      return runtime->memory.read32(base + k * 4);
    default:
      return k;
  }
}

}  // namespace tervalo

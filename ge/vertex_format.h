#pragma once

// The GE's vertex type word (command 0x12): what one vertex carries, in which
// encoding, and where each component lies; and the index stream of a draw.
//
// Thread rule: decode_vertex_type is pure; cached_vertex_format keeps one
// cache per thread; a GeIndexStream belongs to the thread that opened it.

#include <cstdint>
#include <string>

namespace tervalo {

class Runtime;

struct GeVertexFormat {
  uint32_t vtype = 0;            // the 24-bit vertex type word
  uint32_t texcoord_format = 0;  // 0 none, 1 8-bit, 2 16-bit, 3 float
  uint32_t color_format = 0;     // 0..3 none, 4 565, 5 5551, 6 4444, 7 8888
  uint32_t normal_format = 0;    // 0 none, 1 8-bit, 2 16-bit, 3 float
  uint32_t position_format = 0;  // 1 8-bit, 2 16-bit, 3 float
  uint32_t weight_format = 0;    // 0 none (no skinning), 1 8-bit, 2 16-bit, 3 float
  uint32_t index_format = 0;     // 0 not indexed, 1 8-bit, 2 16-bit, 3 32-bit
  uint32_t weight_count = 1;     // 1..8
  uint32_t morph_count = 1;      // 1..8
  // Byte offsets inside one morph target; absent components sit at the
  // running offset.
  uint32_t weight_offset = 0;
  uint32_t texcoord_offset = 0;
  uint32_t color_offset = 0;
  uint32_t normal_offset = 0;
  uint32_t position_offset = 0;
  uint32_t vertex_size = 0;  // bytes of one morph target
  uint32_t stride = 0;       // vertex_size × morph_count
  uint8_t through = 0;       // bit 23: positions are screen coordinates

  bool has_weights() const { return weight_format != 0; }
  bool has_color() const { return color_format > 3; }
};

// Bytes of one encoded value: a texture coordinate pair, a colour, a vector
// (normal or position) or one weight, by format code.
uint32_t texcoord_bytes(uint32_t format);
uint32_t color_bytes(uint32_t format);
uint32_t vec3_bytes(uint32_t format);
uint32_t weight_bytes(uint32_t format);

// Splits the word (low 24 bits) and lays out one vertex. False, with
// "GE vertex type has no valid position format", when the position format
// is 0; `out` is then untouched.
bool decode_vertex_type(uint32_t vtype, GeVertexFormat* out, std::string* error);

// decode_vertex_type behind a per-thread cache of the last word decoded
// successfully; a failing word leaves the cache as it was.
bool cached_vertex_format(uint32_t vtype, GeVertexFormat* out, std::string* error);

// How many decodes cached_vertex_format performed on this thread (its cache
// misses), for tests and traces.
uint64_t vertex_format_decodes_on_this_thread();

// The index stream of one draw: index k is an unsigned 8-, 16- or 32-bit
// value at base + k × size.
struct GeIndexStream {
  const Runtime* runtime = nullptr;
  const uint8_t* host = nullptr;  // the whole stream when it is mapped, else null
  uint32_t base = 0;
  uint32_t format = 0;

  // Reads through one host view when the `count` indices are mapped, else
  // each index through GuestMemory (whose errors then apply).
  static GeIndexStream open(const Runtime& runtime, uint32_t address, uint32_t format,
                            uint32_t count);
  // The vertex number at position k; k itself without indices.
  uint32_t index_at(uint32_t k) const;
};

}  // namespace tervalo

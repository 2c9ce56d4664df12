/*
 * Decides whether a set of vertices may be visible. The vertex type register gives the format, the
 * stream addresses are advanced from it, and then each vertex is fetched, transformed and tested.
 * The loop only gathers flags; the verdict is taken after the last vertex, from one test for
 * through mode and another for clip coordinates.
 */
#include "ge/bounding_box.h"

#include <array>

#include "ge/draw_command.h"
#include "ge/raster_vertex.h"
#include "ge/vertex_decode.h"
#include "ge/vertex_format.h"
#include "runtime/runtime.h"

namespace tervalo {

bool test_bounding_box(Runtime& runtime, const GeRegisters& registers, const GeMatrixState& matrices,
                       uint32_t vertex_address, uint32_t index_address, uint32_t count,
                       GeBoundingBoxResult& result, std::string& error) {
  result = GeBoundingBoxResult{0, vertex_address, index_address};
  if (count == 0) return true;

  GeVertexFormat format;
  if (!cached_vertex_format(registers[0x12] & 0xFFFFFF, &format, &error)) return false;
  const uint32_t isize = index_size(format.index_format);
  if (isize == 0) {
    result.next_vertex_address = vertex_address + count * format.stride;
  } else {
    result.next_index_address = index_address + count * isize;
    // The byte count is widened before multiplying, since 0x80000000 two-byte indices would give 0
    // in 32 bits.
    if (!runtime.memory.is_mapped(index_address, uint64_t{count} * isize)) {
      error = "GE BBOX index stream lies outside guest memory";
      return false;
    }
  }

  const bool through = format.through != 0;
  // The drawing region of through mode, inclusive.
  const uint32_t x1 = registers[0x15] & 0x3FF, y1 = (registers[0x15] >> 10) & 0x3FF;
  const bool full_region = (registers[0x16] & 0xFFFFFF) == 0;
  // Packed as x in bits 0-9 and y in bits 10-19: 0x043DDF gives x2 479 and y2 271.
  const uint32_t x2 = full_region ? 1023 : registers[0x16] & 0x3FF;
  const uint32_t y2 = full_region ? 1023 : (registers[0x16] >> 10) & 0x3FF;
  const int planes = (registers[0x1C] & 1) ? 6 : 4;
  std::array<bool, 6> outside{true, true, true, true, true, true};
  bool in_region = false;

  const GeIndexStream indices = GeIndexStream::open(runtime, index_address, format.index_format, count);
  const GeTransformSetup setup = make_transform_setup(format, registers, matrices);
  for (uint32_t k = 0; k < count; ++k) {
    RasterVertex v;
    if (!transform_vertex(runtime, vertex_address + format.stride * indices.index_at(k), format, registers,
                          matrices, setup, &v, &error)) {
      return false;
    }
    if (through) {
      // A hit does not end the loop, so a later vertex that cannot be decoded still makes the call
      // fail.
      if (v.x >= x1 && v.x <= x2 && v.y >= y1 && v.y <= y2) in_region = true;
      continue;
    }
    const float w = v.clip_w;
    const float side[6] = {w + v.x, w - v.x, w + v.y, w - v.y, w + v.z, w - v.z};
    for (int p = 0; p < planes; ++p) {
      // One vertex on the inner side clears the plane for the whole set. With w 1, vertices at x
      // -3 and x 3 clear both x planes between them, although neither is inside.
      if (side[p] >= 0.0f) outside[p] = false;
    }
  }

  if (through) {
    result.inside = in_region ? 1 : 0;
  } else {
    result.inside = 1;
    for (int p = 0; p < planes; ++p) {
      if (outside[p]) result.inside = 0;
    }
  }
  return true;
}

}  // namespace tervalo

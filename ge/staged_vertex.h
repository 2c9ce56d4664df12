#pragma once

// The decoders of the vertex record handed to the GPU backends (GeStagedVertex,
// gpu/ge_records.h) for the hardware-transform road: one vertex (`stage_vertex`, with its 0x0115 fast
// path) and a whole draw (`decode_staged_vertices`), serially or spread over
// the raster thread pool.
//
// Thread rule: the decoders are reentrant. A staged decode runs on the thread
// that runs GE lists; its pool participants share read-only inputs, write
// disjoint output slots and their own error slots, and share one atomic
// failure flag.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ge/ge_math.h"
#include "ge/ge_state.h"
#include "ge/lighting.h"
#include "ge/vertex_format.h"
#include "gpu/ge_records.h"

namespace tervalo {

class RasterThreadPool;
class Runtime;

// "GE hardware-transform vertex lies outside guest memory at 0x........".
std::string staged_vertex_outside_memory_message(uint32_t address);

// Decodes the vertex at `vertex_address` into `out`. `cpu_world` asks for
// world space and lighting on the CPU (with `lights` when given, else a set
// built from the registers); `texture_mapping_mode` is register 0xC0 & 3;
// `per_pixel` (with `cpu_world` only) asks for view-space positions and
// normals instead of CPU lighting. False with the message above when the
// vertex's `stride` bytes are not all mapped.
bool stage_vertex(const Runtime& runtime, uint32_t vertex_address, const GeVertexFormat& format,
                  const GeMatrixState& matrices, const GeRegisters& registers, bool cpu_world,
                  const GeLightSet* lights, uint32_t texture_mapping_mode, GeStagedVertex* out,
                  std::string* error, bool per_pixel);

// The same for vertex type 0x0115 (texture mapping mode 0, no per-pixel
// lighting), reading `host_bytes` when given (the vertex's 10 bytes) and
// lighting with `constant_normal` when given. Equals stage_vertex's result.
bool stage_vertex_0115(const Runtime& runtime, uint32_t vertex_address,
                       const GeVertexFormat& format, const GeMatrixState& matrices,
                       const GeRegisters& registers, bool cpu_world, const GeLightSet* lights,
                       GeStagedVertex* out, std::string* error, const uint8_t* host_bytes,
                       const Vec3* constant_normal);

// One draw's staged decode. The draw command fills the inputs and sizes
// `output` (every slot at the defaults); the decoders fill the slots.
struct GeStagedDecode {
  static constexpr uint32_t kErrorSlots = 32;

  // Vertex numbers: base_vertex + k when contiguous, else unique_vertices[k].
  bool contiguous = true;
  uint32_t base_vertex = 0;
  const std::vector<uint32_t>* unique_vertices = nullptr;
  // The whole vertex range of a contiguous 0x0115 draw eligible for the fast
  // path, else null.
  const uint8_t* host_bytes = nullptr;
  const Runtime* runtime = nullptr;
  uint32_t vertex_address = 0;
  const GeVertexFormat* format = nullptr;
  const GeMatrixState* matrices = nullptr;
  const GeRegisters* registers = nullptr;
  bool cpu_world = false;
  const GeLightSet* lights = nullptr;
  const Vec3* constant_normal = nullptr;
  uint32_t texture_mapping_mode = 0;
  bool per_pixel = false;
  std::vector<GeStagedVertex>* output = nullptr;

  // Shared by the participants of a pooled decode.
  std::atomic<bool> failed{false};
  std::array<std::string, kErrorSlots> errors;
};

// Decodes position k into output slot k.
bool stage_vertex_at(GeStagedDecode& draw, uint32_t k, std::string* error);
// Positions first..last in order, stopping at the shared failure flag; a
// failure sets the flag and leaves its text in the participant's slot.
void stage_vertex_range(GeStagedDecode& draw, uint32_t participant, int32_t first,
                        int32_t last);

// The three process switches of the pooled decode.
struct ParallelVertexDecodeSettings {
  bool enabled = false;        // TERVALO_GE_PARALLEL_VERTEX_DECODE
  uint32_t threshold = 256;    // TERVALO_GE_PARALLEL_VERTEX_THRESHOLD, 0..1048576
  uint32_t max_workers = 6;    // TERVALO_GE_PARALLEL_VERTEX_MAX_WORKERS, 1..32
};
ParallelVertexDecodeSettings parallel_vertex_decode_settings_from(
    std::optional<std::string_view> decode, std::optional<std::string_view> threshold,
    std::optional<std::string_view> max_workers);
// The same for this process's environment, read once.
const ParallelVertexDecodeSettings& parallel_vertex_decode_settings();

// The fewest vertices of a pooled decode: the threshold, or for a heavy draw
// (CPU world space or skinning) half of it and at least 64.
uint32_t staged_decode_threshold(const ParallelVertexDecodeSettings& settings, bool heavy);
// Participants of a pooled decode of `count` vertices on a pool of
// `pool_threads` threads; below 2 the decode runs on the calling thread.
uint32_t staged_decode_participants(const ParallelVertexDecodeSettings& settings,
                                    uint32_t pool_threads, uint32_t count, bool heavy);

// Decodes every position 0 .. output->size() - 1, on `pool` when the
// settings allow it, serially otherwise. False with the first failure's text
// (pooled: the first non-empty participant slot, or "parallel hardware
// vertex decode failed").
bool decode_staged_vertices(GeStagedDecode& draw, const ParallelVertexDecodeSettings& settings,
                            RasterThreadPool& pool, std::string* error);
// The same with the process's settings and pool.
bool decode_staged_vertices(GeStagedDecode& draw, std::string* error);

}  // namespace tervalo

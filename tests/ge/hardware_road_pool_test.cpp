// The hardware road's staged decode spread over the raster pool, into a
// recording backend: the vertices the backend receives equal those of a
// serial decode. Runs in the ThreadSanitizer executable, whose ctest entry
// turns the pooled decode on with a threshold of 1.

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "ge/hardware_road.h"
#include "ge/raster_thread_pool.h"
#include "ge/staged_vertex.h"
#include "ge/vertex_format.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"
#include "tests/gpu/recording_backend.h"

namespace tervalo {
namespace {

TEST(HardwareRoadPool, PooledDecodeGivesTheSerialVertices) {
  constexpr uint32_t kVertices = 0x08900000;
  constexpr uint32_t kIndices = 0x08980000;
  constexpr uint32_t kCount = 3000;
  Runtime runtime(0x2000000);
  GeRegisters registers{};
  registers[0x50] = 1;
  registers[0x12] = (3u << 7) | (2u << 11);  // float position, 16-bit indices
  GeMatrixState matrices;
  reset_ge_matrices(matrices);
  matrices.world[9] = std::bit_cast<uint32_t>(3.0f);
  for (uint32_t k = 0; k < kCount; ++k) {
    for (uint32_t c = 0; c < 3; ++c) {
      runtime.memory.write32(kVertices + 12 * k + 4 * c, std::bit_cast<uint32_t>(float(k * 3 + c) * 0.25f));
    }
    runtime.memory.write16(kIndices + 2 * k, static_cast<uint16_t>((k * 7) % kCount));
  }
  GeVertexFormat format;
  std::string error;
  ASSERT_TRUE(cached_vertex_format(registers[0x12], &format, &error)) << error;
  ASSERT_TRUE(parallel_vertex_decode_settings().enabled) << "run with TERVALO_GE_PARALLEL_VERTEX_DECODE=1";
  ASSERT_GE(staged_decode_participants(parallel_vertex_decode_settings(),
                                       RasterThreadPool::instance().thread_count(), kCount, false),
            2u);

  test_support::RecordingBackend backend;
  gpu_install_backend(&backend);
  const GeDrawState snapshot;
  const HardwareDraw draw{runtime, registers, matrices, format, snapshot, kVertices, kIndices,
                          kCount,  3,         1,        0,      false};
  GeDrawStats stats;
  ASSERT_TRUE(draw_hardware_transform(draw, stats, error)) << error;
  gpu_install_backend(nullptr);

  ASSERT_EQ(1u, backend.natives.size());
  const auto& native = backend.natives[0];
  ASSERT_EQ(kCount, native.vertices.size());
  for (uint32_t k = 0; k < kCount; ++k) {
    GeStagedVertex serial;
    ASSERT_TRUE(stage_vertex(runtime, kVertices + 12 * k, format, matrices, registers, false, nullptr, 0,
                             &serial, &error, false));
    ASSERT_EQ(serial.x, native.vertices[k].x) << k;
    ASSERT_EQ(serial.y, native.vertices[k].y) << k;
    ASSERT_EQ(serial.z, native.vertices[k].z) << k;
  }
}

}  // namespace
}  // namespace tervalo

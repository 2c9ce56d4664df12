#pragma once

// Draws through draw_primitive with a recording backend installed as the
// GPU facade's renderer: an 8888 target 512 wide at 0x04000000 with the
// whole screen as scissor, identity matrices and a fresh snapshot cache.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ge/draw_command.h"
#include "ge/draw_state.h"
#include "gpu/gpu_backend.h"
#include "runtime/runtime.h"
#include "tests/gpu/recording_backend.h"

namespace tervalo::test_support {

class GpuDrawFixture : public ::testing::Test {
 protected:
  explicit GpuDrawFixture(uint32_t vertex_type) : rt_(std::make_unique<Runtime>(0x2000000)) {
    gpu_install_backend(&backend_);
    reset_draw_state_cache();
    reset_ge_matrices(matrices_);
    registers_[0x9D] = 512;
    registers_[0xD2] = 3;
    registers_[0xD5] = (271u << 10) | 479u;
    registers_[0x12] = vertex_type;
  }
  ~GpuDrawFixture() override { gpu_install_backend(nullptr); }

  // One PRIM of `count` vertices of `type`, traced unless `trace` is false.
  bool draw_at(uint32_t vertex_address, uint32_t index_address, uint32_t type, uint32_t count,
               uint64_t render_state_generation = 0, uint64_t lighting_generation = 0,
               bool trace = true) {
    stats_ = GeDrawStats{};
    error_.clear();
    return draw_primitive(*rt_, registers_, matrices_, vertex_address, index_address,
                          (type << 16) | count, stats_, error_, 1, render_state_generation, 0,
                          lighting_generation, trace, 0);
  }

  RecordingBackend backend_;
  std::unique_ptr<Runtime> rt_;
  GeRegisters registers_{};
  GeMatrixState matrices_;
  GeDrawStats stats_;
  std::string error_;
};

}  // namespace tervalo::test_support

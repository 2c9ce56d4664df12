#pragma once

// A fixture for the Direct3D 12 core on the recording double: DirectX12 with
// DX12GEColor configured, the renderer's variables unset, the double
// installed, and after each test a shutdown that must leave no object alive.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "gpu/dx12/dx12_log.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"
#include "tests/gpu/dx12_recording_api.h"

namespace tervalo::test_support {

class Dx12CoreTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_variables();
    host_settings() = HostSettings{};
    host_settings().Rendering.Backend = RenderBackend::DirectX12;
    host_settings().Rendering.DX12GEColor = true;
    dx12_install_api(&api);
    dx12_reset_failure_counts();
  }
  void TearDown() override {
    dx12_shutdown();
    EXPECT_EQ(0, api.live) << "objects left alive";
    dx12_install_api(nullptr);
    host_settings() = HostSettings{};
    clear_variables();
  }
  static void clear_variables() {
    for (const char* name : {"TERVALO_DX12_GE_STRICT", "TERVALO_DX12_GE_READBACK",
                             "TERVALO_DX12_TEXTURE_UPLOAD_RING", "TERVALO_DX12_NATIVE_INDEXED_DRAW",
                             "TERVALO_DX12_BATCH_MERGE"}) {
      unsetenv(name);
    }
  }
  // dx12_initialize; its error text in `error`.
  bool start() { return dx12_initialize(&error); }
  // Starts and expects the native path.
  void start_native() {
    ASSERT_TRUE(start()) << error;
    ASSERT_TRUE(state().native_initialised) << error;
  }
  static Dx12GeState& state() { return dx12_state(); }

  RecordingDx12Api api;
  std::string error;
};

}  // namespace tervalo::test_support

/*
 * Runs backend start, fence waits and shutdown against a recording API that can fail a chosen
 * call. A start either publishes a native status or releases what it made and falls back to
 * software, leaving the reason in both the error string and the status message. Settings,
 * environment variables and the fake adapters must be in place before the start that reads them.
 * Calls are counted by name from the recorder's creation, so the failure tests depend on the exact
 * order of bring-up.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "gpu/dx12/dx12_choices.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;
using test_support::RecordingDx12Api;

// The status message is this prefix followed by the reason, while the error string holds the
// reason alone.
const std::string kFallback =
    "Native DirectX 12 GE failed; using stable software GE with DX12 presentation: ";

TEST_F(Dx12CoreTest, AnotherBackendStartsWithoutTouchingDirect3D) {
  host_settings().Rendering.Backend = RenderBackend::Software;
  EXPECT_TRUE(start());
  EXPECT_EQ("", error);
  EXPECT_EQ("Software GE backend active", state().status.message);
  EXPECT_EQ(0, state().status.configured_backend);
  EXPECT_EQ(2u, state().status.mode);
  EXPECT_FALSE(state().native_initialised);
  // An empty record shows that the backend choice is made before any factory or adapter is asked
  // for.
  EXPECT_TRUE(api.calls.empty());
}

TEST_F(Dx12CoreTest, WithoutDx12GEColorNoDeviceIsCreated) {
  host_settings().Rendering.DX12GEColor = false;
  EXPECT_TRUE(start());
  EXPECT_EQ("", error);
  EXPECT_EQ(
      "DirectX 12 presentation active; native DX12 GE path is available but DX12GEColor=false",
      state().status.message);
  // The configured backend stays 1, as the settings ask, while the active one is 0, what really
  // runs.
  EXPECT_EQ(1, state().status.configured_backend);
  EXPECT_EQ(0, state().status.active_backend);
  EXPECT_FALSE(state().native_initialised);
  EXPECT_TRUE(api.calls.empty());
}

// Strict mode changes only the return value. Error, status message and cleanup are the same
// whether or not the caller is told to stop.
TEST_F(Dx12CoreTest, OnlyASoftwareAdapterFallsBackUnlessStrict) {
  const std::string reason = "No Direct3D 12-capable hardware adapter was found for the GE renderer";
  struct Case {
    const char* strict;  // null: unset
    bool result;
  };
  // An empty string and "0" count as not strict, just like an unset variable.
  const Case cases[] = {{nullptr, true}, {"0", true}, {"", true}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strict != nullptr ? c.strict : "(unset)");
    if (c.strict != nullptr) {
      setenv("TERVALO_DX12_GE_STRICT", c.strict, 1);
    } else {
      unsetenv("TERVALO_DX12_GE_STRICT");
    }
    api.adapters = {{"Microsoft Basic Render Driver", true}};
    EXPECT_EQ(c.result, start());
    EXPECT_EQ(reason, error);
    EXPECT_EQ(kFallback + reason, state().status.message);
    EXPECT_EQ(1, state().status.configured_backend);
    EXPECT_EQ(0, state().status.active_backend);
    EXPECT_FALSE(state().native_initialised);
    // Whatever was created while looking for an adapter has been released again.
    EXPECT_EQ(0, api.live);
  }
}

TEST_F(Dx12CoreTest, TheFirstHardwareAdapterThatMakesADeviceIsChosen) {
  // The second field marks a software adapter, and the third, when false, makes device creation
  // fail. Both such entries are passed over, and the search ends at the first that works, so
  // "Second GPU" is not reached.
  api.adapters = {{"Soft", true}, {"Broken", false, false}, {"Good GPU"}, {"Second GPU"}};
  start_native();
  EXPECT_EQ("Good GPU", state().adapter_name);
  // With the fourth field false the adapter is still used, but its own name is not, and a fixed
  // name stands in.
  api.adapters = {{"x", false, true, false}};
  start_native();
  EXPECT_EQ("Direct3D 12 adapter", state().adapter_name);
}

// A failed query must not end the search as the end of the adapter list would; the next index is
// still tried.
TEST_F(Dx12CoreTest, AnAdapterQueryThatFailsIsSkipped) {
  api.adapters = {{"First"}, {"Second"}};
  api.fail("enum_adapter", 1, kDx12Fail);
  start_native();
  EXPECT_EQ("Second", state().adapter_name);
}

TEST_F(Dx12CoreTest, ANativeStartPublishesItsStatus) {
  start_native();
  const GeBackendStatus& status = state().status;
  EXPECT_EQ("", error);
  EXPECT_EQ(1, status.configured_backend);
  EXPECT_EQ(1, status.active_backend);
  EXPECT_EQ(
      "DirectX 12 native GE path: packed/lit 0x0115 GPU decode + native strips/indexing + "
      "hardware culling + batch merge + PSP textures + widescreen HUD + direct swapchain",
      status.message);
  EXPECT_EQ(480u, status.render_width);
  EXPECT_EQ(272u, status.render_height);
  EXPECT_EQ(4u, status.msaa);
  EXPECT_EQ(24u, status.depth_bits);
  EXPECT_EQ(0x4000000u, status.geometry_capacity);
  // Stays zero because readback is off unless its variable switches it on.
  EXPECT_EQ(0u, status.readback_bytes);
  EXPECT_EQ(1u, status.device_count);
  EXPECT_EQ(0u, status.queue_family);
  EXPECT_EQ(1, status.feature_flags[0]);
  EXPECT_EQ(0, status.feature_flags[13]);  // set by the first cached pipeline
  EXPECT_EQ(1, status.feature_flags[14]);
  // Frame slots with their arenas, the lighting pairs after the null view.
  EXPECT_EQ(1u, state().frame_slots[0].lighting_srv_pair);
  EXPECT_EQ(3u, state().frame_slots[1].lighting_srv_pair);
  // Slot 0 holds the null view and each frame slot takes two: 1 and 2, then 3 and 4, so 5 is the
  // next free one.
  EXPECT_EQ(5u, state().next_srv_slot);
  // Bring-up makes no framebuffer targets, so no render target slot is used yet.
  EXPECT_EQ(0u, state().next_rtv_slot);
}

TEST_F(Dx12CoreTest, DepthAndMsaaFollowTheSettingsAndTheDevice) {
  struct Case {
    uint32_t precision;
    bool d32;
    uint32_t msaa;
    uint32_t device_samples;
    uint32_t bits;
    uint32_t count;
  };
  // Depth is 32 bits only when 32 is asked for and the device supports it. A sample request of 16
  // on a device limited to 8 gives 8, while 3 and 0 give 1.
  const Case cases[] = {
      {16, true, 4, 16, 24, 4}, {32, false, 3, 16, 24, 1}, {32, true, 16, 8, 32, 8},
      {24, true, 0, 16, 24, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precision);
    host_settings().Rendering.DepthPrecision = c.precision;
    host_settings().Rendering.MSAA = c.msaa;
    api.d32_depth = c.d32;
    api.max_samples = c.device_samples;
    // Each case starts again on the same fixture, so a start must take up the new settings and not
    // keep the previous choice.
    start_native();
    EXPECT_EQ(c.bits, state().status.depth_bits);
    // The renderer keeps its own copy beside the published one, and the two must agree.
    EXPECT_EQ(c.bits, state().depth_bits);
    EXPECT_EQ(c.count, state().msaa_count);
    EXPECT_EQ(0u, state().msaa_quality);
  }
}

TEST_F(Dx12CoreTest, ReadbackAndTheUploadRingFollowTheirVariables) {
  setenv("TERVALO_DX12_GE_READBACK", "1", 1);
  setenv("TERVALO_DX12_TEXTURE_UPLOAD_RING", "off", 1);
  start_native();
  // One frame at four bytes a pixel: 480 times 272 times 4 is 522240.
  EXPECT_EQ(480u * 272 * 4, state().readback_pixels.size());
  EXPECT_EQ(480u * 272 * 4, state().status.readback_bytes);
  // The ring is recognised among the created resources by its width of 0x2000000 bytes.
  const auto rings = std::count_if(api.resources.begin(), api.resources.end(),
                                   [](const Dx12ResourceDesc& d) { return d.width == 0x2000000; });
  EXPECT_EQ(0, rings);
  EXPECT_FALSE(state().frame_slots[0].upload_ring);
}

// Fails one bring-up call per case and expects its label in the error, with nothing left alive.
// The table fixes the order of creation: a resource, shader or pipeline added in the middle shifts
// the occurrence numbers after it.
TEST_F(Dx12CoreTest, EachLabelledBringUpCallNamesItselfAndLeavesNothing) {
  struct Case {
    const char* call;
    int occurrence;
    const char* label;
    // Readback and cloud resources are created only when switched on. With both on, readback is
    // resource 7 and the cloud targets are 8 to 10. Cloud shaders and pipelines are built either
    // way, so their cases leave this false.
    bool readback_and_clouds;
  };
  // Compile numbers are positions in the shader table tested below; the sixth, for example, is
  // PSMain.
  const Case cases[] = {
      {"create_factory", 1, "CreateDXGIFactory2(DX12 GE)"},
      {"create_device", 1, "D3D12CreateDevice(DX12 GE)"},
      {"create_queue", 1, "CreateCommandQueue(DX12 GE)"},
      {"create_allocator", 2, "CreateCommandAllocator(DX12 GE frame)"},
      {"create_resource", 1, "CreateCommittedResource(DX12 GE geometry upload)"},
      {"map", 1, "Map(DX12 GE geometry upload)"},
      {"create_resource", 2, "CreateCommittedResource(DX12 texture upload arena)"},
      {"map", 2, "Map(DX12 texture upload arena)"},
      {"create_resource", 6, "CreateCommittedResource(DX12 lighting blocks)"},
      {"map", 6, "Map(DX12 lighting blocks)"},
      {"create_list", 1, "CreateCommandList(DX12 GE)"},
      {"create_fence", 1, "CreateFence(DX12 GE)"},
      {"compile", 1, "D3DCompile(DX12 GE VS)"},
      {"compile", 2, "D3DCompile(DX12 shadow VS)"},
      {"compile", 4, "D3DCompile(DX12 shadow VS)"},
      {"compile", 5, "D3DCompile(DX12 GE packed 0115 VS)"},
      {"compile", 6, "D3DCompile(DX12 GE PS)"},
      {"compile", 7, "D3DCompile(DX12 GE Present VS)"},
      {"compile", 8, "D3DCompile(DX12 GE Present PS)"},
      {"compile", 9, "D3DCompile(DX12 GE cloud target PS)"},
      {"compile", 10, "D3DCompile(DX12 GE cloud temporal resolve PS)"},
      {"compile", 11, "D3DCompile(DX12 GE cloud composite PS)"},
      {"serialize_root_signature", 1, "D3D12SerializeRootSignature(DX12 GE)"},
      {"create_root_signature", 1, "CreateRootSignature(DX12 GE)"},
      {"serialize_root_signature", 2, "D3D12SerializeRootSignature(DX12 GE clouds)"},
      {"create_root_signature", 2, "CreateRootSignature(DX12 GE clouds)"},
      {"create_heap", 1, "CreateDescriptorHeap(DX12 GE RTV)"},
      {"create_heap", 2, "CreateDescriptorHeap(DX12 GE DSV)"},
      {"create_heap", 3, "CreateDescriptorHeap(DX12 GE SRV)"},
      {"create_heap", 4, "CreateDescriptorHeap(DX12 GE sampler)"},
      {"create_resource", 7, "CreateCommittedResource(DX12 GE readback)", true},
      {"create_resource", 8, "Create Vaporel history 0", true},
      {"create_resource", 9, "Create Vaporel history 1", true},
      {"create_resource", 10, "Create Vaporel sparse march", true},
      {"create_pipeline", 1, "CreateGraphicsPipelineState(DX12 GE present)"},
      {"create_pipeline", 2, "CreateGraphicsPipelineState(DX12 GE cloud target)"},
      {"create_pipeline", 3, "CreateGraphicsPipelineState(DX12 GE cloud temporal resolve)"},
      {"create_pipeline", 4, "CreateGraphicsPipelineState(DX12 GE cloud composite)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.occurrence));
    if (c.readback_and_clouds) {
      setenv("TERVALO_DX12_GE_READBACK", "1", 1);
    } else {
      unsetenv("TERVALO_DX12_GE_READBACK");
    }
    host_settings().VolumetricClouds.Enabled = c.readback_and_clouds;
    // A new recorder for each case starts the call counts at zero and makes its live count cover
    // this start alone.
    RecordingDx12Api failing;
    failing.system_texts[kDxgiDeviceRemoved] = "The GPU device instance has been suspended.\r\n";
    failing.fail(c.call, c.occurrence, kDxgiDeviceRemoved);
    dx12_install_api(&failing);
    // Without strict mode a failed native start still reports success, because the software path
    // takes over.
    EXPECT_TRUE(start());
    // The system text above ends in a line break, which the message must drop.
    const std::string expected = std::string(c.label) +
                                 " failed (HRESULT=0x887A0005): The GPU device instance has been "
                                 "suspended.";
    EXPECT_EQ(expected, error);
    EXPECT_EQ(kFallback + expected, state().status.message);
    EXPECT_FALSE(state().native_initialised);
    EXPECT_EQ(0, failing.live);
    // Slot counters return to their starting values, or the next start would skip descriptors.
    // Shader view slot 0 stays reserved for the null view.
    EXPECT_EQ(0u, state().next_rtv_slot);
    EXPECT_EQ(1u, state().next_srv_slot);
  }
  // The last recorder has gone out of scope with the loop, so the fixture's own must be installed
  // again before teardown uses the API.
  dx12_install_api(&api);
}

// CreateEventW does not return an HRESULT, so the message carries neither a code nor system text.
TEST_F(Dx12CoreTest, AFenceEventFailureHasItsPlainMessage) {
  api.fail("create_event", 1, kDx12Fail);
  EXPECT_TRUE(start());
  EXPECT_EQ("CreateEventW failed for DX12 GE fence", error);
}

TEST_F(Dx12CoreTest, ACompileErrorReportsTheCompilerTextAndStopsThere) {
  const std::string text = "MarlNativeDX12GE(12,3-9): error X3004: undeclared identifier 'q'\n";
  api.compile_errors["PSMain"] = text;
  EXPECT_TRUE(start());
  // The compiler's text is passed on unchanged, with its trailing line break and without the call
  // label or code that other failures get.
  EXPECT_EQ(text, error);
  // The failing compile is recorded as well, so six entries mean that nothing was compiled after
  // PSMain.
  ASSERT_EQ(6u, api.compiled.size());
  EXPECT_EQ("VSMain vs_5_1 294912", api.compiled[0]);
  EXPECT_EQ("PSMain ps_5_1 294912", api.compiled[5]);
}

TEST_F(Dx12CoreTest, TheShaderTableCompilesEveryEntryPointInOrder) {
  start_native();
  const std::vector<std::string> expected = {
      "VSMain vs_5_1 294912",         "ShadowVS vs_5_1 294912",
      "ShadowCutoutVS vs_5_1 294912", "ShadowCutoutPS ps_5_1 294912",
      "VSMainPacked0115 vs_5_1 294912", "PSMain ps_5_1 294912",
      "PresentVS vs_5_1 294912",      "PresentPS ps_5_1 294912",
      "CloudMarchPS ps_5_1 32768",    "CloudTemporalResolvePS ps_5_1 32768",
      "CloudCompositePS ps_5_1 294912",
  };
  // Comparing whole lists also catches an extra shader, such as one of the bloom shaders, which
  // are compiled only when bloom is enabled.
  EXPECT_EQ(expected, api.compiled);
}

TEST_F(Dx12CoreTest, FailureLinesReachStandardErrorSixteenTimesPerLabel) {
  api.adapters.clear();
  testing::internal::CaptureStderr();
  // One start more than the limit. The test needs the count for this label to be zero when it
  // begins.
  for (int i = 0; i < 17; ++i) start();
  const std::string out = testing::internal::GetCapturedStderr();
  const std::string line =
      "[dx12] dx12 ge initialize: No Direct3D 12-capable hardware adapter was found for the GE "
      "renderer\n";
  size_t count = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_EQ(16u, count);
  // The total length shows that nothing was printed besides the sixteen lines, not even a notice
  // that later ones are dropped.
  EXPECT_EQ(16 * line.size(), out.size());
}

TEST_F(Dx12CoreTest, WaitFenceOfZeroReturnsAtOnce) {
  start_native();
  // Clears the calls made by bring-up, so that any call left over must come from the wait.
  api.calls.clear();
  EXPECT_TRUE(state().wait_fence(0, &error));
  EXPECT_TRUE(api.calls.empty());
}

TEST_F(Dx12CoreTest, FenceWaitsTimeOutWithTheRemovedReason) {
  start_native();
  // An unfinished fence forces a real wait, whose result is then set to a timeout.
  api.fence_completes = false;
  api.wait_result = kDx12WaitTimeout;
  api.removed_reason = kDxgiDeviceRemoved;
  EXPECT_FALSE(state().wait_gpu_idle(&error));
  EXPECT_EQ(
      "DirectX 12 GE fence wait failed/timed out (wait=258); device removed reason=0x887a0005",
      error);
  // The value before the counter must not be zero here, since a wait for zero returns at once and
  // would hide the timeout.
  EXPECT_FALSE(state().wait_fence(state().fence_counter - 1, &error));
  EXPECT_EQ(
      "DirectX 12 frame fence wait failed/timed out (wait=258); device removed reason=0x887a0005",
      error);
  EXPECT_EQ(5000u, api.waited_ms.back());
  api.wait_result = kDx12WaitObject0;
  // The fence still reports unfinished, so it is the wait's result that decides success.
  EXPECT_TRUE(state().wait_fence(state().fence_counter - 1, &error));
}

TEST_F(Dx12CoreTest, SignalAndEventFailuresNameTheirCalls) {
  start_native();
  api.fence_completes = false;
  api.fail("signal", 1, kDxgiDeviceRemoved);
  EXPECT_FALSE(state().wait_gpu_idle(&error));
  EXPECT_EQ("ID3D12CommandQueue::Signal(GE) failed (HRESULT=0x887A0005)", error);
  // The failed signal returned before an event was set, so the next idle wait makes the first such
  // call.
  api.fail("fence_set_event", 1, kDx12InvalidArg);
  EXPECT_FALSE(state().wait_gpu_idle(&error));
  EXPECT_EQ("ID3D12Fence::SetEventOnCompletion(GE) failed (HRESULT=0x80070057)", error);
  // The second call over the recorder's life, not the second from here.
  api.fail("fence_set_event", 2, kDx12InvalidArg);
  EXPECT_FALSE(state().wait_fence(state().fence_counter - 1, &error));
  EXPECT_EQ("ID3D12Fence::SetEventOnCompletion(GE frame) failed (HRESULT=0x80070057)", error);
}

TEST_F(Dx12CoreTest, ReleaseKeepsTheFenceCounterRising) {
  start_native();
  EXPECT_TRUE(state().wait_gpu_idle(&error));
  const uint64_t before = state().fence_counter;
  EXPECT_GT(before, 1u);
  dx12_shutdown();
  // Equality is not required, because shutdown may signal on its own and raise the counter.
  EXPECT_GE(state().fence_counter, before);
  start_native();
  EXPECT_TRUE(state().wait_gpu_idle(&error));
  // The recorder keeps signals from both starts. The search looks for a neighbouring pair that
  // fails to rise, so 1, 2, 1 would be caught at 2, 1.
  EXPECT_TRUE(std::adjacent_find(api.signalled.begin(), api.signalled.end(),
                                 std::greater_equal<>()) == api.signalled.end());
}

TEST_F(Dx12CoreTest, ShutdownResetsTheStatusAndTheCounters) {
  start_native();
  dx12_set_display_framebuffer(0x04088000);
  dx12_shutdown();
  EXPECT_EQ(0u, state().display_framebuffer_address);
  // The status is emptied completely and does not go back to a software message.
  EXPECT_EQ("", state().status.message);
  EXPECT_FALSE(state().native_initialised);
  EXPECT_EQ(1u, state().next_srv_slot);
  EXPECT_EQ(1u, state().next_sampler_slot);
  EXPECT_EQ(0u, state().next_rtv_slot);
  // These are resting values, not the device's choice: a default native start has 4 samples and 24
  // depth bits.
  EXPECT_EQ(1u, state().msaa_count);
  EXPECT_EQ(32u, state().depth_bits);
  EXPECT_TRUE(state().targets.empty());
}

}  // namespace
}  // namespace tervalo

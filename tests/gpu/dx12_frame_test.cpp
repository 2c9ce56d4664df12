/*
 * Runs whole frames against a recording API double and checks which calls dx12_end_frame makes, in
 * what order, and what it leaves in the state and status. A test records draws through the normal
 * entry points, ends the frame, then reads the double's call log. The cloud and bloom passes are
 * replaced by ones that only log their name, so their place among the draws can be checked without
 * their own drawing. Failure tests arm the double or alter a frame slot before ending the frame,
 * and expect the recording to be emptied all the same.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_frame_passes.h"
#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;
using test_support::RecordingDx12Api;

constexpr uint32_t kDisplay = 0x04044000;
constexpr uint32_t kWorld = 0x04088000;
constexpr uint32_t kOther = 0x04110000;

// The replacement passes are lambdas without captures, so they reach the running test through
// these globals. SetUp sets all three again, so no test inherits another's choice.
RecordingDx12Api* g_api = nullptr;  // where the test passes note their calls
uint32_t g_cloud_address = 0;
bool g_bloom = false;

// Starts from the built-in table and replaces four entries, so any pass not named here, such as
// one added later, keeps its real behaviour in these tests.
Dx12FramePasses noting_passes() {
  Dx12FramePasses passes = dx12_frame_passes();
  passes.prepare_clouds = [](Dx12GeState&, Dx12CloudState&) { return g_cloud_address; };
  passes.cloud_pass = [](Dx12GeState&, FramebufferTarget&, const Dx12CloudState&) {
    g_api->calls.push_back("cloud_pass");
    return true;
  };
  passes.bloom_enabled = [] { return g_bloom; };
  passes.bloom_pass = [](Dx12GeState&, FramebufferTarget&) {
    g_api->calls.push_back("bloom_pass");
  };
  return passes;
}

std::vector<GeStagedVertex> triangle() {
  std::vector<GeStagedVertex> out(3);
  for (size_t i = 0; i < 3; ++i) out[i].x = static_cast<float>(i);
  return out;
}

GeDrawState on(uint32_t address) {
  GeDrawState state;
  state.fb_address = address;
  state.fb_width = 512;
  return state;
}

GeDrawState depth(uint32_t address, bool test, bool write) {
  GeDrawState state = on(address);
  state.depth_test = test;
  state.depth_write = write;
  return state;
}

// A through state leaves the depth test and write at their defaults, which makes it the HUD-like
// batch that the bloom trigger looks for.
GeDrawState through(uint32_t address) {
  GeDrawState state = on(address);
  state.through = 1;
  return state;
}

class Dx12FrameTest : public Dx12CoreTest {
 protected:
  void SetUp() override {
    Dx12CoreTest::SetUp();
    // A value inherited from the environment could print trace lines into the stderr text that
    // some tests compare exactly.
    unsetenv("KESTRIN_TRACE_BATCHES");
    g_api = &api;
    g_cloud_address = 0;
    g_bloom = false;
    passes_ = noting_passes();
    // The address of a member is handed over, so TearDown has to put nullptr back before the
    // fixture object is destroyed.
    dx12_set_frame_passes(&passes_);
  }
  void TearDown() override {
    dx12_set_frame_passes(nullptr);
    unsetenv("KESTRIN_TRACE_BATCHES");
    Dx12CoreTest::TearDown();
  }
  void start_frames() {
    start_native();
    dx12_set_display_framebuffer(kDisplay);
    // Drops the calls made by start-up, so the counts in a test cover its frames only. Other
    // records of the double, such as api.pipelines, are not emptied here.
    api.calls.clear();
  }
  // A pre-transformed triangle.
  static void draw(const GeDrawState& state) {
    dx12_bind_framebuffer_target(state);
    dx12_submit_triangles(state, triangle());
  }
  // A hardware-transformed triangle.
  static void draw_hardware(const GeDrawState& state) {
    dx12_bind_framebuffer_target(state);
    ASSERT_TRUE(dx12_draw_native(state, GeNativeDraw{}, triangle(), {}));
  }
  // Reduces the log to draws and one named call, keeping their order. Any call beginning with
  // "draw" becomes plain "draw", so the comparison doesn't depend on vertex counts. Tests pass an
  // empty name when they only want the draws.
  std::vector<std::string> draws_and(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& call : api.calls) {
      if (call.rfind("draw", 0) == 0 || call == name) out.push_back(call == name ? name : "draw");
    }
    return out;
  }
  static const GeBackendStatus& status() { return dx12_state().status; }
  // The address must already have a target, because the result of find_target is dereferenced at
  // once. The same holds for rtv.
  static uint64_t dsv(uint32_t address) {
    return state().dsv_handle(state().find_target(address)->dsv_slot);
  }
  static uint64_t rtv(uint32_t address) {
    return state().rtv_handle(state().find_target(address)->rtv_slot);
  }
  size_t depth_clears_of(uint32_t address) const {
    return static_cast<size_t>(
        std::count(api.depth_clears.begin(), api.depth_clears.end(), dsv(address)));
  }

  Dx12FramePasses passes_{};
};

// The batches here have no vertices, packed bytes or indices behind them. Such a frame still
// empties the recording and advances the frame counter, but resets no allocator and executes
// nothing. Frames 1 to 4 keep the presented address; the fifth in a row sets it to 0 and clears
// last_present_succeeded.
TEST_F(Dx12FrameTest, BatchesWithoutGeometrySubmitNothingAndFiveSuchFramesForgetThePresent) {
  start_frames();
  state().presented_address = 0x88000;
  state().last_present_succeeded = true;
  const uint64_t counter = state().frame_counter;
  for (int frame = 1; frame <= 5; ++frame) {
    state().batches.push_back(Dx12Batch{});
    EXPECT_FALSE(dx12_end_frame(frame));
    EXPECT_TRUE(state().batches.empty());
    EXPECT_EQ(frame < 5 ? 0x88000u : 0u, state().presented_address) << frame;
    EXPECT_EQ(frame < 5, state().last_present_succeeded) << frame;
  }
  EXPECT_EQ(counter + 5, state().frame_counter);
  EXPECT_EQ(0, api.count("execute"));
  EXPECT_EQ(0, api.count("reset_allocator"));
}

// start_native is not called, so the frame is refused early. The recording must still be emptied,
// or it would grow with every frame while the path is off.
TEST_F(Dx12FrameTest, NothingHappensWhileTheNativePathIsOff) {
  dx12_state().vertices.resize(3);
  dx12_state().batches.push_back(Dx12Batch{});
  EXPECT_FALSE(dx12_end_frame(1));
  EXPECT_TRUE(state().vertices.empty());
  EXPECT_EQ(0, api.count("execute"));
}

TEST_F(Dx12FrameTest, AFrameWhoseArenaReaches0x4000004IsDroppedAndCounted) {
  start_frames();
  // The index offset is 0x4000000 and one 4-byte index ends at 0x4000004, just past the largest
  // arena that fits. The whole frame is refused before anything is executed, and it counts as one
  // dropped draw.
  state().packed_bytes.resize(0x4000000);
  state().indices.resize(1);
  state().batches.push_back(Dx12Batch{});
  EXPECT_FALSE(dx12_end_frame(1));
  EXPECT_EQ(1u, status().dropped_draws);
  EXPECT_EQ(0, api.count("execute"));
  EXPECT_TRUE(state().packed_bytes.empty());
}

TEST_F(Dx12FrameTest, AllDrawsScissoredOutTakeTheUploadOnlyPath) {
  start_frames();
  GeDrawState state = on(kDisplay);
  // The first column lies right of the last, so the scissor is empty and no draw remains. The
  // frame's uploads still have to be submitted and fenced, which is why the list is closed,
  // executed and signalled once.
  state.scissor_x1 = 10;
  state.scissor_x2 = 5;
  draw(state);
  // Read before the frame ends, because ending it moves current_slot on. The fence value belongs
  // to the slot that was used, not to the one now current.
  const uint32_t slot = dx12_state().current_slot;
  EXPECT_FALSE(dx12_end_frame(1));
  EXPECT_TRUE(draws_and("").empty());
  EXPECT_EQ(1, api.count("close_list"));
  EXPECT_EQ(1, api.count("execute"));
  EXPECT_EQ(1u, api.signalled.size());
  EXPECT_EQ(api.signalled.back(), dx12_state().frame_slots[slot].fence_value);
  EXPECT_NE(slot, dx12_state().current_slot);
  EXPECT_EQ(0u, status().frames);
}

TEST_F(Dx12FrameTest, ANewTargetIsClearedOnceToOpaqueBlackThenOnlyItsDepthEachFrame) {
  start_frames();
  draw(on(kWorld));
  draw(on(kOther));
  // Going back to the first target must not clear it again, or the first triangle would be lost.
  // Three draws but only one depth clear for each target show that the clear belongs to the
  // target's first use in the frame, not to every bind.
  draw(on(kWorld));  // A, B, A
  EXPECT_FALSE(dx12_end_frame(1));  // nothing reached the display
  ASSERT_EQ(2u, api.colour_clears.size());
  EXPECT_EQ(rtv(kWorld), api.colour_clears[0].first);
  EXPECT_EQ((std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}), api.colour_clears[0].second);
  EXPECT_EQ(1u, depth_clears_of(kWorld));
  EXPECT_EQ(1u, depth_clears_of(kOther));
  EXPECT_EQ(2, api.count("clear_depth_stencil"));
  EXPECT_EQ(1u, status().frames_without_present);
  EXPECT_EQ(3, static_cast<int>(draws_and("").size()));

  // colour_clears is emptied by hand because it is kept apart from the call log. The second frame
  // must leave the colour alone, so the picture drawn in the first one survives, while depth
  // starts afresh.
  api.calls.clear();
  api.colour_clears.clear();
  draw(on(kWorld));
  EXPECT_FALSE(dx12_end_frame(2));
  EXPECT_TRUE(api.colour_clears.empty());
  EXPECT_EQ(1, api.count("clear_depth"));
  EXPECT_EQ(0, api.count("clear_depth_stencil"));
}

TEST_F(Dx12FrameTest, CloudsAreInjectedOnceBeforeTheFirstTransparentBatchAfterAnOpaqueOne) {
  g_cloud_address = 0x88000;
  start_frames();
  draw(depth(kWorld, true, false));  // before any opaque batch: no trigger
  draw(depth(kWorld, true, true));
  draw(depth(kWorld, true, false));  // the trigger
  GeDrawState later = depth(kWorld, true, false);
  // A different alpha test keeps this batch from merging with the trigger. Without it there would
  // be no second transparent batch to show that the pass is not injected twice.
  later.alpha_test = 1;
  draw(later);
  testing::internal::CaptureStderr();
  dx12_end_frame(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ((std::vector<std::string>{"draw", "draw", "cloud_pass", "draw", "draw"}),
            draws_and("cloud_pass"));
  EXPECT_NE(std::string::npos,
            err.find("CLOUD_TRACE build=temporal-fading-v4 frame=1 selected=0x88000 "
                     "display=0x44000 batches=4\n"))
      << err;

  // The trace runs once; a frame on another target injects nothing.
  api.calls.clear();
  // An opaque and then a transparent batch would be a trigger on the selected target, but these go
  // to 0x110000 while the selection is 0x88000.
  draw(depth(kOther, true, true));
  draw(depth(kOther, true, false));
  testing::internal::CaptureStderr();
  dx12_end_frame(2);
  EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStderr().find("CLOUD_TRACE"));
  EXPECT_EQ(0, api.count("cloud_pass"));
}

// The first through batch comes too early, the one after the hardware batch triggers bloom, and
// the last shows that bloom runs once in a frame.
TEST_F(Dx12FrameTest, BloomRunsBeforeTheHudAfterAHardwareBatchOnTheDisplay) {
  g_bloom = true;
  start_frames();
  draw(through(kDisplay));  // a through batch before any hardware one
  draw_hardware(depth(kDisplay, true, true));
  draw(through(kDisplay));
  GeDrawState hud = through(kDisplay);
  hud.alpha_test = 1;
  draw(hud);
  dx12_end_frame(1);
  EXPECT_EQ((std::vector<std::string>{"draw", "draw", "bloom_pass", "draw", "draw"}),
            draws_and("bloom_pass"));

  api.calls.clear();
  // Only through batches this time. If the hardware flag of the previous frame were carried over,
  // bloom would run here.
  draw(through(kDisplay));
  draw(hud);
  dx12_end_frame(2);
  EXPECT_EQ(0, api.count("bloom_pass"));
}

// A Direct3D 12 resource can't be a render target and a shader resource at the same time, so the
// batch samples a copy. The copy has to come after the first draw, or the sampled picture would
// lack it.
TEST_F(Dx12FrameTest, ABatchSamplingItsOwnTargetReadsACopyTakenJustBeforeIt) {
  start_frames();
  draw(on(kWorld));
  GeDrawState feedback = on(kWorld);
  feedback.textured = 1;
  feedback.tex_address = kWorld;
  feedback.tex_width = 512;
  feedback.tex_height = 512;
  draw(feedback);
  dx12_end_frame(1);
  EXPECT_EQ((std::vector<std::string>{"draw", "copy_resource", "draw"}),
            draws_and("copy_resource"));
  EXPECT_EQ(1u, status().feedback_copies);
  EXPECT_EQ(1u, status().target_samples);
  EXPECT_EQ(1u, status().textured_vertices / 3);
}

TEST_F(Dx12FrameTest, ReplaySendsOnlyWhatChanged) {
  start_frames();
  GeDrawState first = on(kDisplay);
  // The two draws split the picture at column 240 and differ in nothing else. The scissor keeps
  // them as two batches, yet the pipeline and both sets of root constants are sent once.
  first.scissor_x2 = 239;
  GeDrawState second = on(kDisplay);
  second.scissor_x1 = 240;
  draw(first);
  draw(second);
  dx12_end_frame(1);
  EXPECT_EQ(2, static_cast<int>(draws_and("").size()));
  EXPECT_EQ(1, api.count("set_pipeline"));
  EXPECT_EQ(1, api.count("set_root_constants 2 40"));
  EXPECT_EQ(1, api.count("set_root_constants 3 8"));
  EXPECT_EQ(2, api.count("set_scissor"));
  EXPECT_EQ(1u, status().frames);
  EXPECT_EQ(0u, status().frames_without_present);  // the display was reached
  EXPECT_EQ(0x44000u, status().presented_address);
}

TEST_F(Dx12FrameTest, CullingIsPartOfThePipelineCompared) {
  start_frames();
  // Taken as a baseline because start_frames doesn't empty the pipeline list; the two new entries
  // are then looked up from here.
  const size_t made = api.pipelines.size();
  const GeDrawState state = on(kDisplay);
  dx12_bind_framebuffer_target(state);
  GeNativeDraw culled;
  culled.cull = 1;
  ASSERT_TRUE(dx12_draw_native(state, GeNativeDraw{}, triangle(), {}));
  ASSERT_TRUE(dx12_draw_native(state, culled, triangle(), {}));
  dx12_end_frame(1);
  EXPECT_EQ(2, api.count("set_pipeline"));
  ASSERT_EQ(made + 2, api.pipelines.size());
  // These are D3D12_CULL_MODE values: 1 is none and 3 is back.
  EXPECT_EQ(1u, api.pipelines[made].cull);
  EXPECT_EQ(3u, api.pipelines[made + 1].cull);
}

// NaN is unequal to itself, so the merge test, which compares values, keeps the two draws apart.
// The replay compares the constants byte by byte, finds them identical and sends them once;
// comparing floats there would send them again for every such batch.
TEST_F(Dx12FrameTest, NanConstantsAreComparedByTheirBytes) {
  start_frames();
  GeNativeDraw nan_draw;
  std::fill(std::begin(nan_draw.clip_matrix), std::end(nan_draw.clip_matrix),
            std::numeric_limits<float>::quiet_NaN());
  std::vector<GeStagedVertex> vertices = triangle();
  vertices[0].x = std::numeric_limits<float>::infinity();
  vertices[1].y = std::numeric_limits<float>::quiet_NaN();
  const GeDrawState state = on(kDisplay);
  dx12_bind_framebuffer_target(state);
  ASSERT_TRUE(dx12_draw_native(state, nan_draw, vertices, {}));
  ASSERT_TRUE(dx12_draw_native(state, nan_draw, vertices, {}));  // NaN never merges
  dx12_end_frame(1);
  EXPECT_EQ(2, static_cast<int>(draws_and("").size()));
  EXPECT_EQ(1, api.count("set_root_constants 2 40"));
}

TEST_F(Dx12FrameTest, ReadBackCopiesTheDisplayAndCompletesTheFrame) {
  setenv("TERVALO_DX12_GE_READBACK", "1", 1);
  start_frames();
  draw(on(kDisplay));
  // No window is attached, so the frame counts as complete through the read-back alone. The buffer
  // holds 480 * 272 pixels of 4 bytes, 522240 in all, and the upload was three vertices of 48
  // bytes.
  EXPECT_TRUE(dx12_end_frame(7));
  EXPECT_EQ(1, api.count("copy_to_buffer"));
  EXPECT_EQ(480u * 272 * 4, status().readback_bytes);
  EXPECT_EQ(7u, status().readback_vblank);
  EXPECT_EQ(480u * 272 * 4, dx12_readback_frame().size());
  EXPECT_EQ(1, status().frame_complete);
  EXPECT_EQ(3u * 48, status().transfer_bytes);
}

TEST_F(Dx12FrameTest, BatchTraceOnlyAtTheNamedVblank) {
  // Both values parse to 0, and the frame is ended at vblank 0 on purpose: 0 means that tracing is
  // off, not that vblank 0 is traced.
  for (const char* value : {"0", "abc"}) {
    setenv("KESTRIN_TRACE_BATCHES", value, 1);
    start_frames();
    draw(on(kDisplay));
    testing::internal::CaptureStderr();
    dx12_end_frame(0);
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << value;
    dx12_shutdown();
  }
  setenv("KESTRIN_TRACE_BATCHES", "3", 1);
  start_frames();
  for (uint64_t vblank : {2, 3}) {
    draw(on(kDisplay));
    testing::internal::CaptureStderr();
    dx12_end_frame(vblank);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vblank == 3 ? "[batch-trace] vblank=3 display=0x44000 batches=1\n"
                            "[batch-trace] i=0 target=0x44000 hw=0 through=0 clear=0 ztest=0 "
                            "zwrite=0 blend=0 tex=0 lit=0 verts=3 fb_tex=0\n"
                          : "",
              err);
  }
}

// Each row makes one step of ending a frame fail and expects its own message, an emptied recording
// and a false result. An occurrence of 0 marks the two rows that are set up through the frame slot
// instead of api.fail. scissored_out sends the frame down the upload-only path, where closing and
// signalling have their own labels.
TEST_F(Dx12FrameTest, AFailureAtEachLabelledCallGivesItsLineAndEmptiesTheRecording) {
  struct Case {
    const char* call;
    int occurrence;
    bool scissored_out;
    const char* line;
  };
  const Case cases[] = {
      {"reset_allocator", 1, false, "[dx12] dx12 ge: CommandAllocator::Reset failed"},
      {"reset_list", 1, false, "[dx12] dx12 ge: CommandList::Reset failed"},
      {"close_list", 1, false, "[dx12] dx12 ge: CommandList::Close failed"},
      {"close_list", 1, true, "[dx12] dx12 ge: CommandList::Close(upload-only) failed"},
      {"signal", 1, false, "[dx12] dx12 ge: ID3D12CommandQueue::Signal(frame) failed"},
      {"signal", 1, true, "[dx12] dx12 ge: ID3D12CommandQueue::Signal(upload-only) failed"},
      {"wait", 0, false, "[dx12] dx12 ge frame wait: "},
      {"unmapped", 0, false, "[dx12] dx12 ge: frame upload arena is not mapped"},
  };
  for (const Case& c : cases) {
    start_frames();
    const uint64_t counter = state().frame_counter;
    GeDrawState state = on(kDisplay);
    // Only the first row is moved, below the default last one, which is enough to make the scissor
    // empty.
    if (c.scissored_out) state.scissor_y1 = 300;
    draw(state);
    uint8_t* arena = dx12_state().frame_slots[0].geometry_cpu;
    if (std::string(c.call) == "wait") {
      // A fence value that has not been reached makes the frame wait for its slot, and the wait is
      // told to time out.
      dx12_state().frame_slots[0].fence_value = 1000;
      api.wait_result = kDx12WaitTimeout;
    } else if (std::string(c.call) == "unmapped") {
      dx12_state().frame_slots[0].geometry_cpu = nullptr;
    } else {
      api.fail(c.call, c.occurrence, kDx12Fail);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dx12_end_frame(1)) << c.line;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.line)) << err;
    EXPECT_TRUE(dx12_state().batches.empty());
    EXPECT_TRUE(dx12_state().vertices.empty());
    const bool counted = c.scissored_out;  // only the upload-only failures move the counter
    EXPECT_EQ(counter + (counted ? 1 : 0), dx12_state().frame_counter) << c.line;
    // The saved pointer, the fence value and the wait result are put back before the shutdown, so
    // the fault reaches the frame under test and not the clean-up.
    dx12_state().frame_slots[0].geometry_cpu = arena;
    dx12_state().frame_slots[0].fence_value = 0;
    api.wait_result = kDx12WaitObject0;
    dx12_shutdown();
    dx12_reset_failure_counts();
    // Assigning to the same object removes the armed failure and the log while g_api and other
    // pointers to it stay valid.
    api = RecordingDx12Api{};
  }
}

// The two draws differ in depth state and need two pipelines, which are created while the frame is
// replayed. The first creation fails, so the depth-tested batch is neither drawn nor counted,
// while the second is drawn and the frame still counts.
TEST_F(Dx12FrameTest, AFailedPipelineSkipsOnlyItsBatch) {
  start_frames();
  draw(depth(kDisplay, true, true));
  draw(depth(kDisplay, false, false));
  api.fail("create_pipeline", 1, kDx12Fail);
  testing::internal::CaptureStderr();
  dx12_end_frame(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("[dx12] dx12 ge pipeline: CreateGraphicsPipelineState(DX12 GE) failed"))
      << err;
  EXPECT_EQ(1, static_cast<int>(draws_and("").size()));
  EXPECT_EQ(0u, status().depth_tested_draws);
  EXPECT_EQ(1u, status().frames);
}

// Only its address is passed, as the window to attach; the tests never read the value.
int window = 0;

TEST_F(Dx12FrameTest, DirectPresentAndAFailedPresentStillSignalsTheFence) {
  start_frames();
  dx12_attach_window(&window);
  draw(on(kDisplay));
  EXPECT_TRUE(dx12_end_frame(1));
  EXPECT_EQ((std::vector<uint32_t>{kDxgiPresentAllowTearing}), api.presented_flags);
  EXPECT_EQ(0x44000u, dx12_presented_framebuffer());
  EXPECT_EQ(1, status().direct_present);
  EXPECT_EQ(1, status().frame_complete);
  EXPECT_EQ(1, status().swapchain);

  // The occurrence includes the present of the first frame, so 2 means the one in the next frame.
  api.fail("present", 2, kDx12Fail);
  draw(on(kDisplay));
  // The commands have already been executed when the present fails. The fence must still be
  // signalled, or nothing would tell when the GPU is done with that frame's slot.
  const size_t signals = api.signalled.size();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(dx12_end_frame(2));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "[dx12] dx12 ge present: IDXGISwapChain::Present failed"));
  EXPECT_EQ(signals + 1, api.signalled.size());
  EXPECT_FALSE(dx12_direct_present_active());
  EXPECT_EQ(0, status().frame_complete);
  EXPECT_EQ(2u, status().frames);
}

}  // namespace
}  // namespace tervalo

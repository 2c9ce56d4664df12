/*
 * Checks how the renderer makes, keeps, resizes and drops the swap chain of its window, and which
 * calls one present records. Attaching a window makes no chain; ensure_swap_chain does, and it
 * looks at the client size again on later calls. The tests set up the machine and choose failures
 * through `api`, then compare its recorded calls and live count with the fields of state().
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gpu/dx12_fixture.h"

namespace tervalo {
namespace {

using test_support::Dx12CoreTest;

// Only the addresses of these are used, as two different window handles.
int window_a = 0;
int window_b = 0;

class Dx12PresentTest : public Dx12CoreTest {
 protected:
  // An ASSERT here ends this helper alone, not the test that called it, which goes on with its own
  // checks.
  void attach_and_make(void* window) {
    start_native();
    dx12_attach_window(window);
    ASSERT_TRUE(state().ensure_swap_chain(&error)) << error;
  }
};

TEST_F(Dx12PresentTest, NoWindowOrNoClientRectIsRefused) {
  start_native();
  EXPECT_FALSE(state().ensure_swap_chain(&error));
  EXPECT_EQ("DX12 GE direct present has no active display window", error);
  dx12_attach_window(&window_a);
  api.client_ok = false;
  EXPECT_FALSE(state().ensure_swap_chain(&error));
  EXPECT_EQ("GetClientRect failed for DX12 GE direct present", error);
}

TEST_F(Dx12PresentTest, TheSwapChainTakesTheClientSizeOfAtLeastOnePixel) {
  struct Case {
    int32_t width, height;
    uint32_t swap_width, swap_height;
  };
  // An empty client area still gives a 1 x 1 chain. The large size passes unclamped and would show
  // a cut to 16 bits, as 70000 would turn into 4464.
  const Case cases[] = {{0, 0, 1, 1}, {640, 480, 640, 480}, {100000, 70000, 100000, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    api.client_width = c.width;
    api.client_height = c.height;
    attach_and_make(&window_a);
    EXPECT_EQ(c.swap_width, state().swap_width);
    EXPECT_EQ(c.swap_height, state().swap_height);
    EXPECT_EQ(c.swap_width, state().swap_chain.get()->width);
    EXPECT_EQ(1, state().status.swapchain);
    EXPECT_TRUE(state().back_buffers[1]);
  }
}

TEST_F(Dx12PresentTest, TheSameWindowKeepsTheSwapChainAndAnotherDropsIt) {
  attach_and_make(&window_a);
  Dx12Object* chain = state().swap_chain.get();
  dx12_attach_window(&window_a);
  EXPECT_EQ(chain, state().swap_chain.get());
  EXPECT_TRUE(state().ensure_swap_chain(&error));
  EXPECT_EQ(1, api.count("create_swap_chain"));
  const int live_with_chain = api.live;
  dx12_attach_window(&window_b);
  EXPECT_FALSE(state().swap_chain);
  EXPECT_EQ(0u, state().swap_width);
  EXPECT_EQ(0, state().status.swapchain);
  EXPECT_EQ(live_with_chain - 4, api.live);  // the chain, its heap, two back buffers
  EXPECT_EQ(&window_b, state().window);
  ASSERT_TRUE(state().ensure_swap_chain(&error)) << error;
  EXPECT_EQ(2, api.count("create_swap_chain"));
}

TEST_F(Dx12PresentTest, WithoutTearingTheSwapChainIsMadeWithFlagsZero) {
  api.tearing = false;
  attach_and_make(&window_a);
  EXPECT_FALSE(state().tearing_supported);
  // The first attempt asks for tearing (2048) and is refused, the second goes without it.
  EXPECT_EQ((std::vector<uint32_t>{2048, 0}), api.swap_chain_flags);
  api.client_width = 800;
  ASSERT_TRUE(state().ensure_swap_chain(&error)) << error;
  // A resize must pass the tearing flag as the chain was made with it, so the refusal has to be
  // remembered.
  EXPECT_EQ(0u, state().swap_chain.get()->flags);
  EXPECT_EQ(800u, state().swap_width);
}

TEST_F(Dx12PresentTest, WithTearingResizeKeepsTheFlag) {
  attach_and_make(&window_a);
  EXPECT_TRUE(state().tearing_supported);
  api.calls.clear();
  EXPECT_TRUE(state().ensure_swap_chain(&error));
  EXPECT_EQ(0, api.count("resize_buffers"));
  api.client_height = 600;
  ASSERT_TRUE(state().ensure_swap_chain(&error)) << error;
  EXPECT_EQ(1, api.count("resize_buffers"));
  EXPECT_EQ(2048u, state().swap_chain.get()->flags);
  EXPECT_EQ(600u, state().swap_height);
}

TEST_F(Dx12PresentTest, ASwapChainWithoutBackBufferViewsIsDroppedAndMadeAgain) {
  start_native();
  dx12_attach_window(&window_a);
  const int before = api.live;
  // The first buffer is fetched and the second fails, so the live count below proves that the
  // first one, the chain and the heap were all given back. The failure is tied to the second call,
  // so the retry, whose calls are the third and fourth, goes through.
  api.fail("get_buffer", 2, kDxgiDeviceRemoved);
  EXPECT_FALSE(state().ensure_swap_chain(&error));
  EXPECT_EQ("IDXGISwapChain::GetBuffer(DX12 GE) failed (HRESULT=0x887A0005)", error);
  EXPECT_FALSE(state().swap_chain);
  EXPECT_EQ(0u, state().swap_width);
  EXPECT_EQ(0, state().status.swapchain);
  EXPECT_EQ(before, api.live);
  ASSERT_TRUE(state().ensure_swap_chain(&error)) << error;
  EXPECT_TRUE(state().back_buffers[0]);
  EXPECT_TRUE(state().back_buffers[1]);
}

TEST_F(Dx12PresentTest, AFailedResizeDropsTheSwapChain) {
  attach_and_make(&window_a);
  api.client_width = 320;
  api.fail("resize_buffers", 1, kDx12InvalidArg);
  EXPECT_FALSE(state().ensure_swap_chain(&error));
  EXPECT_EQ("IDXGISwapChain::ResizeBuffers(DX12 GE) failed (HRESULT=0x80070057)", error);
  EXPECT_FALSE(state().swap_chain);
  // The client is still 320 wide; with the chain gone this makes a new one of that size instead of
  // resizing.
  ASSERT_TRUE(state().ensure_swap_chain(&error)) << error;
  EXPECT_EQ(320u, state().swap_width);
}

TEST_F(Dx12PresentTest, CreationFailuresNameTheirCalls) {
  struct Case {
    const char* call;
    const char* label;
  };
  const Case cases[] = {
      {"create_heap", "CreateDescriptorHeap(DX12 GE swap RTV)"},
      {"create_swap_chain", "CreateSwapChainForHwnd(DX12 GE)"},
      {"query_swap_chain3", "Query IDXGISwapChain3(DX12 GE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    start_native();
    dx12_attach_window(&window_a);
    const int before = api.live;
    // Counted from the calls already recorded, since earlier passes and the start may have used
    // the same call.
    api.fail(c.call, api.count(c.call) + 1, kDx12Fail);
    // A refused creation is tried again without tearing, so both attempts have to fail for the
    // error to reach the caller.
    if (std::string(c.call) == "create_swap_chain") api.fail(c.call, api.count(c.call) + 2, kDx12Fail);
    EXPECT_FALSE(state().ensure_swap_chain(&error));
    EXPECT_EQ(std::string(c.label) + " failed (HRESULT=0x80004005)", error);
    EXPECT_EQ(before, api.live);
    EXPECT_FALSE(state().swap_chain);
  }
}

TEST_F(Dx12PresentTest, PresentDrawsTheTargetLetterboxedIntoTheBackBuffer) {
  api.client_width = 960;
  api.client_height = 1000;
  attach_and_make(&window_a);
  ASSERT_TRUE(state().create_target(0x04000000, &error));
  FramebufferTarget& t = *state().find_target(0);
  state().list_open = true;
  state().transition_target_to_render(t);
  api.calls.clear();
  ASSERT_TRUE(state().present_display_target(t, &error)) << error;
  const std::vector<std::string> expected = {
      "client_size",       "current_back_buffer", "barrier 4->8192",  "barrier 128->4096",
      "resolve",           "barrier 4096->128",   "barrier 0->4",     "set_target",
      "clear_target",      "set_viewport",        "set_scissor",      "set_pipeline",
      "set_root_signature", "set_heaps",          "set_root_table 0", "create_sampler",
      "set_root_table 1",  "set_root_constants 3 21", "draw 3",       "barrier 4->0",
  };
  // The whole sequence is compared in order: the target is resolved into its texture and made
  // readable before the back buffer goes from present (0) to render target (4), and back to 0 once
  // the draw is recorded.
  EXPECT_EQ(expected, api.calls);
  // 480 x 272 fitted into 960 x 1000: 960 x 544, centred vertically.
  EXPECT_EQ((std::array<float, 4>{0, 228, 960, 544}), api.viewport);
  // The present sampler: point filtering, clamped, cached after the first use.
  EXPECT_EQ(0u, api.samplers.back().filter);
  EXPECT_EQ(3u, api.samplers.back().address_u);
  api.calls.clear();
  ASSERT_TRUE(state().present_display_target(t, &error));
  EXPECT_EQ(0, api.count("create_sampler"));
  state().list_open = false;
}

}  // namespace
}  // namespace tervalo

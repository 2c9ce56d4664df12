#pragma once

// A runtime with the profile installed and the display component provided,
// every process-wide family of the display fresh, and a verb that calls a
// sceDisplay function the way an import thunk does:
//   call(PSP(sceDisplaySetFrameBuf), {0x04000000, 512, 3, 0})

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "guest/sdk/psp_functions.h"
#include "hle/profile.h"
#include "hle/sub_interrupts.h"
#include "host/display_state.h"
#include "host/frame_limiter.h"
#include "host/host_display.h"
#include "host/sce_display.h"
#include "host/vblank_hub.h"
#include "runtime/frame_time_counters.h"
#include "tests/hle/kernel_fixture.h"

#define PSP(name) PSP_MODULE_NAME(name), PSP_NID(name)

namespace display_test {

inline void reset_display_process_state() {
  tervalo::vblank_services() = {};
  tervalo::vblank_switches() = {};
  tervalo::vblank_hub_state() = {};
  tervalo::host_display_state() = {};
  tervalo::display_state() = {};
  tervalo::pace_anchor() = {};
  tervalo::frame_time_counters() = {};
  marl::sub_interrupt_table() = {};
}

class DisplayTest : public hle_test::KernelTest {
 public:
  static constexpr uint32_t kData = 0x08900000;  // free guest RAM
  static constexpr uint32_t kEdram = 0x04000000;

  DisplayTest() {
    reset_display_process_state();
    // The hub never paces on host time in these tests.
    tervalo::vblank_services().limit_frame_rate = nullptr;
    tervalo::provide_display_component();
    testing::internal::CaptureStderr();
    marl::install_profile(runtime(), 0x08C40000);
    testing::internal::GetCapturedStderr();
  }
  ~DisplayTest() override { reset_display_process_state(); }

  // Calls the handler with a0..a3 and returns v0; other registers keep `fill`.
  uint32_t call(const char* module, uint32_t nid, std::array<uint32_t, 4> args = {},
                uint32_t fill = 0xDEADBEEF) {
    context_ = tervalo::AllegrexContext{};
    context_.gpr[tervalo::kV0] = fill;
    for (unsigned i = 0; i < 4; ++i) context_.gpr[tervalo::kA0 + i] = args[i];
    runtime().call_hle(module, nid, context_);
    return context_.gpr[tervalo::kV0];
  }

  uint64_t& now_us() { return marl::scheduler_clock().virtual_time_us; }

  tervalo::AllegrexContext context_;
};

}  // namespace display_test

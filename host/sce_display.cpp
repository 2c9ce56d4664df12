/*
 * Keeps the display mode and framebuffer that the guest sets, and answers its queries from that
 * record or from the scheduler's virtual time. The setters check their arguments before storing,
 * so a refused call leaves the previous state whole. Wait calls are passed to vblank_hub, whose
 * count is also lent to the scheduler. The reset steps return the pacing anchor and the display
 * state to their defaults separately.
 */
#include "host/sce_display.h"

#include <bit>
#include <cstdio>
#include <string>

#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "host/display_state.h"
#include "host/frame_limiter.h"
#include "host/vblank_hub.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

void display_diag_line(const std::string& text) {
  if (!env_exists("TERVALO_DISPLAY_DIAG")) return;
  std::fputs((text + "\n").c_str(), stderr);
}

// Stores each value through its pointer in a0, a1, a2 (0 = skipped); the first
// unmapped pointer ends with 0x800200D3, earlier stores staying.
void store_through_pointers(Runtime& runtime, AllegrexContext& context, const uint32_t (&values)[3]) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t pointer = context.gpr[kA0 + i];
    if (pointer == 0) continue;
    if (!runtime.memory.is_mapped(pointer, 4)) {
      context.gpr[kV0] = kErrorInvalidPointer;
      return;
    }
    runtime.memory.write32(pointer, values[i]);
  }
  context.gpr[kV0] = 0;
}

uint64_t hub_vblank_count() { return vblank_hub_state().vblank_count; }

}  // namespace

DisplayState& display_state() {
  static DisplayState state;
  return state;
}

void sceDisplaySetMode(Runtime&, AllegrexContext& context) {
  const uint32_t mode = context.gpr[kA0];
  const uint32_t width = context.gpr[kA1];
  const uint32_t height = context.gpr[kA2];
  // The arguments are unsigned, so a negative guest value arrives as a huge one and fails the
  // upper bound.
  if (mode != 0 || width < 1 || width > 480 || height < 1 || height > 272) {
    context.gpr[kV0] = kErrorInvalidArgument;
    return;
  }
  DisplayState& state = display_state();
  state.mode = 0;
  state.width = width;
  state.height = height;
  display_diag_line("[display] mode=0 " + std::to_string(width) + "x" + std::to_string(height));
  context.gpr[kV0] = 0;
}

void sceDisplayGetMode(Runtime& runtime, AllegrexContext& context) {
  const DisplayState& state = display_state();
  store_through_pointers(runtime, context, {state.mode, state.width, state.height});
}

void sceDisplaySetFrameBuf(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[kA0];
  const uint32_t stride = context.gpr[kA1];
  const uint32_t format = context.gpr[kA2];
  const uint32_t sync = context.gpr[kA3];
  DisplayState& state = display_state();
  // Address 0 is accepted and stored without a mapping check.
  if (address != 0 && !runtime.memory.is_mapped(address, 4)) {
    context.gpr[kV0] = kErrorInvalidPointer;
    return;
  }
  // The lower stride bound follows the last mode set: at width 480 a stride of 479 is refused and
  // 512 passes. Stride 0 skips both bounds. Setting a wider mode later does not recheck a stride
  // already stored.
  if ((stride != 0 && (stride < state.width || stride > 2048)) || format > 3 || sync > 1) {
    context.gpr[kV0] = kErrorInvalidArgument;
    return;
  }
  state.address = address;
  state.stride = stride;
  state.format = format;
  state.sync = sync;
  display_diag_line("[display] framebuffer=" + format_hex32(address) +
                    " stride=" + std::to_string(stride) + " format=" + std::to_string(format) +
                    " sync=" + std::to_string(sync));
  context.gpr[kV0] = 0;
}

void sceDisplayGetFrameBuf(Runtime& runtime, AllegrexContext& context) {
  // Checked before any pointer is written. The values 0 and 1 give the same answer, since one
  // framebuffer record is kept.
  if (context.gpr[kA3] >= 2) {
    context.gpr[kV0] = kErrorInvalidArgument;
    return;
  }
  const DisplayState& state = display_state();
  store_through_pointers(runtime, context, {state.address, state.stride, state.format});
}

void sceDisplayGetFramePerSec(Runtime&, AllegrexContext& context) {
  // The result goes back in the first float register and v0 is left alone. Giving the float by its
  // bits fixes the exact pattern the guest sees.
  context.fpr[0] = std::bit_cast<float>(uint32_t{0x426FC29F});
}

void sceDisplayGetVcount(Runtime&, AllegrexContext& context) {
  const uint64_t time = marl::scheduler_clock().virtual_time_us;
  // Derived from virtual time at 60 per second, not from the hub's count. Multiplying first keeps
  // the fraction: 16,666 us gives 0 and 16,667 us gives 1.
  context.gpr[kV0] = static_cast<uint32_t>(time * 60 / 1'000'000);
}

void sceDisplayIsVblank(Runtime&, AllegrexContext& context) {
  const uint64_t time = marl::scheduler_clock().virtual_time_us;
  // The blank lies at the start of each period and includes its last microsecond, so a time that
  // is an exact multiple of the period reports 1.
  context.gpr[kV0] = time % kVblankPeriodUs <= kVblankBlankUs ? 1 : 0;
}

HleHandler display_handler(Runtime&, std::string_view function, marl::Variant) {
  if (function == "sceDisplaySetMode") return sceDisplaySetMode;
  if (function == "sceDisplayGetMode") return sceDisplayGetMode;
  if (function == "sceDisplaySetFrameBuf") return sceDisplaySetFrameBuf;
  if (function == "sceDisplayGetFrameBuf") return sceDisplayGetFrameBuf;
  if (function == "sceDisplayGetFramePerSec") return sceDisplayGetFramePerSec;
  if (function == "sceDisplayGetVcount") return sceDisplayGetVcount;
  if (function == "sceDisplayIsVblank") return sceDisplayIsVblank;
  // All four wait names share one handler, so the callback and start forms behave alike.
  if (function == "sceDisplayWaitVblank" || function == "sceDisplayWaitVblankCB" ||
      function == "sceDisplayWaitVblankStart" || function == "sceDisplayWaitVblankStartCB") {
    return vblank_hub;
  }
  return {};
}

void reset_display(Runtime&, marl::ProfileStep step, uint32_t) {
  // This step resets only the anchor and leaves the display state for its own step.
  if (step == marl::ProfileStep::kLooseWords) {
    pace_anchor() = PaceAnchor{};
    return;
  }
  if (step != marl::ProfileStep::kDisplay) return;
  display_state() = DisplayState{};
  reset_vblank_hub_frame_state();
  // The scheduler receives a function, not a number, so each call through it reads the hub's
  // current count.
  marl::scheduler_links().vblank_count = &hub_vblank_count;
}

void provide_display_component() {
  marl::provide_component(marl::Component::kDisplay, {&display_handler, &reset_display});
}

}  // namespace tervalo

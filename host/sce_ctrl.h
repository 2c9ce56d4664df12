#pragma once

// The sceCtrl module: sampling cycle and mode, the four buffer reads (Peek
// and Read alike, Positive and Negative) and the latch, all reporting the
// current vblank at once; the vblank's button word, which ORs the host pad,
// the controller-step harness and the replay table; and the replay table
// itself: eight pulses from TERVALO_CTRL_PULSE{,2..8}_{BUTTONS,START_VBLANK,
// END_VBLANK,LX,LY} and the lines of the KESTRIN_INPUT_REPLAY file.
//
// Main thread only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace tervalo {

inline constexpr uint32_t kCtrlErrorInvalidValue = 0x80000103;

struct ControllerReplayEntry {
  uint32_t buttons = 0;
  uint64_t start_vblank = 0;
  uint64_t end_vblank = 0;  // inclusive, never below start
  uint8_t analog_x = 128;
  uint8_t analog_y = 128;
  uint8_t x_set = 0;
  uint8_t y_set = 0;
};

// The table holds the eight pulses and at most 9,993 file entries.
inline constexpr size_t kMaxReplayEntries = 10'001;

// Builds the table from the environment and the replay file. Throws
// tervalo::Error: "Unable to read controller replay", "Malformed controller
// replay line <n>", "Negative controller replay field", "Invalid controller
// replay number" (also for a field that is not a number or does not fit 64
// bits), "Controller replay value outside allowed range". Logs
// "[controller] loaded <n> controller-only replay intervals" after a file.
std::vector<ControllerReplayEntry> load_controller_replay();
// The table, built on the first call and kept.
const std::vector<ControllerReplayEntry>& controller_replay_table();
// Forgets the table and the sampling state; for tests.
void reset_controller_state();

// The PSP button word of the current vblank.
uint32_t read_pad_buttons_for_vblank();

struct CtrlSampling {
  uint32_t cycle = 0;
  uint32_t mode = 0;  // 0 digital, 1 analog
};
CtrlSampling& ctrl_sampling();

void sceCtrlSetSamplingCycle(Runtime& runtime, AllegrexContext& context);
void sceCtrlGetSamplingCycle(Runtime& runtime, AllegrexContext& context);
void sceCtrlSetSamplingMode(Runtime& runtime, AllegrexContext& context);
void sceCtrlGetSamplingMode(Runtime& runtime, AllegrexContext& context);
void sceCtrlReadBufferPositive(Runtime& runtime, AllegrexContext& context);
void sceCtrlReadBufferNegative(Runtime& runtime, AllegrexContext& context);
void sceCtrlReadLatch(Runtime& runtime, AllegrexContext& context);

// The ctrl component: lookup and reset (the sampling state at the pad step).
HleHandler ctrl_handler(Runtime& runtime, std::string_view function, marl::Variant variant);
void reset_ctrl(Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);
// Enters the ctrl component; call before marl::install_profile.
void provide_ctrl_component();

}  // namespace tervalo

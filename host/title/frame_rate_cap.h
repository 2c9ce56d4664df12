#pragma once

// The frame-rate cap. The game keeps its frame rate in two float words of
// its own data; once per vblank the cap writes the configured rate into each
// word that holds 20.0 or the previously written cap, so any other rate the
// game sets for itself is left alone. The rate comes from
// KESTRIN_FRAME_RATE_CAP or from the in-game setting "PC.FrameRateCap".
// Main thread only, inside the vblank handler.

#include <cstdint>

#include "runtime/runtime.h"

namespace kestrin {

// The game's frame-rate words.
inline constexpr uint32_t kFrameRateWordA = 0x08B1CBB8;
inline constexpr uint32_t kFrameRateWordB = 0x08B285CC;

struct FrameRateCapState {
  float cap = -1.0f;          // below 0: the environment is unread; 0: no cap
  float previous_cap = 0.0f;  // the cap before its last change
  bool start_read = false;
  uint64_t start_vblank = 0;  // KESTRIN_FRAME_RATE_CAP_START_VBLANK
};
// The one instance; a test resets it with `frame_rate_cap_state() = {};`.
FrameRateCapState& frame_rate_cap_state();

// KESTRIN_FRAME_RATE_CAP read strictly: unset or empty gives 0; otherwise the
// whole value must be a number that is 0 or lies in 20..240, else throws
// tervalo::Error "KESTRIN_FRAME_RATE_CAP must be 0 or a frame rate from 20
// to 240".
float read_frame_rate_cap();

// Once per vblank: reads the cap on first use (throwing as above), then
// writes it into each mapped frame-rate word holding 20.0 or the previous
// cap, from the start vblank on.
void apply_frame_rate_cap(tervalo::Runtime& runtime);

// A new rate (the in-game setting, already clamped): when it differs from
// the cap (a NaN on either side counts as different), the cap becomes the
// previous cap and `rate` the cap. Set before the first vblank it replaces
// the environment for good.
void set_frame_rate_cap(float rate);

}  // namespace kestrin

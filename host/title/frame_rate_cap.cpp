/*
 * Overwrites the game's two frame-rate words with a configured rate, once per vblank. The rate,
 * its predecessor and the start vblank live in one shared state, which apply_frame_rate_cap fills
 * from the environment on first use and set_frame_rate_cap can change at run time.
 */
#include "host/title/frame_rate_cap.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/vblank_hub.h"
#include "runtime/environment.h"

namespace kestrin {
namespace {

constexpr uint32_t kTwentyBits = 0x41A00000;  // 20.0f

[[noreturn]] void throw_bad_cap() {
  throw tervalo::Error("KESTRIN_FRAME_RATE_CAP must be 0 or a frame rate from 20 to 240");
}

void cap_word(tervalo::Runtime& runtime, uint32_t address, uint32_t cap_bits,
              uint32_t previous_bits) {
  if (!runtime.memory.is_mapped(address, 4)) return;
  const uint32_t word = runtime.memory.read32(address);
  // With a previous cap of 30 and a new one of 60, a word holding 20.0 or 30.0 becomes 60.0 and
  // one holding 25.0 stays. The zero test keeps a previous cap of 0.0 from matching a word that
  // holds 0.
  if (word == kTwentyBits || (previous_bits != 0 && word == previous_bits)) {
    runtime.memory.write32(address, cap_bits);
  }
}

}  // namespace

FrameRateCapState& frame_rate_cap_state() {
  static FrameRateCapState state;
  return state;
}

float read_frame_rate_cap() {
  const std::optional<std::string> value = tervalo::env_value("KESTRIN_FRAME_RATE_CAP");
  if (!value || value->empty()) return 0.0f;
  const char* text = value->c_str();
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success.
  errno = 0;
  const float rate = std::strtof(text, &end);
  // Rejects text without a number, trailing characters such as "30fps", and "inf" or "nan", which
  // strtof accepts.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(rate)) throw_bad_cap();
  if (rate != 0.0f && !(rate >= 20.0f && rate <= 240.0f)) throw_bad_cap();
  return rate;
}

void apply_frame_rate_cap(tervalo::Runtime& runtime) {
  FrameRateCapState& s = frame_rate_cap_state();
  // The reader returns 0 or 20 to 240, so the environment is read only once.
  if (s.cap < 0.0f) s.cap = read_frame_rate_cap();
  if (s.cap == 0.0f) return;
  if (!s.start_read) {
    s.start_vblank = tervalo::env_u64("KESTRIN_FRAME_RATE_CAP_START_VBLANK", 0);
    s.start_read = true;
  }
  if (tervalo::vblank_hub_state().vblank_count < s.start_vblank) return;
  const uint32_t cap_bits = std::bit_cast<uint32_t>(s.cap);
  const uint32_t previous_bits = std::bit_cast<uint32_t>(s.previous_cap);
  cap_word(runtime, kFrameRateWordA, cap_bits, previous_bits);
  cap_word(runtime, kFrameRateWordB, cap_bits, previous_bits);
}

void set_frame_rate_cap(float rate) {
  FrameRateCapState& s = frame_rate_cap_state();
  if (rate == s.cap) return;  // false for a NaN on either side
  s.previous_cap = s.cap;
  s.cap = rate;
}

}  // namespace kestrin

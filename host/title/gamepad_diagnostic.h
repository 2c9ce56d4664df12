#pragma once

// The gamepad sample file (KESTRIN_GAMEPAD_DIAGNOSTIC): a scripted
// controller for tests and diagnosis. Its first line holds nine integers:
//   sequence connected left_x left_y right_x right_y left_trigger
//   right_trigger buttons
// A line with a higher sequence replaces the sample the modern controls
// apply; an equal one changes nothing; a lower one ends the run. Main thread
// only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "host/host_input.h"

namespace kestrin {

struct GamepadDiagnosticLine {
  uint64_t sequence = 0;
  tervalo::HostPadSample sample;  // connected and usable both the connected field
};

// The first line's nine fields, or nothing when the line holds anything
// else (a tenth field, a value outside its range: sticks -32768..32767,
// triggers and buttons 0..32767, connected 0 or 1).
std::optional<GamepadDiagnosticLine> parse_gamepad_diagnostic_line(std::string_view line);

// What the sample file holds now, with `highest_sequence` the highest
// sequence accepted so far (updated here). A file that cannot be opened
// gives an all-zero sample. A new sequence logs one "[gamepad008] " line
// with `frame` and replaces `stored`; the result is `stored`. Throws
// tervalo::Error "Invalid KESTRIN_GAMEPAD_DIAGNOSTIC sample" for a bad first
// line (one longer than 64 KiB included) and "Gamepad diagnostic sequence
// moved backwards" for a lower sequence.
tervalo::HostPadSample read_gamepad_diagnostic_sample(const std::filesystem::path& path,
                                                      uint64_t frame, uint64_t& highest_sequence,
                                                      tervalo::HostPadSample& stored);

}  // namespace kestrin

#pragma once

// Which of the game's per-actor control maps the player owns. The game's
// control-map update and reset functions are wrapped: in the modern scheme
// the wrappers note each call the game makes from its one accepted call
// site, then run the game's own code unchanged. Values go only to the owned
// map, and held input is released when ownership changes. Main thread only.

#include <cstdint>
#include <map>

#include "runtime/runtime.h"

namespace kestrin {

// The guest addresses of the two wrapped functions (a0 = the control map)
// and the return addresses of their one accepted call each.
inline constexpr uint32_t kControlMapUpdate = 0x0889679C;
inline constexpr uint32_t kControlMapReset = 0x088968E8;
inline constexpr uint32_t kAcceptedUpdateCaller = 0x08A5E3D4;
inline constexpr uint32_t kAcceptedResetCaller = 0x08A5E3FC;
// The guest page of the translated unit that holds both functions.
inline constexpr uint32_t kControlMapPage = 0x08896000;

inline constexpr size_t kMaximumControlMaps = 256;
inline constexpr uint32_t kOwnershipTraceLines = 2000;

struct ControlMapEntry {
  bool updated = true;  // the last accepted call was an update, not a reset
  uint64_t frame = 0;   // modern_controls_frame at that call
};

// The tracker's process-wide state; a test resets it with
// `control_map_tracker() = {};`.
struct ControlMapTracker {
  std::map<uint32_t, ControlMapEntry> maps;  // at most kMaximumControlMaps
  uint32_t tracked = 0;                      // 0: none
  uint32_t trace_lines = 0;
  tervalo::GuestFunction original_unit = nullptr;  // the game's code for both functions
};
ControlMapTracker& control_map_tracker();

// Resets the tracker, keeps `unit_entry` (the entry function of the
// translated unit holding both functions) and registers
// ownership_map_update_wrapper at both addresses (as
// original_map_update_with_ownership009 and
// original_map_reset_with_ownership009). A null entry throws tervalo::Error
// "Missing original control-map unit". In the modern scheme logs one
// "[ownership009] " line.
void install_control_map_ownership_hook(tervalo::Runtime& runtime,
                                        tervalo::GuestFunction unit_entry);

// The wrapper registered at both functions: in the modern scheme notes the
// call (update when pc is kControlMapUpdate), then runs the kept unit entry
// with the same context and returns its result. Throws "Missing original
// control-map unit" when none is kept.
uint64_t ownership_map_update_wrapper(tervalo::Runtime* runtime, tervalo::AllegrexContext* context);

// Notes one call of the update (`update`) or reset function for `map` from
// return address `caller`; calls from elsewhere are ignored. With
// KESTRIN_TRACE_CONTEXTS set, logs "[ownership009] frame=..." for each
// change (at most kOwnershipTraceLines lines).
void track_control_map_ownership(uint32_t map, bool update, uint32_t caller);

// Whether the player owns `map`, which becomes the tracked map (a change of
// tracked map releases held input). A map without an entry is owned while
// the table has room. Not owned releases held input.
bool is_tracked_control_map(uint32_t map);

// The tracked map's last accepted call was an update at most 3 frames ago.
bool control_map_recently_changed();

// Empties the table, forgets the tracked map and the trace count.
void reset_control_map_tracker();

}  // namespace kestrin

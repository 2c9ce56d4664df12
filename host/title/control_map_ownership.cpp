/*
 * Keeps a table of control maps, recording for each whether its last accepted call was an update
 * or a reset, and decides from it which map may receive modern values. The wrapper feeds the table
 * as the game calls its update and reset functions; is_tracked_control_map reads it and also moves
 * the tracked map. Both paths release held actions when ownership shifts, so a button held for one
 * map does not carry over to the next.
 */
#include "host/title/control_map_ownership.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "host/title/modern_controls.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace kestrin {
namespace {

[[noreturn]] void throw_missing_unit() {
  throw tervalo::Error("Missing original control-map unit");
}

void log_text(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void trace_ownership(uint32_t map, const ControlMapEntry& entry, bool tracked) {
  std::ostringstream line;
  line << "[ownership009] frame=" << modern_controls_frame() << " map=0x" << std::hex << map
       << std::dec << " updated=" << (entry.updated ? 1 : 0) << " tracked=" << (tracked ? 1 : 0)
       << "\n";
  log_text(line.str());
}

}  // namespace

ControlMapTracker& control_map_tracker() {
  static ControlMapTracker tracker;
  return tracker;
}

// Leaves original_unit in place, so the registered wrapper still works after a reset.
void reset_control_map_tracker() {
  ControlMapTracker& t = control_map_tracker();
  t.maps.clear();
  t.tracked = 0;
  t.trace_lines = 0;
}

void install_control_map_ownership_hook(tervalo::Runtime& runtime,
                                        tervalo::GuestFunction unit_entry) {
  reset_control_map_tracker();
  // Has to follow the reset and come before the registrations, as the wrapper throws without a
  // kept unit.
  control_map_tracker().original_unit = unit_entry;
  if (unit_entry == nullptr) throw_missing_unit();
  runtime.register_function(kControlMapUpdate, ownership_map_update_wrapper,
                            "original_map_update_with_ownership009");
  runtime.register_function(kControlMapReset, ownership_map_update_wrapper,
                            "original_map_reset_with_ownership009");
  if (modern_scheme_enabled()) {
    log_text(
        "[ownership009] following original actor map update/reset; held input requires release "
        "after ownership change\n");
  }
}

uint64_t ownership_map_update_wrapper(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  const tervalo::GuestFunction original = control_map_tracker().original_unit;
  if (original == nullptr) throw_missing_unit();
  if (modern_scheme_enabled()) {
    // Noted before the game's code runs, because that code may overwrite a0, ra and pc.
    track_control_map_ownership(context->gpr[tervalo::kA0], context->pc == kControlMapUpdate,
                                context->gpr[tervalo::kRa]);
  }
  return original(runtime, context);
}

void track_control_map_ownership(uint32_t map, bool update, uint32_t caller) {
  if (caller != (update ? kAcceptedUpdateCaller : kAcceptedResetCaller)) return;
  ControlMapTracker& t = control_map_tracker();
  auto found = t.maps.find(map);
  if (found == t.maps.end()) {
    // When the table is full a new map gets no entry, and is_tracked_control_map then reports it
    // as not owned.
    if (t.maps.size() >= kMaximumControlMaps) return;
    found = t.maps.emplace(map, ControlMapEntry{}).first;
  }
  ControlMapEntry& entry = found->second;
  // A new entry starts with updated true, so a map's first update counts as no change, while a
  // first reset is traced.
  const bool previously_updated = entry.updated;
  entry.updated = update;
  entry.frame = modern_controls_frame();
  const bool tracked = map == t.tracked;
  // For the tracked map, the sequence update, reset, update, update releases on the reset and on
  // the update right after it, but not on the last one.
  if (tracked && (!update || !previously_updated)) release_held_actions();
  if (update && previously_updated) return;  // nothing changed worth a line
  if (t.trace_lines < kOwnershipTraceLines && tervalo::env_exists("KESTRIN_TRACE_CONTEXTS")) {
    ++t.trace_lines;
    trace_ownership(map, entry, tracked);
  }
}

bool is_tracked_control_map(uint32_t map) {
  ControlMapTracker& t = control_map_tracker();
  if (map != t.tracked) {
    // Going from no tracked map to the first one releases nothing.
    if (t.tracked != 0) release_held_actions();
    t.tracked = map;
  }
  const auto found = t.maps.find(map);
  const bool owned =
      found != t.maps.end() ? found->second.updated : t.maps.size() < kMaximumControlMaps;
  // Runs on every query while the map is not owned, not just on the change.
  if (!owned) release_held_actions();
  return owned;
}

bool control_map_recently_changed() {
  const ControlMapTracker& t = control_map_tracker();
  if (t.tracked == 0) return false;
  const auto found = t.maps.find(t.tracked);
  if (found == t.maps.end() || !found->second.updated) return false;
  // Each accepted update refreshes the frame, repeated ones included: after an update at frame 100
  // this holds through frame 103 and fails at 104.
  return modern_controls_frame() - found->second.frame <= 3;
}

}  // namespace kestrin

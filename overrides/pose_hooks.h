#pragma once

// What the pose hooks (model_hooks.h: capture_pose_snapshot at the part
// function's entry, record_emitter_pose at the command writer's store)
// share with their tests.
//
// capture_pose_snapshot runs while KESTRIN_TRACE_MODEL_SUBMISSIONS or
// KESTRIN_OVERRIDE_ROOT is set to a non-empty value (both read once, at
// first use). For a mesh with a skinned replacement it feeds the skin pose
// store and submits the part to the command pose store; for the mesh named
// "drone_trooper", while the submissions trace is on, it feeds the trace
// pose store and writes one line per part to the model-submission trace
// (at most 256 lines per run).
//
// Main thread only, inside a unit body.

#include <string>

namespace kestrin::overrides {

// `value` in general notation with 9 significant digits (1 as "1", 0.1f as
// "0.100000001", 1e-5f as "9.99999975e-06").
std::string format_trace_float(float value);

// Tests: reads the capture hook's switches again, closes the
// model-submission trace and restarts its count.
void reset_pose_capture_trace();

}  // namespace kestrin::overrides

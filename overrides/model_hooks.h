#pragma once

// The hooks that the game's translated units call at six fixed guest
// addresses (the hook sites of titles/qrvs40713.title), each right after the
// case label of its site, so once per pass whether the body is entered at
// the site or runs into it. Each takes the runtime and the live guest
// context, reads guest registers and memory only, changes no guest state
// and throws nothing. They do nothing yet: the model traces, the model and
// pose capture and the emitter records will fill them.
//
// Main thread only, inside a unit body.

#include "runtime/runtime.h"

namespace kestrin::overrides {

// At 0x088267D4: the name of the model being traced (the string at v0).
void trace_model_name(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x08826800: one record of the model trace when v0 is 1.
void trace_model_record(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x0882BA6C: the current model name, for the replacement lookups.
void capture_model_name(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x088F7428: the guest mesh being loaded (name, vertex and index buffers).
void record_model_load(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x08905E90: the pose of the model being submitted.
void capture_pose_snapshot(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x08A97B7C: an emitter pose for the open command pose batch.
void record_emitter_pose(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

}  // namespace kestrin::overrides

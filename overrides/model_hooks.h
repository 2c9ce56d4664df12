#pragma once

// The hooks that the game's translated units call at six fixed guest
// addresses (the hook sites of titles/qrvs40713.title), each right after the
// case label of its site, so once per pass whether the body is entered at
// the site or runs into it. Each takes the runtime and the live guest
// context, reads guest registers and memory only, changes no guest state
// and throws nothing. Each does nothing unless its switches are set
// (model_traces.h): the model trace hooks need KESTRIN_TRACE_MODELS, the
// name capture and the model-load hook any switch of the model features.
// The pose capture needs KESTRIN_OVERRIDE_ROOT or
// KESTRIN_TRACE_MODEL_SUBMISSIONS (pose_hooks.h), the emitter a part armed
// by the capture (command_pose_store.h).
//
// Main thread only, inside a unit body.

#include "runtime/runtime.h"

namespace kestrin::overrides {

// At 0x088267D4: the name of the model being traced (the string at v0).
void trace_model_name(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x08826800: one record of the model trace when v0 is 1.
void trace_model_record(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x0882BA6C: the current model name, for the replacement lookups: the
// printable name at v0 (at most 511 characters) when the word at s0 + 16
// is 0; else the name becomes empty.
void capture_model_name(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x088F7428: records the guest mesh whose record is at s4, keyed by the
// word at sp, under the current model name, and writes its "load" line to
// the render-resources trace.
void record_model_load(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x08905E90, the part function: part a2 of the mesh whose record
// pointer is at 0x08BB1E5C, its matrix at a3, the camera at 0x08BB1E00.
void capture_pose_snapshot(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// At 0x08A97B7C, the command writer's store of four words at v0 when
// called from the part function (ra 0x08905FFC or 0x08906058): the address
// of the armed part's PRIM word (v0 + 12) for the command pose store.
void record_emitter_pose(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

}  // namespace kestrin::overrides

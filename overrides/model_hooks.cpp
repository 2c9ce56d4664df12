// The model hooks. Until the replacement-asset services exist, each hook
// leaves guest state and the run untouched.

#include "overrides/model_hooks.h"

namespace kestrin::overrides {

void trace_model_name(tervalo::Runtime&, tervalo::AllegrexContext&) {}
void trace_model_record(tervalo::Runtime&, tervalo::AllegrexContext&) {}
void capture_model_name(tervalo::Runtime&, tervalo::AllegrexContext&) {}
void record_model_load(tervalo::Runtime&, tervalo::AllegrexContext&) {}
void capture_pose_snapshot(tervalo::Runtime&, tervalo::AllegrexContext&) {}
void record_emitter_pose(tervalo::Runtime&, tervalo::AllegrexContext&) {}

}  // namespace kestrin::overrides

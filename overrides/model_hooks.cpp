// The model-load hook; capture_model_name, trace_model_name and
// trace_model_record live with the traces they feed (model_traces.cpp), the
// pose hooks with the command pose store's traffic (pose_hooks.cpp).

#include "overrides/model_hooks.h"

#include "overrides/guest_meshes.h"
#include "overrides/model_traces.h"

namespace kestrin::overrides {

void record_model_load(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  if (!model_feature_switches_set()) return;
  const tervalo::GuestMemory& memory = runtime.memory;
  const uint32_t record = context.gpr[20];
  const uint32_t sp = context.gpr[29];
  if (record == 0 || !memory.is_mapped(record, 28) || !memory.is_mapped(sp, 16)) return;
  try {
    GuestMesh mesh;
    mesh.name = current_model_name();
    mesh.record = record;
    mesh.key = memory.read32(sp);
    mesh.vertex_base = memory.read32(record + 4);
    mesh.index_base = memory.read32(record + 8);
    mesh.vertex_count = memory.read32(record + 16);
    mesh.index_count = memory.read32(record + 20);
    mesh.stride = memory.read8(record + 24) != 0 ? 24 : 32;
    if (!record_guest_mesh(runtime, mesh)) return;
    if (render_resource_trace_enabled()) write_render_resource_line(guest_mesh_load_line(runtime, mesh));
  } catch (...) {
  }
}

}  // namespace kestrin::overrides

// The volumetric clouds through the layer: the camera recording of the GE
// draw path, the frame's camera, and the cloud pass with its composite.

#include "gpu/dx12/dx12_state.h"
#include "runtime/timestamped_log.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

void move_slot(Dx12GeState& s, Dx12ResourceSlot& slot, uint32_t state) {
  // Direct3D 12 does not accept a transition whose before and after states are equal.
  if (slot.state == state) return;
  if (s.list_open) {
    dx12_api()->barrier(s.command_list.get(), slot.resource.get(), slot.state, state);
  }
  slot.state = state;
}

// Binds `slot` alone as the render target, cleared to clear sky.
void bind_cleared(Dx12GeState& s, Dx12ResourceSlot& slot) {
  Dx12Api& api = *dx12_api();
  Dx12Object* list = s.command_list.get();
  // The transition must come before the clear and the draw, since the previous pass left the slot
  // readable by shaders.
  move_slot(s, slot, kStateRenderTarget);
  api.set_target(list, s.rtv_handle(slot.rtv_slot), 0);
  api.clear_target(list, s.rtv_handle(slot.rtv_slot), {0.0f, 0.0f, 0.0f, 1.0f});
  // Each slot brings its own size, because the march and history targets differ from each other
  // and from the render size.
  api.set_viewport(list, 0.0f, 0.0f, static_cast<float>(slot.width),
                   static_cast<float>(slot.height));
  api.set_scissor(list, 0, 0, static_cast<int32_t>(slot.width), static_cast<int32_t>(slot.height));
}

template <size_t N>
std::span<const uint32_t> words(const std::array<float, N>& values) {
  // Reinterprets the bits without converting them, which keeps the integer settings word intact.
  // The span points into `values`, so the array must outlive it.
  return {reinterpret_cast<const uint32_t*>(values.data()), N};
}

}  // namespace

void dx12_record_camera(std::span<const float, 12> view, std::span<const float, 16> projection,
                        std::span<const float, 6> viewport, std::span<const float, 3> camera,
                        const GeDrawState& state, uint32_t vertex_count) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || !host_settings().VolumetricClouds.Enabled) return;
  std::array<float, 12> v;
  std::array<float, 16> p;
  std::array<float, 6> vp;
  std::array<float, 3> c;
  std::copy(view.begin(), view.end(), v.begin());
  std::copy(projection.begin(), projection.end(), p.begin());
  std::copy(viewport.begin(), viewport.end(), vp.begin());
  std::copy(camera.begin(), camera.end(), c.begin());
  record_cloud_camera(s.cloud_cameras, v, p, vp, c, state, vertex_count);
}

const Dx12CameraCandidate* Dx12GeState::select_cloud_camera() const {
  // The qualifier is needed because the member of the same name hides the free function. The
  // returned pointer aims into cloud_cameras, so it must not be kept while more cameras are
  // recorded.
  const auto chosen = tervalo::select_cloud_camera(cloud_cameras, display_framebuffer_address);
  return chosen ? &cloud_cameras[*chosen] : nullptr;
}

// Marches the clouds into one history target, then draws that target over `target`. The refusals
// come before any command is recorded, so false leaves the list and the history unchanged.
bool Dx12GeState::run_cloud_pass(FramebufferTarget& target, const Dx12CloudState& state) {
  for (const Dx12ResourceSlot& slot : cloud_targets) {
    if (!slot.resource) return false;
  }
  if (!cloud_target_pipeline || !cloud_resolve_pipeline || !cloud_composite_pipeline ||
      !state.enabled()) {
    return false;
  }
  Dx12Api& api = *dx12_api();
  Dx12Object* list = command_list.get();
  const VolumetricCloudSettings& settings = host_settings().VolumetricClouds;
  // Slots 0 and 1 are the history pair and slot 2 is the sparse march target. This is the same
  // slot as plan.write_index, picked early because the plan needs its size.
  Dx12ResourceSlot& written = cloud_targets[1 - cloud_history.last_index];
  Dx12ResourceSlot& march = cloud_targets[2];
  Dx12CloudPassPlan plan = plan_cloud_pass(cloud_history, state, settings, written.width,
                                           written.height, frame_counter);

  // The order matters: descriptor tables refer to the bound heaps, and setting a root signature
  // drops earlier root arguments, so constants and tables follow both.
  api.set_heaps(list, srv_heap.get(), sampler_heap.get());
  api.set_root_signature(list, cloud_root_signature.get());
  api.set_root_constants(list, 0, words(plan.state.values));
  api.set_root_constants(list, 3, words(plan.temporal.values));
  const uint32_t sampler = cloud_sampler();
  // A full pass marches straight into the history slot and reads no earlier image. A sparse pass
  // marches into the small target first, then resolves it into the history slot.
  if (plan.full_resolution) {
    bind_cleared(*this, written);
    api.set_pipeline(list, cloud_target_pipeline.get());
    api.draw_triangles(list, 3);
  } else {
    bind_cleared(*this, march);
    api.set_pipeline(list, cloud_target_pipeline.get());
    api.draw_triangles(list, 3);
    move_slot(*this, march, kStatePixelShaderResource);
    bind_cleared(*this, written);
    api.set_pipeline(list, cloud_resolve_pipeline.get());
    // Chosen by the slot written last, so it never goes by the index of the slot now being drawn.
    api.set_root_table(list, 1, srv_gpu_handle(cloud_srv_pairs[plan.read_index]));
    api.set_root_table(list, 2, sampler_gpu_handle(sampler));
    api.draw_triangles(list, 3);
  }
  move_slot(*this, written, kStatePixelShaderResource);
  if (!plan.log_line.empty()) log_line(plan.log_line);
  // Advancing flips last_index, but `written` is a reference to the slot itself and still names
  // the image just drawn.
  advance_cloud_history(cloud_history, plan);

  transition_target_to_render(target);
  api.set_target(list, rtv_handle(target.rtv_slot), dsv_handle(target.dsv_slot));
  api.set_viewport(list, 0.0f, 0.0f, static_cast<float>(render_width),
                   static_cast<float>(render_height));
  api.set_scissor(list, 0, 0, static_cast<int32_t>(render_width),
                  static_cast<int32_t>(render_height));
  api.set_pipeline(list, cloud_composite_pipeline.get());
  plan.temporal.values[16] = 0.0f;  // CloudFullResolutionMarch
  // Sent again because the list holds the values as they were when last set; the change to `plan`
  // alone would not reach the composite.
  api.set_root_constants(list, 0, words(plan.state.values));
  api.set_root_constants(list, 3, words(plan.temporal.values));
  api.set_root_table(list, 1, srv_gpu_handle(written.srv_slot));
  api.set_root_table(list, 2, sampler_gpu_handle(sampler));
  api.draw_triangles(list, 3);
  return true;
}

}  // namespace tervalo

// Framebuffer targets, their finishing and feedback snapshots, the bloom
// targets and the display framebuffer of the Direct3D 12 renderer.

#include <cstdio>

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_log.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "runtime/timestamped_log.h"

namespace tervalo {
namespace {

// Creates and looks up the GPU textures that stand in for guest framebuffers, and keeps their
// resource states in step with the command list. Targets live in one map keyed by masked address;
// create_target fills it and find_target reads it. A target is drawn into in its render state,
// then finish_target turns it into a picture shaders can sample, resolving MSAA on the way, and
// transition_target_to_render takes it back. These state changes go through move_to, which relies
// on the state stored beside each resource. Feedback snapshots and bloom targets draw on the same
// descriptor slot counters.
constexpr uint32_t kTargetMask = 0x1FFFF0;

// Fills only size, format and starting state; callers add samples, usage flags and a clear value
// where the texture needs them.
Dx12ResourceDesc texture_desc(uint32_t width, uint32_t height, Dx12Format format,
                              uint32_t initial_state) {
  Dx12ResourceDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.initial_state = initial_state;
  return desc;
}

}  // namespace

// `tracked` is the barrier's before-state, so it is updated only after the barrier is recorded.
// Equal states return early because Direct3D 12 rejects a transition whose before and after states
// match.
void Dx12GeState::move_to(Dx12Object* resource, uint32_t& tracked, uint32_t state) {
  if (tracked == state) return;
  if (list_open) dx12_api()->barrier(command_list.get(), resource, tracked, state);
  tracked = state;
}

// The mask drops the low four bits and everything from bit 21 up, so 0x04088004 and 0x00088000
// both find the target 0x88000. The pointer stays valid while other targets are added, until this
// entry is erased.
FramebufferTarget* Dx12GeState::find_target(uint32_t address) {
  const auto found = targets.find(address & kTargetMask);
  return found != targets.end() ? &found->second : nullptr;
}

bool Dx12GeState::create_target(uint32_t address, std::string* error) {
  const uint32_t a = address & kTargetMask;
  // An address that already has a target keeps it at its existing size, and `error` is left
  // untouched.
  if (const FramebufferTarget* existing = find_target(a)) return bool(existing->color);
  if (!device || !rtv_heap || !dsv_heap || !srv_heap || next_rtv_slot >= kDx12RtvCapacity ||
      next_dsv_slot >= kDx12DsvCapacity || next_srv_slot >= kDx12SrvCapacity) {
    *error = kDx12TargetsExhausted;
    return false;
  }
  Dx12Api& api = *dx12_api();
  FramebufferTarget target;
  target.address = a;
  target.rtv_slot = next_rtv_slot++;
  target.dsv_slot = next_dsv_slot++;
  target.srv_slot = next_srv_slot++;

  Dx12ResourceDesc color =
      texture_desc(render_width, render_height, Dx12Format::R8G8B8A8Unorm,
                   kStatePixelShaderResource);
  // Without MSAA the colour texture is drawn into directly. With MSAA it only receives resolves,
  // so it gets no render-target flag, and Direct3D 12 allows a clear value only on render-target
  // or depth-stencil textures.
  if (msaa_count == 1) {
    color.render_target = true;
    color.has_clear = true;
    color.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
  }
  if (!dx12_check(api.create_resource(device.get(), color, target.color.put()),
             "CreateCommittedResource(DX12 framebuffer color)", error)) {
    return false;
  }
  if (msaa_count >= 2) {
    Dx12ResourceDesc msaa = color;
    msaa.samples = msaa_count;
    msaa.quality = msaa_quality;
    msaa.render_target = true;
    msaa.has_clear = true;
    msaa.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    // Must match the initial value of msaa_state, or the first barrier would name a wrong
    // before-state.
    msaa.initial_state = kStateRenderTarget;
    if (!dx12_check(api.create_resource(device.get(), msaa, target.msaa_color.put()),
               "CreateCommittedResource(DX12 framebuffer MSAA color)", error)) {
      return false;
    }
  }
  Dx12ResourceDesc depth =
      texture_desc(render_width, render_height, depth_format, kStateDepthWrite);
  // Depth must have the same sample count and quality as the colour it is bound with.
  depth.samples = msaa_count;
  depth.quality = msaa_quality;
  depth.depth_stencil = true;
  depth.has_clear = true;
  if (!dx12_check(api.create_resource(device.get(), depth, target.depth.put()),
             "CreateCommittedResource(DX12 framebuffer depth)", error)) {
    return false;
  }
  api.create_rtv(device.get(), target.msaa_color ? target.msaa_color.get() : target.color.get(),
                 rtv_handle(target.rtv_slot));
  // Shaders sample the single-sample colour even with MSAA, so they see new drawing only after
  // finish_target has resolved it.
  api.create_srv(device.get(), target.color.get(), {Dx12Format::R8G8B8A8Unorm, 1},
                 srv_handle(target.srv_slot));
  api.create_dsv(device.get(), target.depth.get(), depth_format, msaa_count != 1,
                 dsv_handle(target.dsv_slot));
  const uint32_t srv = target.srv_slot;
  // The target enters the map only once its textures and views exist, so a failed creation is
  // never found by find_target.
  targets.emplace(a, std::move(target));
  target_addresses.insert(a);
  // Counts distinct addresses, so making a target again at a known address does not raise it.
  status.targets_ever = target_addresses.size();
  status.live_targets = targets.size();
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%x", a);
  log_line(std::string("dx12 framebuffer target created address=0x") + hex +
           " size=" + std::to_string(render_width) + "x" + std::to_string(render_height) +
           " msaa=" + std::to_string(msaa_count) + " depth=" + std::to_string(depth_bits) +
           " srv=" + std::to_string(srv));
  return true;
}

// With MSAA, the multisampled colour goes to resolve source and the plain colour to resolve
// destination, then the plain colour becomes readable. Unless asked to keep it as render target,
// the MSAA colour stays a resolve source until transition_target_to_render is called.
void Dx12GeState::finish_target(FramebufferTarget& target, bool keep_msaa_as_render_target) {
  if (!target.msaa_color) {
    move_to(target.color.get(), target.color_state, kStatePixelShaderResource);
    return;
  }
  move_to(target.msaa_color.get(), target.msaa_state, kStateResolveSource);
  move_to(target.color.get(), target.color_state, kStateResolveDest);
  if (list_open) {
    dx12_api()->resolve(command_list.get(), target.color.get(), target.msaa_color.get(),
                        Dx12Format::R8G8B8A8Unorm);
  }
  ++status.msaa_resolves;
  move_to(target.color.get(), target.color_state, kStatePixelShaderResource);
  if (keep_msaa_as_render_target) transition_target_to_render(target);
}

void Dx12GeState::transition_target_to_render(FramebufferTarget& target) {
  if (target.msaa_color) {
    move_to(target.msaa_color.get(), target.msaa_state, kStateRenderTarget);
  } else {
    move_to(target.color.get(), target.color_state, kStateRenderTarget);
  }
}

bool Dx12GeState::create_feedback_snapshot(FramebufferTarget& target, std::string* error) {
  if (target.feedback_snapshot) return true;
  if (next_srv_slot >= kDx12SrvCapacity) {
    *error = kDx12FeedbackExhausted;
    return false;
  }
  Dx12Api& api = *dx12_api();
  if (!dx12_check(api.create_resource(device.get(),
                                 texture_desc(render_width, render_height,
                                              Dx12Format::R8G8B8A8Unorm,
                                              kStatePixelShaderResource),
                                 target.feedback_snapshot.put()),
             "CreateCommittedResource(DX12 feedback snapshot)", error)) {
    return false;
  }
  // Taken only after the texture exists, so a failed creation uses up no slot.
  target.snapshot_srv_slot = next_srv_slot++;
  api.create_srv(device.get(), target.feedback_snapshot.get(), {Dx12Format::R8G8B8A8Unorm, 1},
                 srv_handle(target.snapshot_srv_slot));
  target.snapshot_state = kStatePixelShaderResource;
  return true;
}

// Makes whichever of the two targets is missing, so a call after a partial failure carries on from
// there. A target whose size no longer fits the render size is not rebuilt; the call returns
// false.
bool Dx12GeState::ensure_bloom_targets() {
  const PixelSize size = dx12_bloom_size(render_width, render_height);
  Dx12Api& api = *dx12_api();
  for (BloomTarget& bloom : bloom_targets) {
    if (bloom.resource) {
      if (bloom.width != size.width || bloom.height != size.height) return false;
      continue;
    }
    // The slots are checked before the resource is made, so that a refusal
    // leaves no target without views.
    if (!device || next_rtv_slot >= kDx12RtvCapacity || next_srv_slot >= kDx12SrvCapacity) {
      return false;
    }
    Dx12ResourceDesc desc = texture_desc(size.width, size.height, Dx12Format::R8G8B8A8Unorm,
                                         kStatePixelShaderResource);
    desc.render_target = true;
    desc.has_clear = true;
    // Held locally so that bloom.resource, which marks the target as made, is set only on success.
    Dx12Ref resource;
    if (dx12_failed(api.create_resource(device.get(), desc, resource.put()))) return false;
    bloom.resource = std::move(resource);
    bloom.rtv_slot = next_rtv_slot++;
    bloom.srv_slot = next_srv_slot++;
    api.create_rtv(device.get(), bloom.resource.get(), rtv_handle(bloom.rtv_slot));
    api.create_srv(device.get(), bloom.resource.get(), {Dx12Format::R8G8B8A8Unorm, 1},
                   srv_handle(bloom.srv_slot));
    bloom.state = kStatePixelShaderResource;
    bloom.width = size.width;
    bloom.height = size.height;
    // A new texture holds no earlier frame's bloom to accumulate from.
    bloom_history_valid = false;
  }
  return true;
}

void dx12_set_display_framebuffer(uint32_t address) {
  Dx12GeState& s = dx12_state();
  // Stored even before the renderer is up; the target itself is made only once there is a device.
  s.display_framebuffer_address = address & kTargetMask;
  if (!s.native_initialised || !s.device) return;
  std::string error;
  if (!s.create_target(s.display_framebuffer_address, &error) && !error.empty()) {
    dx12_log_failure("dx12 display framebuffer", error);
  }
  // Also reached when the target already existed. The logical size stays 480x272 whatever the
  // render size; create_target leaves it at zero.
  if (FramebufferTarget* target = s.find_target(s.display_framebuffer_address)) {
    target->logical_width = 480;
    target->logical_height = 272;
  }
}

}  // namespace tervalo

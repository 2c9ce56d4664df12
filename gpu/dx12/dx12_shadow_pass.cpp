// The sun shadow through the layer: the map, its depth view and pipelines,
// the shadow pass, and the run-time switch.

#include <cstdint>
#include <iostream>

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_shadows.h"
#include "gpu/dx12/dx12_state.h"

namespace tervalo {
namespace {

constexpr const char* kShadowsUnavailable = "[shadows] unavailable: ";

// shadow.state is the barrier's "before" state, so it has to follow every transition of the map.
// The early return matters because Direct3D 12 does not accept a transition between two equal
// states.
void move_shadow_map(Dx12GeState& s, uint32_t state) {
  if (s.shadow.state == state) return;
  if (s.list_open) {
    dx12_api()->barrier(s.command_list.get(), s.shadow.map.get(), s.shadow.state, state);
  }
  s.shadow.state = state;
}

// Points the second view of both lighting pairs at the map, or at nothing.
void write_shadow_views(Dx12GeState& s) {
  // Slots without a lighting buffer are skipped. The first view of each pair is left alone; only
  // the one after it changes.
  for (Dx12FrameSlot& slot : s.frame_slots) {
    if (!slot.lighting) continue;
    dx12_api()->create_srv(s.device.get(), s.shadow.map.get(), {Dx12Format::R32Float, 1},
                           s.srv_handle(slot.lighting_srv_pair + 1));
  }
}

// The plain variant reads positions and has no pixel shader, so it writes depth alone. The cutout
// variant adds texture coordinates and a pixel shader.
bool create_shadow_pipeline(Dx12GeState& s, bool cutout, std::string* error) {
  Dx12PipelineDesc desc;
  desc.root_signature = s.ge_root_signature.get();
  desc.vertex_shader =
      s.shaders[static_cast<size_t>(cutout ? Dx12Shader::ShadowCutoutVS : Dx12Shader::ShadowVS)]
          .get();
  desc.pixel_shader =
      cutout ? s.shaders[static_cast<size_t>(Dx12Shader::ShadowCutoutPS)].get() : nullptr;
  desc.input = cutout ? Dx12PipelineDesc::Input::PositionUv : Dx12PipelineDesc::Input::Position;
  desc.cull = 1;
  // Pushes depth back in proportion to the surface's slope as seen from the sun, which keeps lit
  // surfaces from shadowing themselves.
  desc.slope_scaled_depth_bias = 2.0f;
  desc.depth = true;
  desc.depth_write = true;
  desc.depth_func = 2;  // LESS
  desc.target_format = Dx12Format::Unknown;
  desc.depth_format = Dx12Format::D32Float;
  Dx12Ref& out = cutout ? s.shadow.cutout_pipeline : s.shadow.pipeline;
  return dx12_check(dx12_api()->create_pipeline(s.device.get(), desc, out.put()),
                    cutout ? "CreateGraphicsPipelineState(shadow cutout)"
                           : "CreateGraphicsPipelineState(shadow)",
                    error);
}

}  // namespace

// Can be called again to replace the map, for instance after map_size changed. ready goes false
// first and true only at the very end, so after a failure at any step run_shadow_pass refuses to
// run.
bool Dx12GeState::create_shadow_resources(std::string* error) {
  Dx12Api& api = *dx12_api();
  shadow.ready = false;
  if (shadow.map) {
    // The GPU may still read the old map: wait, then let the frame slots
    // release it, and keep its depth view's slot for the new one.
    std::string ignored;
    wait_gpu_idle(&ignored);
    // Each frame slot gets its own reference, so the old map lives until both have let go. The
    // move on the next line leaves shadow.map empty, which is what turns the rewritten views into
    // null views.
    frame_slots[0].deferred_releases.push_back(shadow.map.share());
    frame_slots[1].deferred_releases.push_back(std::move(shadow.map));
    write_shadow_views(*this);  // null views until the new map exists
  }
  const uint32_t size = shadow_settings().map_size;
  Dx12ResourceDesc desc;
  desc.width = size;
  desc.height = size;
  // Typeless, because the same memory is viewed as D32Float for depth writes and as R32Float for
  // shader reads.
  desc.format = Dx12Format::R32Typeless;
  desc.depth_stencil = true;
  desc.initial_state = kStatePixelShaderResource;
  desc.has_clear = true;
  // Equal to the value run_shadow_pass clears to, since the optimised clear works only for the
  // value given at creation.
  desc.clear_depth = 1.0f;
  if (!dx12_check(api.create_resource(device.get(), desc, shadow.map.put()),
                  "CreateCommittedResource(shadow map)", error)) {
    return false;
  }
  if (!shadow.has_dsv_slot) {
    if (next_dsv_slot >= kDx12DsvCapacity) {
      *error = "no DSV slot for shadow map";
      shadow.map.reset();
      return false;
    }
    shadow.dsv_slot = next_dsv_slot++;
    shadow.has_dsv_slot = true;
  }
  api.create_dsv(device.get(), shadow.map.get(), Dx12Format::D32Float, false,
                 dsv_handle(shadow.dsv_slot));
  shadow.size = size;
  shadow.state = kStatePixelShaderResource;
  if (!create_shadow_pipeline(*this, false, error) || !create_shadow_pipeline(*this, true, error)) {
    shadow.map.reset();
    return false;
  }
  write_shadow_views(*this);
  shadow.ready = true;
  return true;
}

// Records the depth pass from the sun's view. casters are indices into the current batches. The
// pass binds neither the root signature nor the descriptor heaps, so the list must have them
// already. It restores the viewport and scissor but not the target or pipeline, which the caller
// must set again before drawing the picture. False means nothing was recorded.
bool Dx12GeState::run_shadow_pass(
    const std::array<float, 24>& sun_block, std::span<const uint32_t> casters,
    const std::function<void(const Dx12Batch&, bool strip)>& draw_batch) {
  if (!shadow.ready || !list_open) return false;
  Dx12Api& api = *dx12_api();
  Dx12Object* list = command_list.get();
  move_shadow_map(*this, kStateDepthWrite);
  const uint64_t dsv = dsv_handle(shadow.dsv_slot);
  api.clear_depth(list, dsv, 1.0f, false, 0);
  api.set_target(list, 0, dsv);
  const float size = static_cast<float>(shadow.size);
  api.set_viewport(list, 0.0f, 0.0f, size, size);
  api.set_scissor(list, 0, 0, static_cast<int32_t>(shadow.size),
                  static_cast<int32_t>(shadow.size));

  Dx12DrawTransform transform;
  // The first twelve floats of the sun block are the matrix, row by row: row 2, column 3 is
  // sun_block[11].
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 4; ++c) transform.rows[row][c] = sun_block[4 * row + c];
  }
  const auto draws = plan_shadow_draws(
      batches, casters,
      [this](const Dx12Batch& b) {
        // A batch whose texture is not on the GPU is planned as a solid caster instead of a
        // cutout.
        const Dx12TextureEntry* entry = find_texture_entry(b.texture_key);
        return entry != nullptr && bool(entry->texture);
      });
  Dx12Object* bound_pipeline = nullptr;
  // Starting values that match no slot, so the first cutout draw binds both tables. Both pipelines
  // share a root signature, so the tables stay bound across a change of pipeline.
  uint32_t bound_srv = UINT32_MAX, bound_sampler = UINT32_MAX;
  for (const Dx12ShadowDraw& draw : draws) {
    const Dx12Batch& batch = batches[draw.batch];
    Dx12Object* pipeline = draw.cutout ? shadow.cutout_pipeline.get() : shadow.pipeline.get();
    if (pipeline != bound_pipeline) {
      api.set_pipeline(list, pipeline);
      bound_pipeline = pipeline;
    }
    if (draw.cutout) {
      // Not null here: the plan marks a draw as cutout only when this same lookup found a texture.
      const Dx12TextureEntry* entry = find_texture_entry(batch.texture_key);
      if (entry->srv_pair != bound_srv) {
        api.set_root_table(list, 0, srv_gpu_handle(entry->srv_pair));
        bound_srv = entry->srv_pair;
      }
      if (entry->sampler_slot != bound_sampler) {
        api.set_root_table(list, 1, sampler_gpu_handle(entry->sampler_slot));
        bound_sampler = entry->sampler_slot;
      }
    }
    // The matrix is the same for the whole pass, so the constants go out again only when the
    // texture scale or offset differs from what was last sent.
    if (draw.send_constants) {
      transform.uv_scale_offset[0] = batch.native.uv_scale[0];
      transform.uv_scale_offset[1] = batch.native.uv_scale[1];
      transform.uv_scale_offset[2] = batch.native.uv_offset[0];
      transform.uv_scale_offset[3] = batch.native.uv_offset[1];
      api.set_root_constants(
          list, 2,
          std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(&transform), 40));
    }
    draw_batch(batch, draw.strip);
  }
  // Back to the state the lighting pairs' views need for reading the map in later draws.
  move_shadow_map(*this, kStatePixelShaderResource);
  api.set_viewport(list, 0.0f, 0.0f, static_cast<float>(render_width),
                   static_cast<float>(render_height));
  api.set_scissor(list, 0, 0, static_cast<int32_t>(render_width),
                  static_cast<int32_t>(render_height));
  return true;
}

// Switching off only clears ready and keeps the map. Switching on again goes through
// create_shadow_resources, which replaces that map and so picks up the current map_size. Without a
// device only the setting changes.
void dx12_set_shadows_enabled(bool on) {
  shadow_settings().enabled = on;
  Dx12GeState& s = dx12_state();
  if (!on) {
    s.shadow.ready = false;
    return;
  }
  if (!s.device || s.shadow.ready) return;
  std::string error;
  // On failure the setting stays on but ready stays false, so no shadow pass runs.
  if (!s.create_shadow_resources(&error)) {
    std::cerr << kShadowsUnavailable << error << '\n';
  }
}

}  // namespace tervalo

// The bloom through the layer: its pipelines and sampler, the pass, and the
// run-time switch.

#include <iostream>

#include "gpu/dx12/dx12_bloom.h"
#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_state.h"
#include "gpu/shaders/dx12_hlsl.h"

namespace tervalo {
namespace {

constexpr uint32_t kStrictOptimised = 0x48000;  // optimisation level 3, warnings as errors
constexpr const char* kBloomUnavailable = "[velmor-post] bloom unavailable: ";

// Prefers the compiler's own text to the formatted result code, and writes the error on failure
// alone, so the pointer must be valid.
bool compile_post(const char* entry, const char* profile, Dx12Ref& blob, std::string* error) {
  std::string errors;
  const Dx12Result result = dx12_api()->compile(dx12_post_hlsl(), "KestrinVelmorPost", entry,
                                                profile, kStrictOptimised, blob.put(), &errors);
  if (!dx12_failed(result)) return true;
  *error = !errors.empty() ? errors : format_hresult_error("D3DCompile(Velmor post)", result);
  return false;
}

// Returns early when the target is already in the wanted state, because a barrier needs two
// different states.
void move_bloom(Dx12GeState& s, BloomTarget& target, uint32_t state) {
  if (target.state == state) return;
  if (s.list_open) {
    dx12_api()->barrier(s.command_list.get(), target.resource.get(), target.state, state);
  }
  target.state = state;
}

}  // namespace

bool Dx12GeState::create_bloom_pipelines(std::string* error) {
  Dx12Api& api = *dx12_api();
  Dx12Ref vs, ps;
  if (!compile_post("PostVS", "vs_5_1", vs, error) || !compile_post("BloomPS", "ps_5_1", ps, error)) {
    return false;
  }
  Dx12PipelineDesc desc;
  desc.root_signature = ge_root_signature.get();
  desc.vertex_shader = vs.get();
  desc.pixel_shader = ps.get();
  desc.cull = 1;
  desc.target_format = Dx12Format::R8G8B8A8Unorm;
  if (!dx12_check(api.create_pipeline(device.get(), desc, bloom.pipeline.put()),
                  "CreateGraphicsPipelineState(Velmor bloom)", error)) {
    return false;
  }
  // The first description is reused, so shaders, root signature, culling and format carry over.
  // The colour becomes source * source alpha + destination: with alpha 1, 0.2 over 0.5 gives 0.7.
  desc.blend = true;
  desc.src_blend = 5;  // SRC_ALPHA
  desc.dst_blend = 2;  // ONE
  desc.blend_op = 1;   // ADD
  desc.src_alpha = 1;  // ZERO
  desc.dst_alpha = 2;  // ONE
  desc.alpha_op = 1;
  // Red, green and blue are written; the display's alpha stays as it was.
  desc.write_mask = 0x7;
  // The composite draws into the display target, and a pipeline's sample count and quality have to
  // match its render target.
  desc.samples = msaa_count;
  desc.quality = msaa_quality;
  if (!dx12_check(api.create_pipeline(device.get(), desc, bloom.composite_pipeline.put()),
                  "CreateGraphicsPipelineState(Velmor bloom composite)", error)) {
    return false;
  }
  // Checked after both pipelines exist, so a failed build uses up no sampler slot.
  if (next_sampler_slot >= kDx12SamplerCapacity) {
    *error = "no sampler slot for Velmor post";
    return false;
  }
  Dx12SamplerDesc sampler;
  sampler.filter = 0x15;  // MIN_MAG_MIP_LINEAR
  bloom.sampler_slot = next_sampler_slot++;
  api.create_sampler(device.get(), sampler, sampler_handle(bloom.sampler_slot));
  // Set last, as run_bloom_pass and dx12_set_bloom_enabled both test it; after a failed build it
  // stays false and the next switch-on tries again.
  bloom.ready = true;
  return true;
}

bool Dx12GeState::run_bloom_pass(FramebufferTarget& display) {
  // ensure_bloom_targets is an argument, so it runs even when the bloom is not ready. A refusal
  // leaves the current index and the history flag untouched.
  if (!dx12_bloom_allowed(bloom.ready, ensure_bloom_targets(), bool(display.msaa_color),
                          msaa_count)) {
    return false;
  }
  Dx12Api& api = *dx12_api();
  Dx12Object* list = command_list.get();
  finish_target(display, false);
  // The plan needs the index written by the last pass, so it is made before bloom.current is
  // overwritten.
  const Dx12BloomPlan plan =
      plan_bloom_pass(bloom_settings(), bloom.current, bloom_history_valid,
                      bloom_targets[0].width, bloom_targets[0].height, render_width, render_height);
  bloom.current = plan.current;
  BloomTarget& p = bloom_targets[1 - plan.current];
  api.set_root_signature(list, ge_root_signature.get());
  api.set_heaps(list, srv_heap.get(), sampler_heap.get());
  api.set_root_table(list, 1, sampler_gpu_handle(bloom.sampler_slot));
  api.set_pipeline(list, bloom.pipeline.get());
  const auto srv_of = [&](Dx12BloomSurface surface) {
    return surface == Dx12BloomSurface::Display
               ? display.srv_slot
               : bloom_targets[static_cast<size_t>(surface)].srv_slot;
  };
  bool first = true;
  for (const Dx12BloomDraw& draw : plan.draws) {
    if (draw.composite) {
      move_bloom(*this, bloom_targets[static_cast<size_t>(draw.source)], kStatePixelShaderResource);
      transition_target_to_render(display);
      api.set_target(list, rtv_handle(display.rtv_slot), 0);
      api.set_pipeline(list, bloom.composite_pipeline.get());
    } else {
      BloomTarget& destination = bloom_targets[static_cast<size_t>(draw.destination)];
      // The first draw reads the display, which is no bloom target, so its source is not looked up
      // in bloom_targets. It binds the previous bloom at root parameter 4, the table that starts
      // at t1, for the accumulation.
      if (first) {
        move_bloom(*this, p, kStatePixelShaderResource);
        api.set_root_table(list, 4, srv_gpu_handle(p.srv_slot));
      } else {
        move_bloom(*this, bloom_targets[static_cast<size_t>(draw.source)],
                   kStatePixelShaderResource);
      }
      move_bloom(*this, destination, kStateRenderTarget);
      api.set_target(list, rtv_handle(destination.rtv_slot), 0);
    }
    // The bright pass and the blurs share the bloom size, so viewport and scissor change just
    // twice: at the first draw and at the composite, which covers the render size.
    if (first || draw.composite) {
      api.set_viewport(list, 0.0f, 0.0f, static_cast<float>(draw.viewport_width),
                       static_cast<float>(draw.viewport_height));
      api.set_scissor(list, 0, 0, static_cast<int32_t>(draw.viewport_width),
                      static_cast<int32_t>(draw.viewport_height));
    }
    first = false;
    api.set_root_table(list, 0, srv_gpu_handle(srv_of(draw.source)));
    // Root parameter 3 has room for 21 constants at b1; these 16 words fill the first 16. The
    // static_assert on the struct's size keeps this reinterpretation within its bounds.
    api.set_root_constants(
        list, 3, std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(&draw.params), 16));
    api.draw_triangles(list, 3);
  }
  // From here on the next plan may accumulate, until release_all clears the flag along with the
  // targets.
  bloom_history_valid = true;
  return true;
}

void dx12_set_bloom_enabled(bool on) {
  bloom_settings().enabled = on;
  Dx12GeState& s = dx12_state();
  // Before a device exists just the flag is stored, and dx12_bring_up builds the pipelines from it
  // later.
  if (!on || !s.device || s.bloom.ready) return;
  std::string error;
  if (!s.create_bloom_pipelines(&error)) std::cerr << kBloomUnavailable << error << '\n';
}

}  // namespace tervalo

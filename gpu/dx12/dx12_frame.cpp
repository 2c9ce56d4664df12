// The Direct3D 12 frame: carries out the planner's decisions
// (gpu/dx12/dx12_frame_plan.h) through the layer, in one command list on the
// current frame slot.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_clouds.h"
#include "gpu/dx12/dx12_frame_passes.h"
#include "gpu/dx12/dx12_frame_plan.h"
#include "gpu/dx12/dx12_log.h"
#include "gpu/dx12/dx12_renderer.h"
#include "gpu/dx12/dx12_state.h"
#include "runtime/timestamped_log.h"

namespace tervalo {
namespace {

// Turns one frame's recorded lists into a submitted command list and, where possible, a presented
// or read-back picture. dx12_end_frame waits for the slot's earlier work, copies the lists into
// its mapped memory, opens the command list and lets Frame replay the batches in order; it then
// executes, presents and signals. Frame holds what is shared during the replay, and ReplayCache
// mirrors what the command list was last told, so a pass that sets its own state must be followed
// by forget. The slot's fence value ties its memory to the GPU's progress, and leave empties the
// recording on each way out.
constexpr uint32_t kSunBlockOffset = kDx12MaxLightBlocks * kDx12LightBlockBytes;  // 0x1FFE00

void write_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Every path out of the frame: the recording goes, and the counter moves on
// unless `keep_counter`.
bool leave(Dx12GeState& s, bool answer, bool keep_counter = false) {
  s.clear_recording();
  if (!keep_counter) ++s.frame_counter;
  return answer;
}

// The replay's caches: each is sent only when it changes.
struct ReplayCache {
  FramebufferTarget* bound = nullptr;
  uint32_t bound_address = 0;
  Dx12Object* pipeline = nullptr;
  uint64_t key = 0;
  // The flags are needed because key 0, slot 0 and blend colour 0 are real values that could not
  // mark an empty cache.
  bool has_key = false;
  uint32_t texture_slot = 0, sampler_slot = 0;
  bool has_slots = false;
  Dx12DrawTransform transform;
  bool has_transform = false;
  Dx12PixelState pixel;
  bool has_pixel = false;
  Dx12Scissor scissor;
  bool has_scissor = false;
  uint32_t blend_colour = 0;
  bool has_blend_colour = false;
  bool strip = false;
  bool has_topology = false;
  int vertex_buffer = -1;  // 0 A, 1 B
  uint32_t draws = 0;

  // After a pass that set its own state.
  void forget() {
    // The bound target is left as it is, because the callers settle it themselves. The -1 below
    // matches neither buffer, so the next batch sends its vertex buffer again.
    pipeline = nullptr;
    has_key = has_slots = has_transform = has_pixel = has_scissor = has_blend_colour = false;
    has_topology = false;
    vertex_buffer = -1;
  }
};

// Lives within one dx12_end_frame call and refers to its slot and command list, so it must not
// outlast them.
struct Frame {
  Dx12GeState& s;
  Dx12Api& api;
  Dx12Object* list;
  Dx12FrameSlot& slot;
  Dx12ArenaLayout layout;
  ReplayCache cache;
  Dx12ReplayFlags flags;
  uint32_t cloud_address = 0;
  Dx12CloudState cloud;
  bool traced = false;

  void bind_views(FramebufferTarget& target) {
    api.set_target(list, s.rtv_handle(target.rtv_slot), s.dsv_handle(target.dsv_slot));
  }

  // The main root signature, heaps and the slot's lighting table.
  void bind_root() {
    api.set_root_signature(list, s.ge_root_signature.get());
    // Direct3D 12 wants the descriptor heaps set before any table that points into them, so the
    // lighting table comes last.
    api.set_heaps(list, s.srv_heap.get(), s.sampler_heap.get());
    api.set_root_table(list, 4, s.srv_gpu_handle(slot.lighting_srv_pair));
  }

  void full_viewport() {
    api.set_viewport(list, 0.0f, 0.0f, static_cast<float>(s.render_width),
                     static_cast<float>(s.render_height));
  }

  void set_vertex_buffer(int which) {
    if (cache.vertex_buffer == which) return;
    // Both vertex formats sit in one buffer: decoded vertices at the start, packed ones from
    // packed_offset with a stride of 10 bytes.
    const uint64_t base = api.gpu_address(slot.geometry.get());
    if (which == 0) {
      api.set_vertex_buffer(list, base, static_cast<uint32_t>(layout.vertex_bytes),
                            sizeof(Dx12GpuVertex));
    } else {
      api.set_vertex_buffer(list, base + layout.packed_offset,
                            static_cast<uint32_t>(layout.packed_bytes), 10);
    }
    cache.vertex_buffer = which;
  }

  void finish_bound() {
    if (cache.bound != nullptr) s.finish_target(*cache.bound, false);
  }

  // Moves to `target`: finishes the bound one, binds it and clears it at
  // its first bind of the frame (colour only at its first bind ever).
  void switch_to(FramebufferTarget& target) {
    finish_bound();
    s.transition_target_to_render(target);
    bind_views(target);
    // A last_bound_frame of 0 marks a target that has not been bound yet. A second bind within the
    // same frame matches the counter and keeps the depth drawn so far.
    if (target.last_bound_frame != s.frame_counter) {
      if (target.last_bound_frame == 0) {
        api.clear_target(list, s.rtv_handle(target.rtv_slot), {0.0f, 0.0f, 0.0f, 1.0f});
        api.clear_depth(list, s.dsv_handle(target.dsv_slot), 0.0f, true, 0);
      } else {
        api.clear_depth(list, s.dsv_handle(target.dsv_slot), 0.0f, false, 0);
      }
      target.last_bound_frame = s.frame_counter;
    }
    cache.bound = &target;
    cache.bound_address = target.address;
    // Only the texture and sampler tables are sent again. The transform and scissor also depend on
    // the target's size, but replay compares them by value and notices a change by itself.
    cache.has_slots = false;
  }

  void inject_clouds(size_t index) {
    if (traced) {
      log_line("CLOUD_INJECT before_batch=" + std::to_string(index) + " reason=fading_entities");
    }
    FramebufferTarget* target = s.find_target(cloud_address);
    // Returning here leaves clouds_injected unset, so a later batch can try again.
    if (target == nullptr || !target->color || !target->depth) return;
    if (cache.bound != target) finish_bound();
    if (dx12_frame_passes().cloud_pass(s, *target, cloud)) {
      // The pass has left its own root state and its target bound, so the main root signature
      // comes back and the cache takes over that target.
      bind_root();
      cache.bound = target;
      cache.bound_address = target->address;
    } else if (cache.bound != target) {
      // Nothing drawn: the next batch binds its target again.
      cache.bound = nullptr;
      cache.bound_address = 0;
    }
    // Set even when the pass drew nothing, so it is run at most once a frame.
    flags.clouds_injected = true;
    cache.forget();
  }

  // The topology, when it changes.
  void set_topology(bool strip) {
    if (cache.has_topology && cache.strip == strip) return;
    api.set_topology(list, strip);
    cache.strip = strip;
    cache.has_topology = true;
  }

  // One batch's range: indexed or plain, one instance.
  void draw_range(const Dx12Batch& batch) {
    // Index values count from the batch's vertex_start, which is passed as the base vertex; this
    // is why a merge has to rebase them.
    if (batch.indexed) {
      api.draw_indexed(list, batch.index_count, batch.index_start,
                       static_cast<int32_t>(batch.vertex_start));
    } else {
      api.draw(list, batch.vertex_count, batch.vertex_start);
    }
  }

  // The sun shadow map, drawn from vertex buffer A; it leaves the full
  // viewport and a triangle list.
  void run_shadows(const std::array<float, 24>& sun_block) {
    // The pass draws through this callback so that buffer and topology changes go through the
    // cache and stay known to it.
    dx12_frame_passes().shadow_pass(s, sun_block, [this](const Dx12Batch& batch, bool strip) {
      set_vertex_buffer(0);
      set_topology(strip);
      draw_range(batch);
    });
    set_topology(false);
  }

  void run_bloom(FramebufferTarget& target) {
    dx12_frame_passes().bloom_pass(s, target);
    // The pass uses its own targets and root state, so everything the batches rely on is put back
    // before the cache is cleared. The bound target stays the same one.
    s.transition_target_to_render(target);
    bind_views(target);
    full_viewport();
    bind_root();
    flags.bloom_done = true;
    cache.forget();
  }

  // The target of the batch's texture when it samples one that can be read;
  // the texture and sampler slots, and whether it is normal-mapped.
  void texture_slots(const Dx12Batch& batch, uint32_t& texture, uint32_t& sampler,
                     bool& normal_mapped) {
    // Slot 0 stands for no texture, and replay treats the batch as untextured when it gets 0 back.
    texture = sampler = 0;
    normal_mapped = false;
    if (!batch.state.textured) return;
    FramebufferTarget* sampled = s.texture_target(batch.state);
    if (sampled != nullptr && sampled->color) {
      sampler = s.sampler_slot(batch.state);
      if (sampled->address == s.display_framebuffer_address) ++s.status.display_fb_sampled_draws;
      // Direct3D 12 does not let a resource be render target and shader input at once, so a batch
      // that samples the target it draws to reads a copy.
      if (sampled == cache.bound) {
        texture = self_feedback(*sampled);
      } else {
        s.finish_target(*sampled, false);
        texture = sampled->srv_slot;
        ++s.status.framebuffer_texture_uses;
        ++s.status.target_samples;
      }
      // Without a snapshot the batch is still drawn, but untextured and with the default sampler.
      if (texture == 0) sampler = 0;
      return;
    }
    Dx12TextureEntry* entry = s.find_texture_entry(batch.texture_key);
    // A texture that was not uploaded does not stop the batch either; it goes on with slot 0.
    if (entry == nullptr || !entry->texture) return;
    texture = entry->srv_pair;
    sampler = entry->sampler_slot;
    normal_mapped = entry->has_normal_map;
  }

  // Copies the bound target into its snapshot; the snapshot's view, or 0
  // when it cannot be made.
  uint32_t self_feedback(FramebufferTarget& target) {
    std::string error;
    if (!s.create_feedback_snapshot(target, &error)) {
      dx12_log_failure("dx12 self-feedback", error);
      return 0;
    }
    // Runs for each batch that samples its own target, since earlier batches may have changed the
    // picture. Both resources pass through the copy states and then become readable.
    s.finish_target(target, false);
    s.move_to(target.color.get(), target.color_state, kStateCopySource);
    s.move_to(target.feedback_snapshot.get(), target.snapshot_state, kStateCopyDest);
    api.copy_resource(list, target.feedback_snapshot.get(), target.color.get());
    s.move_to(target.color.get(), target.color_state, kStatePixelShaderResource);
    s.move_to(target.feedback_snapshot.get(), target.snapshot_state, kStatePixelShaderResource);
    // The copy took the target out of its render state, so it is moved back and its views are
    // bound again before the batch draws.
    s.transition_target_to_render(target);
    bind_views(target);
    ++s.status.framebuffer_texture_uses;
    ++s.status.target_samples;
    ++s.status.feedback_copies;
    return target.snapshot_srv_slot;
  }

  void replay(size_t index, const Dx12Batch& batch);
};

// Runs the passes due before this batch, settles the target, and then sends whatever state differs
// from the cache. A missing target, a failed pipeline or an empty scissor skips the batch, but
// what was sent until then stays valid in the cache.
void Frame::replay(size_t index, const Dx12Batch& batch) {
  const GeDrawState& st = batch.state;
  const uint32_t address = st.fb_address & 0x1FFFF0;
  const bool on_display = address == s.display_framebuffer_address;
  if (traced && (address == cloud_address || on_display)) {
    log_line(dx12_cloud_batch_line(index, batch));
  }
  if (cloud_address != 0 && address == cloud_address && dx12_cloud_trigger(flags, batch) &&
      !flags.clouds_injected) {
    inject_clouds(index);
  }
  // Worked out after the cloud pass, which may have changed the bound target.
  const bool display_bound = cache.bound != nullptr && cache.bound_address == address;
  if (on_display && cache.bound != nullptr &&
      dx12_bloom_trigger(flags, batch, on_display, display_bound,
                         dx12_frame_passes().bloom_enabled())) {
    run_bloom(*cache.bound);
  }
  // Set after the bloom test, so the flags that test reads describe earlier batches only.
  if (batch.hardware && on_display) flags.hardware_on_display = true;

  FramebufferTarget* target =
      cache.bound != nullptr && cache.bound_address == address ? cache.bound
                                                               : s.find_target(address);
  if (target == nullptr || !target->color || !target->depth) return;
  if (target != cache.bound) switch_to(*target);
  if (on_display) flags.drew_on_display = true;

  // The reference is not cached; each batch that tests the stencil sends its own.
  if (st.stencil_test) api.set_stencil_ref(list, st.stencil_ref);
  set_topology(batch.hardware && batch.native.primitive == 4);
  set_vertex_buffer(batch.packed ? 1 : 0);

  const bool cull_back = batch.hardware && batch.native.cull;
  // The winding counts only when culling is on, so batches without culling do not split into two
  // pipeline keys.
  const bool front_clockwise = cull_back && batch.native.cull_winding;
  const uint64_t key = dx12_full_pipeline_key(batch, batch.packed, cull_back, front_clockwise);
  if (cache.pipeline == nullptr || !cache.has_key || cache.key != key) {
    std::string error;
    Dx12Object* pipeline = s.get_pipeline(batch, batch.packed, cull_back, front_clockwise, &error);
    if (pipeline == nullptr) {
      dx12_log_failure("dx12 ge pipeline", error);
      return;
    }
    // Two keys may lead to the same pipeline object, in which case the key is updated and nothing
    // is sent.
    if (pipeline != cache.pipeline) api.set_pipeline(list, pipeline);
    cache.pipeline = pipeline;
    cache.key = key;
    cache.has_key = true;
  }

  uint32_t texture = 0, sampler = 0;
  bool normal_mapped = false;
  // This may copy and rebind the target, so it has to finish before the draw is issued.
  texture_slots(batch, texture, sampler, normal_mapped);
  if (!cache.has_slots || cache.texture_slot != texture) {
    api.set_root_table(list, 0, s.srv_gpu_handle(texture));
  }
  if (!cache.has_slots || cache.sampler_slot != sampler) {
    api.set_root_table(list, 1, s.sampler_gpu_handle(sampler));
  }
  cache.texture_slot = texture;
  cache.sampler_slot = sampler;
  cache.has_slots = true;

  // A target without a logical size is treated as 480 by 272.
  const uint32_t width = target->logical_width != 0 ? target->logical_width : 480;
  const uint32_t height = target->logical_height != 0 ? target->logical_height : 272;
  const Dx12DrawTransform transform = build_draw_transform(batch, width, height);
  if (!cache.has_transform ||
      std::memcmp(&transform, &cache.transform, sizeof transform) != 0) {
    // The structure is sent as 32-bit words, hence the size divided by 4.
    api.set_root_constants(list, 2,
                           {reinterpret_cast<const uint32_t*>(&transform), sizeof transform / 4});
    cache.transform = transform;
    cache.has_transform = true;
  }
  Dx12PixelState pixel = build_pixel_state(batch, texture != 0);
  const uint32_t blocks = static_cast<uint32_t>(s.light_blocks.size() / kDx12LightBlockBytes);
  const uint32_t lit = batch.native.lighting_slot;
  // Slots are 1-based. With 3 blocks recorded, 1 to 3 pass and 4 falls back to 0, so the shader is
  // not pointed at a block this frame did not write.
  pixel.lighting_slot = batch.hardware && lit != 0 && lit <= blocks ? lit : 0;
  // Bit 0 turns on normal mapping, which also needs a lighting slot, and bit 1 turns on smooth
  // fog; with both the value is 3.
  pixel.material_flags = (normal_mapped && pixel.lighting_slot != 0 ? 1u : 0u) |
                         (s.smooth_fog ? 2u : 0u);
  if (!cache.has_pixel || std::memcmp(&pixel, &cache.pixel, sizeof pixel) != 0) {
    api.set_root_constants(list, 3, {reinterpret_cast<const uint32_t*>(&pixel), sizeof pixel / 4});
    cache.pixel = pixel;
    cache.has_pixel = true;
  }

  const Dx12Scissor scissor = dx12_scissor(st, s.render_width, s.render_height,
                                           target->logical_width, target->logical_height);
  // Leaves before the draw is counted, so a frame made only of such batches takes the path without
  // draws.
  if (scissor.empty) return;
  if (!cache.has_scissor || !(scissor == cache.scissor)) {
    api.set_scissor(list, scissor.left, scissor.top, scissor.right, scissor.bottom);
    cache.scissor = scissor;
    cache.has_scissor = true;
  }
  // Only class 4 uses the constant colour. Red is the lowest byte: 0x0080FF gives 1.0, about 0.5
  // and 0. The top byte is ignored both here and in the comparison.
  if (batch.blend_class() == 4 &&
      (!cache.has_blend_colour || cache.blend_colour != (st.blend_fix_a & 0xFFFFFF))) {
    const uint32_t c = st.blend_fix_a;
    api.set_blend_factor(list, {static_cast<float>(c & 0xFF) / 255.0f,
                                static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                                static_cast<float>((c >> 16) & 0xFF) / 255.0f, 1.0f});
    cache.blend_colour = c & 0xFFFFFF;
    cache.has_blend_colour = true;
  }
  draw_range(batch);
  ++cache.draws;
  dx12_add_batch_totals(s.status, batch, texture != 0);
}

// Steps 1 to 3: the early exits; false when the frame ends there.
bool frame_has_work(Dx12GeState& s, Dx12ArenaLayout& layout) {
  if (!s.native_initialised || !s.device) return false;
  // Geometry and a batch are both needed; lighting blocks alone do not make a frame. An empty
  // frame counts towards the run without a present, while one too large for the arena counts as a
  // dropped draw.
  if ((s.vertices.empty() && s.packed_bytes.empty()) || s.batches.empty()) {
    s.count_frame_without_present();
    return false;
  }
  layout = dx12_arena_layout(s.vertices.size(), s.packed_bytes.size(), s.indices.size());
  if (!dx12_arena_fits(layout)) {
    ++s.status.dropped_draws;
    return false;
  }
  return true;
}

bool readiness_complete(const GeBackendStatus& status) {
  return std::all_of(std::begin(status.feature_flags), std::end(status.feature_flags),
                     [](uint8_t flag) { return flag != 0; });
}

}  // namespace

void Dx12GeState::count_frame_without_present() {
  // The answer changes on the fifth frame in a row without a present, so short gaps do not switch
  // direct presentation off. A successful present sets the count back to 0.
  if (++frames_without_present > 4) {
    last_present_succeeded = false;
    presented_address = 0;
  }
}

bool dx12_end_frame(uint64_t vblank) {
  Dx12GeState& s = dx12_state();
  Dx12ArenaLayout layout;
  if (!frame_has_work(s, layout)) return leave(s, false);
  Dx12Api& api = *dx12_api();
  Dx12FrameSlot& slot = s.frame_slots[s.current_slot];
  std::string error;
  // The GPU may still be reading this slot's memory from its last use. Releasing objects,
  // overwriting the arena and resetting the allocator below all depend on this wait.
  if (!s.wait_fence(slot.fence_value, &error)) {
    dx12_log_failure("dx12 ge frame wait", error);
    return leave(s, false, true);
  }
  // These objects were kept until the GPU was done with the slot, which the wait has just
  // established.
  slot.deferred_releases.clear();
  slot.ring_cursor = 0;
  s.reclaim_srv_pairs();
  if (slot.geometry_cpu == nullptr || (s.upload_ring_enabled && slot.upload_ring_cpu == nullptr)) {
    dx12_log_failure("dx12 ge", kDx12ArenaNotMapped);
    return leave(s, false, true);
  }
  uint8_t* arena = slot.geometry_cpu;
  if (!s.vertices.empty()) std::memcpy(arena, s.vertices.data(), layout.vertex_bytes);
  if (!s.packed_bytes.empty()) {
    std::memcpy(arena + layout.packed_offset, s.packed_bytes.data(), layout.packed_bytes);
  }
  if (!s.indices.empty()) {
    std::memcpy(arena + layout.index_offset, s.indices.data(), layout.index_bytes);
  }
  const Dx12FramePasses& passes = dx12_frame_passes();
  bool shadow_active = false;
  float sun[3] = {};
  std::array<uint8_t, kDx12LightBlockBytes> sun_block{};
  if (slot.lighting_cpu != nullptr) {
    if (!s.light_blocks.empty()) {
      std::memcpy(slot.lighting_cpu, s.light_blocks.data(), s.light_blocks.size());
    }
    const bool found = passes.build_sun_block(s, sun_block, sun);
    // The block goes past the last recordable one, at 4095 * 512 = 0x1FFE00, so it cannot overlap
    // the copied lighting blocks. It is written even when no sun was found.
    std::memcpy(slot.lighting_cpu + kSunBlockOffset, sun_block.data(), sun_block.size());
    shadow_active = found && passes.shadows_ready(s);
  }
  if (passes.shadows_enabled() && vblank % 60 == 0) {
    Dx12ShadowsLine line;
    line.vblank = vblank;
    line.ready = passes.shadows_ready(s);
    line.active = shadow_active;
    line.casters = passes.count_casters(s);
    line.lit_batches = static_cast<uint32_t>(std::count_if(
        s.batches.begin(), s.batches.end(),
        [](const Dx12Batch& b) { return b.native.lighting_slot != 0; }));
    line.blocks = static_cast<uint32_t>(s.light_blocks.size() / kDx12LightBlockBytes);
    line.display = s.display_framebuffer_address;
    std::copy(sun, sun + 3, line.sun);
    write_stderr(dx12_shadows_line(line));
  }
  bool swap_usable = false;
  if (s.window != nullptr) {
    swap_usable = s.ensure_swap_chain(&error);
    // This does not end the frame: the batches are still drawn and can still be read back.
    if (!swap_usable) dx12_log_failure("dx12 ge swapchain", error);
  }
  Dx12Object* list = s.command_list.get();
  // Direct3D 12 allows this only once the GPU has finished the allocator's earlier lists. The list
  // is then reset onto it, which opens it for recording.
  const Dx12Result reset_allocator = api.reset_allocator(slot.allocator.get());
  if (dx12_failed(reset_allocator)) {
    dx12_log_failure("dx12 ge", format_hresult_error("CommandAllocator::Reset", reset_allocator));
    return leave(s, false, true);
  }
  const Dx12Result reset_list = api.reset_list(list, slot.allocator.get());
  if (dx12_failed(reset_list)) {
    dx12_log_failure("dx12 ge", format_hresult_error("CommandList::Reset", reset_list));
    return leave(s, false, true);
  }
  s.list_open = true;
  // Recorded ahead of the batches so that their textures are filled before they are sampled.
  s.upload_pending_textures(slot);

  Frame frame{s, api, list, slot, layout, {}, {}, 0, {}, false};
  frame.full_viewport();
  frame.set_vertex_buffer(0);
  if (!s.indices.empty()) {
    api.set_index_buffer(list, api.gpu_address(slot.geometry.get()) + layout.index_offset,
                         static_cast<uint32_t>(layout.index_bytes));
  }
  // Sent directly, with the cache marked to match; its strip flag already starts as false.
  api.set_topology(list, false);
  frame.cache.has_topology = true;
  frame.bind_root();
  if (shadow_active) {
    std::array<float, 24> rows;
    // The shadow pass takes the first 96 bytes of the sun block as 24 floats.
    std::memcpy(rows.data(), sun_block.data(), sizeof(rows));
    frame.run_shadows(rows);
  }

  // Masked like the batch addresses it will be compared with; 0 means there are no clouds this
  // frame.
  frame.cloud_address = passes.prepare_clouds(s, frame.cloud) & 0x1FFFF0;
  if (frame.cloud_address != 0 && !s.cloud_trace_done) {
    frame.traced = true;
    write_stderr(dx12_cloud_trace_line(s.frame_counter, frame.cloud_address,
                                       s.display_framebuffer_address, s.batches.size()));
  }
  // Prints the batches of one chosen vblank; 0 turns the trace off.
  if (s.trace_batches_vblank != 0 && s.trace_batches_vblank == vblank) {
    write_stderr(dx12_batch_trace_header(vblank, s.display_framebuffer_address,
                                         s.batches.size()));
    for (size_t i = 0; i < s.batches.size(); ++i) {
      write_stderr(dx12_batch_trace_line(i, s.batches[i]));
    }
  }
  for (size_t i = 0; i < s.batches.size(); ++i) frame.replay(i, s.batches[i]);
  // switch_to finishes a target only on moving to another, so the last one is finished here.
  frame.finish_bound();
  if (frame.traced) {
    log_line(std::string("CLOUD_TRACE_END injected=") +
             (frame.flags.clouds_injected ? "1" : "0"));
    s.cloud_trace_done = true;
  }

  const auto flip = [&](uint64_t value) {
    slot.fence_value = value;
    s.current_slot ^= 1;
  };
  // The list may still hold texture uploads, so it is executed and signalled even without a draw.
  // Nothing is presented and the answer is false.
  if (frame.cache.draws == 0) {
    s.list_open = false;
    const Dx12Result closed = api.close_list(list);
    if (dx12_failed(closed)) {
      dx12_log_failure("dx12 ge", format_hresult_error("CommandList::Close(upload-only)", closed));
      return leave(s, false);
    }
    api.execute(s.queue.get(), list);
    const uint64_t value = s.fence_counter++;
    const Dx12Result signalled = api.signal(s.queue.get(), s.fence.get(), value);
    if (dx12_failed(signalled)) {
      dx12_log_failure("dx12 ge",
                       format_hresult_error("ID3D12CommandQueue::Signal(upload-only)", signalled));
      return leave(s, false);
    }
    flip(value);
    return leave(s, false);
  }

  FramebufferTarget* display = s.find_target(s.display_framebuffer_address);
  // True when a batch got as far as the display target and that target has a picture; without it
  // there is neither a present nor a readback.
  const bool reached = frame.flags.drew_on_display && display != nullptr && display->color;
  if (!reached) {
    ++s.status.frames_without_present;
    s.count_frame_without_present();
  }
  const bool read_back = s.readback_enabled && reached && s.readback_buffer;
  if (read_back) {
    // The copy is recorded before the present, and the target goes back to a readable state
    // afterwards for the pass that may sample it.
    s.finish_target(*display, false);
    s.move_to(display->color.get(), display->color_state, kStateCopySource);
    api.copy_to_buffer(list, s.readback_buffer.get(), display->color.get(), s.readback_footprint);
    s.move_to(display->color.get(), display->color_state, kStatePixelShaderResource);
  }
  bool present_recorded = false;
  if (swap_usable && reached) {
    // This only records the drawing to the swap chain; the present itself has to wait until the
    // list has been executed.
    present_recorded = s.present_display_target(*display, &error);
    if (!present_recorded) dx12_log_failure("dx12 ge direct present", error);
  }
  s.list_open = false;
  const Dx12Result closed = api.close_list(list);
  if (dx12_failed(closed)) {
    dx12_log_failure("dx12 ge", format_hresult_error("CommandList::Close", closed));
    return leave(s, false, true);
  }
  api.execute(s.queue.get(), list);
  bool presented = false;
  if (present_recorded) {
    const Dx12Result result =
        api.present(s.swap_chain.get(), 0, s.tearing_supported ? kDxgiPresentAllowTearing : 0);
    presented = !dx12_failed(result);
    if (presented) {
      s.presented_address = s.display_framebuffer_address;
      s.frames_without_present = 0;
      s.status.direct_present = 1;
    } else {
      dx12_log_failure("dx12 ge present", format_hresult_error("IDXGISwapChain::Present", result));
      s.presented_address = 0;
    }
    s.last_present_succeeded = presented;
  }
  // Signalled after the execute, so reaching the value means the GPU has finished this frame's
  // list.
  const uint64_t value = s.fence_counter++;
  const Dx12Result signalled = api.signal(s.queue.get(), s.fence.get(), value);
  if (dx12_failed(signalled)) {
    dx12_log_failure("dx12 ge",
                     format_hresult_error("ID3D12CommandQueue::Signal(frame)", signalled));
    return leave(s, false, true);
  }
  slot.fence_value = value;

  bool read = false;
  if (read_back) {
    // Waits for the frame just submitted, so readback costs a full GPU round trip. A failure here
    // leaves read false, but the frame is still counted.
    if (!s.wait_fence(value, &error)) {
      dx12_log_failure("dx12 ge readback wait", error);
    } else {
      void* mapped = nullptr;
      if (!dx12_failed(api.map(s.readback_buffer.get(), &mapped)) && mapped != nullptr) {
        const Dx12Footprint& f = s.readback_footprint;
        // Rows in the buffer are padded to a pitch while the stored picture is tight: a width of
        // 480 has 1920 bytes a row, which Direct3D 12 aligns to 2048. Hence the copy row by row.
        const size_t row = size_t{s.render_width} * 4;
        s.readback_pixels.resize(row * s.render_height);
        for (uint32_t y = 0; y < s.render_height; ++y) {
          std::memcpy(s.readback_pixels.data() + y * row,
                      static_cast<const uint8_t*>(mapped) + f.offset + uint64_t{y} * f.row_pitch,
                      row);
        }
        api.unmap(s.readback_buffer.get());
        read = true;
      }
    }
  }
  GeBackendStatus& status = s.status;
  ++status.frames;
  ++status.transfer_submits;
  status.transfer_bytes += layout.end();
  status.readback_vblank = vblank;
  status.readback_bytes = read ? s.readback_pixels.size() : 0;
  status.presented_address = reached ? s.display_framebuffer_address : 0;
  // Needs the display reached, the picture shown or read back, and each readiness flag set.
  status.frame_complete =
      s.native_initialised && reached && (presented || read) && readiness_complete(status) ? 1 : 0;
  status.swapchain = s.swap_chain ? 1 : 0;
  // The two slots take turns, so the next frame can be prepared while the GPU still works on this
  // one.
  s.current_slot ^= 1;
  return leave(s, presented || read);
}

}  // namespace tervalo

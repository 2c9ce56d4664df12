// The Direct3D 12 side of the facade's draws: the frame's vertex, packed,
// index and batch lists with the capacity rule and the batch merge, the
// lighting blocks and palettes, the normal-map attach, target binding and
// the small queries.

#include <algorithm>
#include <cstring>
#include <new>

#include "gpu/dx12/dx12_entry_points.h"
#include "gpu/dx12/dx12_log.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// Turns draw requests into vertex, index and batch ranges for a later replay, and answers small
// questions about the picture. Hardware draws go through record_hardware_draw and triangle lists
// through dx12_submit_triangles; both check the room left, append their geometry and then hand a
// batch to push_batch, which may fold it into the one before. A batch names its geometry by
// position, so geometry goes in before its batch and the lists are emptied together. Lighting
// blocks and palettes share one byte list and are named by 1-based block index, which leaves 0 to
// mean none.
constexpr uint32_t kTargetMask = 0x1FFFF0;
constexpr uint32_t kPackedStride = 10;
constexpr uint64_t kNormalMapKey = 0x4E4F524D414C4D50ull;
// With 512-byte blocks and 32 entries to a block, an entry takes 16 bytes.
constexpr uint32_t kPaletteEntriesPerBlock = kDx12LightBlockBytes / sizeof(PaletteEntry);

// The two highest address bits are ignored, so 0x04000000 and 0x44000000 both pass while
// 0x08000000 does not.
bool in_vram(uint32_t address) { return ((address >> 24) & 0x3F) == 4; }

// Elements a primitive can take: a strip 3 or more, a list whole triangles.
bool fits_primitive(uint32_t primitive, uint64_t elements) {
  // Zero elements would pass the list test, since 0 % 3 is 0; the callers turn away draws without
  // vertices before they get here.
  return primitive == 4 ? elements >= 3 : elements % 3 == 0;
}

// The first two counts are elements, but new_packed is in bytes, to match the size of the packed
// list.
bool geometry_fits(const Dx12GeState& s, uint64_t new_vertices, uint64_t new_indices,
                   uint64_t new_packed) {
  return dx12_geometry_fits(s.vertices.size(), s.indices.size(), s.packed_bytes.size(),
                            new_vertices, new_indices, new_packed);
}

// An empty list answers false. With 4 vertices, index 3 passes and index 4 does not.
bool index_out_of_range(std::span<const uint32_t> indices, uint64_t vertex_count) {
  return std::any_of(indices.begin(), indices.end(),
                     [&](uint32_t i) { return i >= vertex_count; });
}

// The fields every batch takes from its state.
Dx12Batch batch_of(Dx12GeState& s, const GeDrawState& state) {
  Dx12Batch batch;
  batch.state = state;
  // The target lookup is made for textured states only, and its result is kept in the batch at the
  // time of recording.
  batch.samples_target = state.textured && s.texture_target(state) != nullptr;
  batch.sampled_target_address = state.tex_address & kTargetMask;
  if (state.textured) batch.texture_key = dx12_texture_key(state);
  return batch;
}

// Anything textured but not cached counts as missing. The amount is passed in because one hardware
// record can stand for several draws.
void count_texture_use(Dx12GeState& s, const GeDrawState& state, bool cached, uint64_t draws) {
  if (!state.textured) return;
  (cached ? s.status.cached_texture_draws : s.status.missing_textures) += draws;
}

// The geometry of one hardware draw: packed bytes or decoded vertices.
struct HardwareSource {
  // One of the two spans is filled and the other left empty; record_hardware_draw takes the packed
  // path when this one has bytes. The vertex count is kept apart because a packed span measures
  // bytes.
  std::span<const uint8_t> packed;          // packed draws
  std::span<const GeStagedVertex> decoded;  // native draws
  uint64_t vertex_count = 0;
};

// Works out what the draw appends, refuses it before touching any list, then appends geometry and
// batch as one step that is undone if memory runs out. With 4 vertices and 6 indices, the indexed
// way appends 4 vertices and 6 indices; the expanded way appends 6 vertices and no indices.
bool record_hardware_draw(const GeDrawState& state, const GeNativeDraw& draw,
                          const HardwareSource& source, std::span<const uint32_t> indices) {
  Dx12GeState& s = dx12_state();
  const bool packed = !source.packed.empty();
  const uint64_t n = source.vertex_count;
  const uint64_t k = indices.size();
  const bool indexed = s.native_indexed_draw && k > 0;
  // The number of elements the primitive consumes: the indices when there are some, otherwise the
  // vertices.
  const uint64_t d = k > 0 ? k : n;
  if (!fits_primitive(draw.primitive, d)) return false;
  const uint64_t listed = (indexed || k == 0) ? n : d;  // vertices this draw appends
  const uint64_t new_indices = indexed ? k : 0;
  // The indices are checked before anything is appended because the expansion below uses them
  // directly as positions in the source.
  if (!geometry_fits(s, packed ? 0 : listed, new_indices, packed ? listed * kPackedStride : 0) ||
      index_out_of_range(indices, n)) {
    ++s.status.dropped_draws;
    return false;
  }
  // These sizes serve twice: as the start positions stored in the batch and as the lengths to
  // return to when an allocation fails.
  const size_t vertices_before = s.vertices.size();
  const size_t packed_before = s.packed_bytes.size();
  const size_t indices_before = s.indices.size();
  try {
    if (packed) {
      if (indexed || k == 0) {
        s.packed_bytes.insert(s.packed_bytes.end(), source.packed.begin(), source.packed.end());
      } else {
        for (uint32_t i : indices) {
          // Vertex i starts at byte i * 10, so index 3 reads bytes 30 to 39. The index is widened
          // first so that the product cannot wrap at 32 bits.
          const uint8_t* v = source.packed.data() + uint64_t{i} * kPackedStride;
          s.packed_bytes.insert(s.packed_bytes.end(), v, v + kPackedStride);
        }
      }
    } else {
      if (indexed || k == 0) {
        for (const GeStagedVertex& v : source.decoded) s.vertices.push_back(dx12_gpu_vertex(v));
      } else {
        for (uint32_t i : indices) s.vertices.push_back(dx12_gpu_vertex(source.decoded[i]));
      }
    }
    if (indexed) s.indices.insert(s.indices.end(), indices.begin(), indices.end());

    Dx12Batch batch = batch_of(s, state);
    // Packed batches count their start in 10-byte vertices of the packed list, not in bytes: 40
    // bytes already there give a start of 4. Native batches count in the decoded list.
    batch.vertex_start = static_cast<uint32_t>(packed ? packed_before / kPackedStride
                                                      : vertices_before);
    batch.vertex_count = static_cast<uint32_t>(listed);
    batch.index_start = static_cast<uint32_t>(indices_before);
    batch.index_count = static_cast<uint32_t>(new_indices);
    batch.indexed = indexed;
    batch.packed = packed;
    batch.hardware = true;
    // A count of 0 is recorded as 1, so each batch stands for at least one draw in the totals.
    batch.draw_count = std::max<uint32_t>(1, draw.draw_count);
    batch.native = draw;
    // Read before the move below, after which the batch should not be relied on.
    const uint32_t draws = batch.draw_count;
    s.push_batch(std::move(batch));

    GeBackendStatus& st = s.status;
    st.draws += draws;
    st.native_draws += draws;
    st.native_draws_2 += draws;
    // A strip of 6 elements adds 4 triangles, a list of 6 adds 2.
    st.game_tris += draw.primitive == 4 ? (d >= 3 ? d - 2 : 0) : d / 3;
    // Elements drawn are counted here and vertices supplied on the next line: 4 vertices with 6
    // indices add 6 and then 4.
    st.vertices += d;
    st.native_uploaded_vertices += n;
    st.tally_a_total += draw.tally_a;
    st.tally_b_total += draw.tally_b;
    count_texture_use(s, state, state.textured && dx12_texture_cached(state), draws);
    return true;
  } catch (const std::bad_alloc&) {
    // Shrinking back needs no memory, so the undo itself cannot run out. It removes the geometry
    // that no batch refers to.
    s.vertices.resize(vertices_before);
    s.packed_bytes.resize(packed_before);
    s.indices.resize(indices_before);
    ++s.status.dropped_draws;
    return false;
  }
}

}  // namespace

// Takes a batch whose geometry is already in the lists. It either widens the last batch to cover
// that geometry or appends the new one, so the recorded drawing order is kept in both cases.
void Dx12GeState::push_batch(Dx12Batch&& batch) {
  // Counted before the merge is tried, so a batch that disappears into its predecessor is still
  // included.
  if (batch.state.blend && !batch.state.clear && batch.blend_class() == 0) {
    status.unsupported_blend_draws += batch.draw_count;
  }
  if (batch_merge && !batches.empty()) {
    Dx12Batch& last = batches.back();
    const bool sums_fit =
        uint64_t{last.vertex_count} + batch.vertex_count <= 0xFFFFFFFFull &&
        (!batch.indexed || uint64_t{last.index_count} + batch.index_count <= 0xFFFFFFFFull);
    if (sums_fit && last.can_merge(batch)) {
      // A merged batch draws with the last batch's vertex_start as its base, so the new indices
      // must grow by the distance between the two starts. With starts 100 and 160, the shift is 60
      // and index 2 becomes 62.
      const uint64_t shift = uint64_t{batch.vertex_start} - last.vertex_start;
      const auto first = indices.begin() + batch.index_start;
      const auto end = first + (batch.indexed ? batch.index_count : 0);
      // All indices are tested before the first is changed, because a batch left unmerged needs
      // its original values. Without indices the range is empty and the test holds.
      const bool rebased_fit = std::all_of(
          first, end, [&](uint32_t i) { return uint64_t{i} + shift <= 0xFFFFFFFFull; });
      if (rebased_fit) {
        for (auto it = first; it != end; ++it) *it = static_cast<uint32_t>(*it + shift);
        last.index_count += batch.indexed ? batch.index_count : 0;
        last.vertex_count += batch.vertex_count;
        // The draw total stops at the 32-bit maximum instead of wrapping.
        last.draw_count = static_cast<uint32_t>(
            std::min<uint64_t>(0xFFFFFFFFull, uint64_t{last.draw_count} + batch.draw_count));
        return;
      }
    }
  }
  batches.push_back(std::move(batch));
}

void Dx12GeState::clear_recording() {
  vertices.clear();
  packed_bytes.clear();
  indices.clear();
  batches.clear();
  light_blocks.clear();
  shadow_casters.clear();
  cloud_cameras.clear();
  // The memo names a block in the list emptied above, so it goes with it; 0 means that no palette
  // is remembered.
  palette_memo_block = 0;
  palette_memo_count = 0;
}

// Refuses an empty list or a broken triangle without counting it, while a full frame counts as a
// dropped draw. Other draws add one unindexed batch.
void dx12_submit_triangles(const GeDrawState& state, std::span<const GeStagedVertex> vertices) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || vertices.empty() || vertices.size() % 3 != 0) return;
  if (!geometry_fits(s, vertices.size(), 0, 0)) {
    ++s.status.dropped_draws;
    return;
  }
  GeDrawState copy = state;
  if (state.clear && state.clear_alpha) {
    // Only the batch's copy of the state changes. The same operation is set for all three
    // outcomes, so what is written does not depend on the stencil or depth result. The reference
    // is the top byte of the first colour: 0x80FFFFFF gives 0x80.
    copy.stencil_test = 1;
    copy.stencil_func = 1;
    copy.stencil_ref = static_cast<uint8_t>(vertices[0].color >> 24);
    copy.stencil_mask = 0xFF;
    copy.stencil_fail = copy.stencil_zfail = copy.stencil_zpass = 2;
  }
  const bool cached = state.textured && dx12_texture_cached(state);
  // A zero size would make the division below meaningless, so such coordinates stay as they came.
  // Otherwise texel 64 of a 256-wide texture becomes 0.25.
  const bool normalise = cached && state.tex_width != 0 && state.tex_height != 0;
  const size_t before = s.vertices.size();
  try {
    const float u_div = static_cast<float>(state.tex_width);
    const float v_div = static_cast<float>(state.tex_height);
    for (const GeStagedVertex& v : vertices) {
      // The reference is used within this pass of the loop only, since the next append may move
      // the list's storage.
      Dx12GpuVertex& g = s.vertices.emplace_back(dx12_gpu_vertex(v));
      if (normalise) {
        g.u = v.u / u_div;
        g.v = v.v / v_div;
      }
    }
    // The texture key and target come from the caller's state; the copy with the stencil changes
    // replaces it afterwards.
    Dx12Batch batch = batch_of(s, state);
    batch.state = copy;
    batch.vertex_start = static_cast<uint32_t>(before);
    batch.vertex_count = static_cast<uint32_t>(vertices.size());
    s.push_batch(std::move(batch));
  } catch (const std::bad_alloc&) {
    s.vertices.resize(before);
    ++s.status.dropped_draws;
    return;
  }
  // The totals are raised after the try block, so a draw that ran out of memory shows up as
  // dropped and not as drawn.
  ++s.status.draws;
  s.status.game_tris += vertices.size() / 3;
  s.status.vertices += vertices.size();
  count_texture_use(s, state, cached, 1);
}

bool dx12_draw_packed_0115(const GeDrawState& state, const GeNativeDraw& draw,
                           std::span<const uint8_t> bytes, uint32_t vertex_count,
                           std::span<const uint32_t> indices) {
  // The exact size, 30 bytes for 3 vertices, is what keeps the per-index copy within the span. A
  // count above 0 also makes the span non-empty, which selects the packed path.
  if (!dx12_state().native_initialised || vertex_count == 0 ||
      bytes.size() != uint64_t{vertex_count} * kPackedStride) {
    return false;
  }
  return record_hardware_draw(state, draw, {bytes, {}, vertex_count}, indices);
}

bool dx12_draw_native(const GeDrawState& state, const GeNativeDraw& draw,
                      std::span<const GeStagedVertex> vertices, std::span<const uint32_t> indices) {
  if (!dx12_state().native_initialised || vertices.empty()) return false;
  return record_hardware_draw(state, draw, {{}, vertices, vertices.size()}, indices);
}

uint32_t dx12_upload_light_block(LightBlockView block) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || s.frame_slots[s.current_slot].lighting_cpu == nullptr) return 0;
  const auto bytes = std::as_bytes(block);
  const uint32_t count = static_cast<uint32_t>(s.light_blocks.size() / kDx12LightBlockBytes);
  // Only the newest block is compared, so an equal block further back is stored again. The
  // comparison comes before the limit, so a full list can still hand out its last index.
  if (count > 0 &&
      std::memcmp(s.light_blocks.data() + (count - 1) * kDx12LightBlockBytes, bytes.data(),
                  kDx12LightBlockBytes) == 0) {
    return count;
  }
  // The limit keeps the 512 bytes after block 4095 free, where dx12_end_frame places the sun
  // block.
  if (count >= kDx12MaxLightBlocks) return 0;
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  s.light_blocks.insert(s.light_blocks.end(), first, first + kDx12LightBlockBytes);
  return count + 1;
}

uint32_t dx12_upload_palette(std::span<const PaletteEntry> entries) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || s.frame_slots[s.current_slot].lighting_cpu == nullptr ||
      entries.empty() || entries.size() > 256) {
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(entries.size());
  // Rounds up to whole blocks: 32 entries take 1, 33 take 2 and 256 take 8.
  const uint32_t blocks = (n + kPaletteEntriesPerBlock - 1) / kPaletteEntriesPerBlock;
  const uint32_t count = static_cast<uint32_t>(s.light_blocks.size() / kDx12LightBlockBytes);
  const size_t entry_bytes = entries.size_bytes();
  // The count test keeps the comparison inside the list: a memo at block 5 that spans 2 blocks
  // needs at least 6 recorded. Only the latest palette is remembered, though other blocks may have
  // followed it.
  if (s.palette_memo_block != 0 && count >= s.palette_memo_block + blocks - 1 &&
      s.palette_memo_count == n &&
      std::memcmp(s.light_blocks.data() + (s.palette_memo_block - 1) * kDx12LightBlockBytes,
                  entries.data(), entry_bytes) == 0) {
    return s.palette_memo_block;
  }
  if (count + blocks > kDx12MaxLightBlocks) return 0;
  const size_t start = s.light_blocks.size();
  // The unused tail is filled with zeros, which keeps the list a whole number of blocks. 33
  // entries fill 528 of 1024 bytes.
  s.light_blocks.resize(start + size_t{blocks} * kDx12LightBlockBytes, 0);
  std::memcpy(s.light_blocks.data() + start, entries.data(), entry_bytes);
  s.palette_memo_block = count + 1;
  s.palette_memo_count = n;
  return count + 1;
}

bool dx12_attach_normal_map(const GeDrawState& state, uint32_t width, uint32_t height,
                            std::vector<uint8_t>&& pixels) {
  // An rvalue reference alone moves nothing; this line takes the buffer before the early returns
  // can leave it with the caller.
  std::vector<uint8_t> owned = std::move(pixels);
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised || width == 0 || height == 0) return false;
  const uint64_t base_key = dx12_texture_key(state);
  const Dx12TextureEntry* base = s.find_texture_entry(base_key);
  if (base == nullptr || !base->texture) return false;
  // A map already attached is kept, and the new pixels are dropped without being compared.
  if (base->has_normal_map) return true;
  GeDrawState normal_state = state;
  // The normal map gets an entry of its own under a key derived from the base texture's; setting
  // the low bit keeps that key from being 0.
  normal_state.texture_key = (base_key ^ kNormalMapKey) | 1;
  normal_state.texture_key_2 = (state.texture_key_2 ^ kNormalMapKey) | 1;
  normal_state.mipmapped = 0;
  normal_state.max_level = 0;
  s.create_texture(normal_state, width, height, 1, std::move(owned));
  s.memo_valid = false;
  Dx12TextureEntry* normal = s.find_texture_entry(normal_state.texture_key);
  if (normal == nullptr || !normal->texture) return false;
  Dx12Ref resource = normal->texture.share();
  const uint32_t normal_levels = normal->levels;
  // Looked up afresh because create_texture may have changed the table since the first pointer was
  // taken.
  Dx12TextureEntry* entry = s.find_texture_entry(base_key);
  if (entry == nullptr || !entry->texture) return false;
  Dx12SrvDesc view;
  view.levels = normal_levels;
  // The view goes in the second slot of the pair, next to the texture's own, and the replay binds
  // the pair by its first slot. It is made before the reference is moved into the entry.
  dx12_api()->create_srv(s.device.get(), resource.get(), view, s.srv_handle(entry->srv_pair + 1));
  entry->normal_map = std::move(resource);
  entry->has_normal_map = true;
  return true;
}

void dx12_bind_framebuffer_target(const GeDrawState& state) {
  Dx12GeState& s = dx12_state();
  if (!s.native_initialised) return;
  ++s.status.bind_requests;
  s.status.bind_vertices += state.vertex_count;
  if (state.textured) ++s.status.bind_textured;
  // The mask keeps bits 4 to 20, so 0x04088000 and 0x00088000 name the same target, 0x88000.
  const uint32_t address = state.fb_address & kTargetMask;
  const bool display = address == s.display_framebuffer_address;
  if (state.fb_width != 0 || display) {
    FramebufferTarget* target = s.find_target(address);
    // A repeated bind of an existing target skips this work. The separate flag is needed because 0
    // is itself a possible masked address.
    if (!s.has_last_bound || address != s.last_bound_address || target == nullptr) {
      s.last_bound_address = address;
      s.has_last_bound = true;
      s.target_addresses.insert(address);
      s.status.targets_ever = s.target_addresses.size();
      std::string error;
      if (target == nullptr && !s.create_target(address, &error)) {
        dx12_log_failure("dx12 framebuffer target", error);
      }
      // Looked up again to pick up a target just made; it stays null when creation failed, and the
      // sizes below are then skipped.
      target = s.find_target(address);
    }
    if (target != nullptr) {
      if (display) {
        target->logical_width = 480;
        target->logical_height = 272;
      } else {
        const uint32_t w = state.fb_width != 0 ? state.fb_width
                                               : std::max<uint32_t>(1, state.scissor_x2 + 1);
        // The scissor's lower edge is inclusive, so 271 means 272 rows. Here the logical size only
        // grows, so a smaller draw does not shrink the target.
        const uint32_t h = std::max<uint32_t>(1, state.scissor_y2 + 1);
        target->logical_width = std::max(target->logical_width, w);
        target->logical_height = std::max(target->logical_height, h);
      }
    }
  }
  if (!state.textured || !in_vram(state.tex_address) || state.plain_texture) return;
  FramebufferTarget* sampled = s.find_target(state.tex_address);
  if (sampled == nullptr) return;
  if ((state.tex_address & kTargetMask) == s.display_framebuffer_address) {
    sampled->logical_width = 480;
    sampled->logical_height = 272;
    return;
  }
  const uint32_t w = state.tex_width != 0 ? state.tex_width : state.tex_buffer_width;
  // Unlike the render side, sampling sets the size outright and may shrink it: a target 512 wide
  // that is read as a 256-wide texture becomes 256. The replay scales its transform and scissor by
  // these sizes.
  if (w != 0) sampled->logical_width = w;
  if (state.tex_height != 0) sampled->logical_height = state.tex_height;
}

bool dx12_native_active() { return dx12_state().native_initialised; }

bool dx12_texture_is_framebuffer(const GeDrawState& state) {
  Dx12GeState& s = dx12_state();
  return s.native_initialised && state.textured && s.texture_target(state) != nullptr;
}

void dx12_refresh_texture_key(GeDrawState& state) {
  if (!dx12_state().native_initialised) return;
  const uint64_t key = state.textured ? dx12_texture_key(state) : 0;
  state.texture_key = state.texture_key_2 = key;
}

void dx12_mark_frame_presented() {
  Dx12GeState& s = dx12_state();
  // dx12_end_frame works this field out again for each frame that gets through submission.
  if (s.native_initialised) s.status.frame_complete = 1;
}

uint32_t dx12_presented_framebuffer() {
  const Dx12GeState& s = dx12_state();
  return s.native_initialised && s.swap_chain && s.last_present_succeeded ? s.presented_address
                                                                           : 0;
}

bool dx12_direct_present_active() {
  const Dx12GeState& s = dx12_state();
  return s.native_initialised && s.swap_chain && s.last_present_succeeded;
}

bool dx12_present_rect(int window_width, int window_height, int& x, int& y, int& width,
                       int& height) {
  const Dx12GeState& s = dx12_state();
  // The window sizes are tested before the casts below, where a negative value would turn into a
  // huge unsigned one. The outputs are untouched on this path.
  if (!dx12_direct_present_active() || window_width <= 0 || window_height <= 0) return false;
  const DisplaySettings& display = host_settings().Display;
  const ViewportRect rect =
      fit_viewport(static_cast<uint32_t>(window_width), static_cast<uint32_t>(window_height),
                   s.render_width, s.render_height, display.AspectRatio, display.IntegerScale);
  x = static_cast<int>(rect.x);
  y = static_cast<int>(rect.y);
  width = static_cast<int>(rect.width);
  height = static_cast<int>(rect.height);
  return width > 0 && height > 0;
}

bool dx12_copy_readback(std::span<uint8_t> destination) {
  const Dx12GeState& s = dx12_state();
  if (!s.native_initialised || s.readback_pixels.empty() ||
      destination.size() < s.readback_pixels.size()) {
    return false;
  }
  // A larger destination is accepted, and the bytes past the picture are left alone.
  std::copy(s.readback_pixels.begin(), s.readback_pixels.end(), destination.begin());
  return true;
}

std::span<const uint8_t> dx12_readback_frame() {
  const Dx12GeState& s = dx12_state();
  if (!s.native_initialised) return {};
  // The span looks straight into the stored pixels, so it holds until a later readback resizes or
  // overwrites them.
  return s.readback_pixels;
}

}  // namespace tervalo

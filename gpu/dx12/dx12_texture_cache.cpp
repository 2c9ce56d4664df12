// The texture cache of the Direct3D 12 renderer: creation with content
// hashing and eviction by last use, the uploads of new textures through the
// frame slot's ring or fallback buffers, and SRV pairs recycled behind the
// frame fences.

#include <algorithm>
#include <array>
#include <cstring>

#include "gpu/dx12/dx12_choices.h"
#include "gpu/dx12/dx12_log.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

constexpr uint32_t kMaxLevels = 8;
constexpr uint32_t kLastSrvPairStart = 0xFFFE;  // next + 1 at most 0xFFFF
constexpr uint64_t kRingAlignment = 512;

// Formats above 10 match no branch and are not counted. The flag for compressed formats is only
// ever set here, so one DXT texture keeps it at 1.
void count_format(GeBackendStatus& status, uint32_t format) {
  if (format <= 2) ++status.decoded_direct16;
  else if (format == 3) ++status.decoded_direct32;
  else if (format == 4) ++status.decoded_indexed4;
  else if (format == 5) ++status.decoded_indexed8;
  else if (format == 6) ++status.decoded_indexed16;
  else if (format == 7) ++status.decoded_indexed32;
  else if (format == 8) ++status.decoded_dxt1;
  else if (format == 9) ++status.decoded_dxt3;
  else if (format == 10) ++status.decoded_dxt5;
  if (format >= 8 && format <= 10) status.compressed_texture_formats = 1;
}

}  // namespace

FramebufferTarget* Dx12GeState::texture_target(const GeDrawState& state) {
  // The mask drops the two top bits and the low 24, so 0x44110000 counts as video memory like
  // 0x04110000, while 0x08800000 does not and skips the target search.
  if (state.plain_texture || (state.tex_address & 0x3F000000) != 0x04000000) return nullptr;
  return find_target(state.tex_address);
}

// Remembers the last lookup, misses included, so repeated questions about one key search the map
// once. The memo holds a raw pointer, so whatever adds or erases an entry must clear memo_valid.
Dx12TextureEntry* Dx12GeState::find_texture_entry(uint64_t key) {
  if (memo_valid && memo_key == key) return memo_entry;
  const auto found = textures.find(key);
  memo_key = key;
  memo_entry = found != textures.end() ? &found->second : nullptr;
  memo_valid = true;
  return memo_entry;
}

// The frame is stored twice, and both copies must agree: the eviction scan reads only texture_uses
// and never the entry.
void Dx12GeState::touch_texture(Dx12TextureEntry& entry) {
  entry.last_used_frame = frame_counter;
  texture_uses[entry.use_index].last_used_frame = frame_counter;
}

// Takes an entry out of the map, the dense use array and the byte count, and hands its GPU objects
// to deferred release. An unknown key does nothing.
void Dx12GeState::retire_texture(uint64_t key) {
  const auto found = textures.find(key);
  if (found == textures.end()) return;
  Dx12TextureEntry& entry = found->second;
  // The last use takes the retired one's place.
  const uint32_t index = entry.use_index;
  // With five uses and index 1 retired, use 4 moves to place 1 and its entry's use_index becomes
  // 1. When the retired use is already the last, there is nothing to move.
  if (index + 1 != texture_uses.size()) {
    texture_uses[index] = texture_uses.back();
    textures.at(texture_uses[index].key).use_index = index;
  }
  texture_uses.pop_back();
  // Commands of either frame slot may still refer to the resource, so each slot's list gets a
  // reference and the object lives until both have dropped theirs.
  for (Dx12Ref* resource : {&entry.texture, &entry.normal_map}) {
    if (!*resource) continue;
    frame_slots[0].deferred_releases.push_back(resource->share());
    frame_slots[1].deferred_releases.push_back(std::move(*resource));
  }
  free_srv_pair(entry.srv_pair);
  // The clamp keeps the unsigned count from wrapping below zero.
  texture_cache_bytes -= std::min<uint64_t>(texture_cache_bytes, entry.pixels.size());
  // memo_entry may point at the entry that the next line destroys.
  memo_valid = false;
  textures.erase(found);
}

// Slot 0 stands for no pair. The pair waits for the higher of the two slots' fence values: with 7
// and 8 submitted and 7 completed, it is deferred with value 8. Without a fence, or before any
// value was set, it is free at once.
void Dx12GeState::free_srv_pair(uint32_t first_slot) {
  if (first_slot == 0) return;
  const uint64_t f = std::max(frame_slots[0].fence_value, frame_slots[1].fence_value);
  if (!fence || f == 0 || dx12_api()->fence_completed(fence.get()) >= f) {
    free_srv_pairs.push_back(first_slot);
  } else {
    deferred_srv_frees.emplace_back(first_slot, f);
  }
}

void Dx12GeState::reclaim_srv_pairs() {
  if (!fence || deferred_srv_frees.empty()) return;
  const uint64_t completed = dx12_api()->fence_completed(fence.get());
  // The fence is read once, so every pair is judged against the same value; those not yet reached
  // are collected here and replace the old list.
  std::vector<std::pair<uint32_t, uint64_t>> waiting;
  for (const auto& [slot, value] : deferred_srv_frees) {
    if (value == 0 || completed >= value) {
      free_srv_pairs.push_back(slot);
    } else {
      waiting.emplace_back(slot, value);
    }
  }
  deferred_srv_frees.swap(waiting);
}

// Makes or confirms the entry for a state. Equal content under the same key only refreshes the
// entry; otherwise room is made, the resource and its views are created, and the key is queued. No
// pixels reach the GPU here: upload_pending_textures records the copies later from entry.pixels.
bool Dx12GeState::create_texture(const GeDrawState& state, uint32_t width, uint32_t height,
                                 uint32_t levels, std::vector<uint8_t>&& pixels) {
  std::vector<uint8_t> owned = std::move(pixels);  // freed on every return but the insert
  if (!native_initialised || !state.textured || width == 0 || height == 0 || levels == 0 ||
      levels > kMaxLevels) {
    return false;
  }
  const std::optional<uint64_t> expected = dx12_mip_chain_bytes(width, height, levels);
  // The upload reads rows by computed offsets with no further bounds check, so the size must match
  // exactly: 8x4 with 2 levels needs 128 + 32 = 160 bytes.
  if (!expected || *expected != owned.size()) return false;
  const uint64_t bytes = owned.size();
  const uint64_t key = dx12_texture_key(state);
  const uint64_t hash = dx12_content_hash(owned);

  if (const auto found = textures.find(key); found != textures.end()) {
    found->second.validated_frame = frame_counter;
    if (found->second.content_hash == hash) {
      // The state is replaced because its level_hash may be new even though the pixels are equal;
      // dx12_texture_entry compares against the stored one.
      found->second.state = state;
      ++status.tex_hits;
      return true;
    }
    retire_texture(key);
  }

  const uint64_t entry_limit = host_settings().Rendering.TextureCacheEntries;
  // Widened before multiplying, since 4096 MB is already 2^32 bytes.
  const uint64_t byte_limit = uint64_t{host_settings().Rendering.TextureCacheMB} * 0x100000;
  // The second test must come before the third, whose subtraction would wrap if the cache were
  // over the limit. With 90 of 100 bytes in use, a texture of 20 exceeds the 10 left and evicts.
  while (textures.size() >= entry_limit || texture_cache_bytes > byte_limit ||
         bytes > byte_limit - texture_cache_bytes) {
    // The full scan, over the dense array: the first met of the oldest.
    const Dx12TextureUse* victim = nullptr;
    for (const Dx12TextureUse& use : texture_uses) {
      // A texture used in this frame may already be referenced by its draws, so it is never a
      // victim.
      if (use.last_used_frame == frame_counter) continue;
      if (victim == nullptr || use.last_used_frame < victim->last_used_frame) victim = &use;
    }
    // Reached when all remaining entries were used this frame, or when none remain and the texture
    // alone exceeds the byte limit.
    if (victim == nullptr) {
      ++status.texture_create_failures;
      return false;
    }
    retire_texture(victim->key);
    ++status.tex_evictions;
  }

  Dx12Api* api = dx12_api();
  Dx12ResourceDesc desc;
  desc.width = width;
  desc.height = height;
  desc.levels = levels;
  desc.format = Dx12Format::R8G8B8A8Unorm;
  // Starting as a copy destination lets the upload record its copies without a barrier before
  // them.
  desc.initial_state = kStateCopyDest;
  Dx12Ref texture;
  const Dx12Result created = api->create_resource(device.get(), desc, texture.put());
  if (dx12_failed(created)) {
    dx12_log_failure("dx12 texture create",
                     format_hresult_error("CreateCommittedResource(texture)", created));
    return false;
  }

  // Done before a pair is chosen, so that finished pairs are reused before the heap's unused part
  // is consumed.
  reclaim_srv_pairs();
  uint32_t pair = 0;
  if (!free_srv_pairs.empty()) {
    pair = free_srv_pairs.back();
    free_srv_pairs.pop_back();
    ++status.srv_pairs_reused;
  } else if (next_srv_slot <= kLastSrvPairStart) {
    pair = next_srv_slot;
    next_srv_slot += 2;
  } else {
    ++status.texture_create_failures;
    dx12_log_failure("dx12 texture", kDx12SrvHeapExhausted);
    return false;
  }

  const uint32_t sampler = sampler_slot(state);
  Dx12SrvDesc view;
  view.levels = levels;
  api->create_srv(device.get(), texture.get(), view, srv_handle(pair));
  // A recycled pair may still hold an earlier texture's normal-map view in its second slot; the
  // null view replaces it.
  api->create_srv(device.get(), nullptr, Dx12SrvDesc{}, srv_handle(pair + 1));

  texture_cache_bytes += bytes;
  // Queued by key rather than by pointer, so an entry retired before the upload is simply not
  // found there.
  pending_texture_keys.push_back(key);
  Dx12TextureEntry& entry = textures[key];
  entry.state = state;
  entry.texture = std::move(texture);
  entry.width = width;
  entry.height = height;
  entry.levels = levels;
  entry.srv_pair = pair;
  entry.sampler_slot = sampler;
  entry.content_hash = hash;
  // Counting creation as a use protects the new entry from eviction for the rest of this frame.
  entry.validated_frame = entry.last_used_frame = frame_counter;
  entry.pixels = std::move(owned);
  // Taken before the push, so it is the index the new use will get.
  entry.use_index = static_cast<uint32_t>(texture_uses.size());
  texture_uses.push_back({key, frame_counter});
  memo_valid = false;  // a key remembered as missing now has an entry

  ++status.uploads;
  status.texture_creates = status.uploads;
  status.upload_bytes += bytes;
  status.texture_create_bytes += bytes;
  status.cache_entries = status.cache_entries_2 = textures.size();
  status.last_texture_key = key;
  status.last_content_hash = hash;
  status.last_texture_width = width;
  status.last_texture_height = height;
  status.last_texture_format = state.tex_format;
  count_format(status, state.tex_format);
  status.uploaded_levels += levels;
  status.features_2[0] = status.features_2[1] = 1;
  return true;
}

// For each queued texture, places its levels in upload memory and records the copies on the
// command list. That memory must outlive the recorded commands, hence the slot's own ring or a
// buffer put on the slot's deferred releases.
void Dx12GeState::upload_pending_textures(Dx12FrameSlot& slot) {
  Dx12Api* api = dx12_api();
  for (const uint64_t key : pending_texture_keys) {
    const auto found = textures.find(key);
    if (found == textures.end()) continue;
    Dx12TextureEntry& entry = found->second;
    if (!entry.texture || entry.pixels.empty()) continue;
    std::array<Dx12Footprint, kMaxLevels> footprints{};
    const std::span<Dx12Footprint> levels(footprints.data(), entry.levels);
    // Laid out from offset 0 to learn the total size. This layout also serves the fallback buffer,
    // where the data starts at 0.
    uint64_t total = api->texture_footprints(device.get(), entry.width, entry.height, entry.levels,
                                             Dx12Format::R8G8B8A8Unorm, 0, levels);
    Dx12Object* source = nullptr;
    uint8_t* memory = nullptr;
    Dx12Ref fallback;
    if (upload_ring_enabled && slot.upload_ring && slot.upload_ring_cpu != nullptr) {
      // Rounds the cursor up to the 512-byte alignment Direct3D 12 requires for texture data in a
      // buffer: 700 becomes 1024.
      const uint64_t offset = (slot.ring_cursor + kRingAlignment - 1) / kRingAlignment * kRingAlignment;
      // Rounding can pass the end of the ring, so offset is tested first to keep the subtraction
      // from wrapping.
      if (offset <= kDx12UploadRingBytes && total <= kDx12UploadRingBytes - offset) {
        // Footprint offsets count from the start of the buffer, so the layout is computed again
        // for the real position.
        total = api->texture_footprints(device.get(), entry.width, entry.height, entry.levels,
                                        Dx12Format::R8G8B8A8Unorm, offset, levels);
        source = slot.upload_ring.get();
        memory = slot.upload_ring_cpu;
        slot.ring_cursor = offset + total;
      }
    }
    if (source == nullptr) {
      Dx12ResourceDesc desc;
      desc.heap = Dx12HeapKind::Upload;
      desc.width = std::max<uint64_t>(256, total);
      desc.initial_state = kStateGenericRead;
      const Dx12Result created = api->create_resource(device.get(), desc, fallback.put());
      if (dx12_failed(created)) {
        dx12_log_failure("dx12 texture upload",
                         format_hresult_error("CreateCommittedResource(texture upload fallback)",
                                              created));
        continue;
      }
      void* mapped = nullptr;
      const Dx12Result mapped_result = api->map(fallback.get(), &mapped);
      if (dx12_failed(mapped_result) || mapped == nullptr) {
        dx12_log_failure("dx12 texture upload",
                         format_hresult_error("Map(texture upload fallback)",
                                              dx12_failed(mapped_result) ? mapped_result
                                                                         : kDx12Fail));
        continue;
      }
      source = fallback.get();
      memory = static_cast<uint8_t*>(mapped);
    }
    uint64_t pixel_offset = 0;
    uint32_t w = entry.width;
    uint32_t h = entry.height;
    for (const Dx12Footprint& f : levels) {
      const uint64_t row_bytes = uint64_t{w} * 4;
      for (uint32_t r = 0; r < h; ++r) {
        // Source rows are tightly packed while destination rows are row_pitch apart: a 100-pixel
        // row has 400 bytes but occupies 512. One copy of the whole level would shift every row
        // after the first.
        std::memcpy(memory + f.offset + uint64_t{r} * f.row_pitch,
                    entry.pixels.data() + pixel_offset + r * row_bytes, row_bytes);
      }
      pixel_offset += row_bytes * h;
      w = std::max<uint32_t>(1, w / 2);
      h = std::max<uint32_t>(1, h / 2);
    }
    if (fallback) {
      api->unmap(fallback.get());
      // The list now owns the buffer, and source still points to it for the copies below.
      slot.deferred_releases.push_back(std::move(fallback));
    }
    for (uint32_t i = 0; i < entry.levels; ++i) {
      api->copy_to_texture(command_list.get(), entry.texture.get(), i, source, footprints[i]);
    }
    // Must follow the copies, which need the texture as a copy destination; draws recorded
    // afterwards can sample it.
    api->barrier(command_list.get(), entry.texture.get(), kStateCopyDest,
                 kStatePixelShaderResource);
  }
  pending_texture_keys.clear();
}

}  // namespace tervalo

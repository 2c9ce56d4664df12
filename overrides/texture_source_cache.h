#pragma once

// The texture source cache: the draw path's memory of which answer the
// texture lookup gave for which guest bytes. Keyed by the description of a
// texture level, an entry holds copies of the texel and CLUT bytes the level
// reads and a weak reference to the replacement (or the knowledge that
// there is none). While the guest bytes stay equal, a later bind of the
// same level gets the same answer without decoding, hashing or looking
// anything up.
//
// Limits: 8,192 entries and 512 MiB of copied bytes. When an insert would
// pass either, the least recently used entries go in one batch, down to
// 6,144 entries and 384 MiB with the new entry counted; a single source
// above 512 MiB is never stored.
//
// Two process-wide instances exist, created together on first use:
// instance 0 serves while the gamepad is the active input of the modern
// controls, instance 1 while keyboard and mouse are (the button prompts
// make the answer depend on it).
//
// Thread rule: an instance is used by one thread at a time, the one that
// runs display lists (the emulation thread, or the GE worker under
// TERVALO_GE_ASYNC); it has no lock. The weak references use the texture's
// own atomic counts.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "overrides/texture.h"

namespace kestrin::overrides {

// The description of one texture level, ordered value by value, first
// value most significant.
struct TextureSourceKey {
  uint32_t address = 0;       // guest address of the texels
  uint32_t width = 0;         // texels
  uint32_t height = 0;        // texels
  uint32_t buffer_width = 0;  // texels per stored row
  uint32_t format = 0;        // GE texture format 0..10
  uint32_t swizzled = 0;      // 1 in the GE's swizzled layout
  uint32_t clut_address = 0;
  uint32_t clut_format = 0;
  uint32_t clut_shift = 0;
  uint32_t clut_mask = 0;
  uint32_t clut_offset = 0;
  uint32_t clut_highest_index = 0;  // 255 or 511
  uint32_t clut_entry_size = 0;     // bytes, 2 or 4
  uint32_t level = 0;               // mip level 0..7

  auto operator<=>(const TextureSourceKey&) const = default;
};

struct TextureSourceEntry {
  std::vector<uint8_t> texel_bytes;  // the level's texel bytes as last seen
  std::vector<uint8_t> clut_bytes;   // its CLUT bytes; empty without a CLUT
  std::weak_ptr<const Texture> result;  // never keeps a replacement alive
  bool had_result = false;  // false: the answer was "no replacement"
  uint64_t last_use = 0;    // stamp of the last insert or hit
};

class TextureSourceCache {
 public:
  static constexpr size_t kMaxEntries = 8192;
  static constexpr uint64_t kMaxBytes = 0x20000000;  // 512 MiB
  static constexpr size_t kEvictToEntries = 6144;
  static constexpr uint64_t kEvictToBytes = 0x18000000;  // 384 MiB

  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t use_counter = 0;   // the last stamp handed out
  uint64_t source_bytes = 0;  // texel and CLUT bytes held by `entries`
  std::map<TextureSourceKey, TextureSourceEntry> entries;

  // The answer for `key` whose level now reads the guest bytes `texels`
  // and `clut` (which may be empty): from the cache while the stored copies
  // equal them and the stored texture is still alive (or the stored answer
  // is "none"), else `produce()`, which is then stored with copies of the
  // bytes. `produce` returns std::shared_ptr<const Texture>; an exception
  // it throws passes through and stores nothing.
  template <typename Produce>
  std::shared_ptr<const Texture> find_or_decode(const TextureSourceKey& key, std::span<const uint8_t> texels,
                                                std::span<const uint8_t> clut, Produce&& produce) {
    if (std::optional<std::shared_ptr<const Texture>> hit = find(key, texels, clut)) return *std::move(hit);
    ++misses;
    std::shared_ptr<const Texture> answer = produce();
    store(key, texels, clut, answer);
    return answer;
  }

 private:
  // The stored answer on a hit (counted and stamped); nothing on a miss,
  // after dropping an entry whose bytes changed or whose texture is gone.
  std::optional<std::shared_ptr<const Texture>> find(const TextureSourceKey& key, std::span<const uint8_t> texels,
                                                     std::span<const uint8_t> clut);
  // Inserts the answer, evicting first when a limit would be passed.
  void store(const TextureSourceKey& key, std::span<const uint8_t> texels, std::span<const uint8_t> clut,
             const std::shared_ptr<const Texture>& answer);
  void evict(uint64_t incoming);
};

// The process-wide instance for the active input: 1 while keyboard and
// mouse are active, else 0. The first call creates both (thread-safely).
TextureSourceCache& texture_source_cache(bool mouse_active);

// With KESTRIN_TRACE_TEXTURE_CACHE set (any value) and the instances
// created, writes "[overrides] texture source cache hits=<h> misses=<m>"
// for instance 1, then instance 0. The program entry calls it once at the
// end of a run, after the exit summaries and on its error path; no list
// may be running.
void report_texture_source_caches();

// Drops both instances; the next use creates them anew. For tests and
// benchmarks; no list may be running.
void reset_texture_source_caches();

}  // namespace kestrin::overrides

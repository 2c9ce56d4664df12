/*
 * Remembers the answer for a texture key together with copies of the texel and palette bytes it
 * was given for. A lookup compares those bytes and has three outcomes: no value when the answer
 * must be worked out again, a null pointer when no replacement is known to exist, or the texture.
 * Textures are held weakly, so the cache does not keep them alive. Two process-wide caches
 * separate answers by whether the mouse is active.
 */
#include "overrides/texture_source_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "overrides/texture_override_state.h"
#include "runtime/environment.h"

namespace kestrin::overrides {

namespace {

bool same_bytes(const std::vector<uint8_t>& stored, std::span<const uint8_t> now) {
  // The test for empty data keeps memcmp from receiving a null pointer, which is not allowed even
  // for a length of 0.
  return stored.size() == now.size() && (now.empty() || std::memcmp(stored.data(), now.data(), now.size()) == 0);
}

using CachePair = std::array<TextureSourceCache, 2>;

std::mutex caches_mutex;
std::unique_ptr<CachePair> process_caches;  // guarded by caches_mutex
std::atomic<CachePair*> ready_caches{nullptr};

std::string counts_line(const TextureSourceCache& cache) {
  return "[overrides] texture source cache hits=" + std::to_string(cache.hits) +
         " misses=" + std::to_string(cache.misses);
}

}  // namespace

std::optional<std::shared_ptr<const Texture>> TextureSourceCache::find(const TextureSourceKey& key,
                                                                       std::span<const uint8_t> texels,
                                                                       std::span<const uint8_t> clut) {
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  TextureSourceEntry& entry = found->second;
  if (same_bytes(entry.texel_bytes, texels) && same_bytes(entry.clut_bytes, clut)) {
    std::shared_ptr<const Texture> texture = entry.result.lock();
    // A null from lock() has two meanings: with had_result false it is a valid "nothing", with
    // had_result true the texture has been released and the entry is stale.
    if (texture || !entry.had_result) {
      ++hits;
      entry.last_use = ++use_counter;
      return texture;
    }
  }
  // The bytes changed, or every user has released the texture.
  source_bytes -= entry.texel_bytes.size() + entry.clut_bytes.size();
  // The stale entry is removed at once, which leaves the key free for the store that follows.
  entries.erase(found);
  return std::nullopt;
}

void TextureSourceCache::store(const TextureSourceKey& key, std::span<const uint8_t> texels,
                               std::span<const uint8_t> clut, const std::shared_ptr<const Texture>& answer) {
  const uint64_t incoming = uint64_t{texels.size()} + clut.size();
  // An answer with more source bytes than the whole limit is not stored; evicting for it would
  // empty the cache and still not make room.
  if (incoming > kMaxBytes) return;
  if (entries.size() >= kMaxEntries || source_bytes + incoming > kMaxBytes) evict(incoming);
  // The key must be absent, as it is after find returned no value, because source_bytes is raised
  // below by the full incoming size.
  TextureSourceEntry& entry = entries[key];
  entry.texel_bytes.assign(texels.begin(), texels.end());
  entry.clut_bytes.assign(clut.begin(), clut.end());
  entry.result = answer;
  // Recorded separately because an expired weak pointer looks the same as one that was null from
  // the start.
  entry.had_result = answer != nullptr;
  entry.last_use = ++use_counter;
  source_bytes += incoming;
}

// Stamps are unique, so the oldest entries are those with the smallest
// stamps; one sort serves the whole batch.
void TextureSourceCache::evict(uint64_t incoming) {
  using Position = std::map<TextureSourceKey, TextureSourceEntry>::iterator;
  // Erasing from a map leaves iterators to its other entries valid, so the positions can be
  // collected first and erased one by one.
  std::vector<std::pair<uint64_t, Position>> order;
  order.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it) order.emplace_back(it->second.last_use, it);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [stamp, it] : order) {
    // The incoming bytes count towards the mark: if it were 100 and 30 were coming, entries would
    // go until at most 70 bytes remained.
    if (entries.size() <= kEvictToEntries && source_bytes + incoming <= kEvictToBytes) break;
    source_bytes -= it->second.texel_bytes.size() + it->second.clut_bytes.size();
    entries.erase(it);
  }
}

TextureSourceCache& texture_source_cache(bool mouse_active) {
  // Once the pair is published, this load spares later calls the mutex.
  CachePair* caches = ready_caches.load(std::memory_order_acquire);
  if (caches == nullptr) {
    std::lock_guard<std::mutex> lock(caches_mutex);
    if (!process_caches) {
      process_caches = std::make_unique<CachePair>();
      ready_caches.store(process_caches.get(), std::memory_order_release);
    }
    caches = process_caches.get();
  }
  // The same guest bytes can have a painted prompt as their answer in one mode and an ordinary
  // texture in the other, so the modes must not share entries.
  return (*caches)[mouse_active ? 1 : 0];
}

void report_texture_source_caches() {
  if (!tervalo::env_exists("KESTRIN_TRACE_TEXTURE_CACHE")) return;
  std::lock_guard<std::mutex> lock(caches_mutex);
  // Reporting does not create the caches; if none were used, nothing is written.
  if (!process_caches) return;
  // The mouse cache, index 1, is reported first.
  write_override_line(counts_line((*process_caches)[1]));
  write_override_line(counts_line((*process_caches)[0]));
}

void reset_texture_source_caches() {
  std::lock_guard<std::mutex> lock(caches_mutex);
  // References handed out earlier dangle after the reset below, so no caller may still be using
  // one.
  ready_caches.store(nullptr, std::memory_order_release);
  process_caches.reset();
}

}  // namespace kestrin::overrides

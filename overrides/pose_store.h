#pragma once

// The store that pose capture publishes captured model poses to, and the
// match the model-transform trace makes against it. Until pose capture
// publishes, tests do.
//
// Thread rule: any thread; every member function takes the store's mutex.

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin::overrides {

struct PoseSnapshot {
  std::array<uint64_t, 3> capture_key{};
  uint64_t serial = 0;
  std::vector<std::array<float, 16>> part_matrices;  // 4 x 4 per part
  std::vector<std::array<float, 12>> part_records;   // 12 floats per part
};

class PoseStore {
 public:
  static constexpr size_t kCapacity = 128;
  static constexpr size_t kMaxParts = 4096;

  // Appends a snapshot, dropping the oldest when the store is full.
  void publish(std::shared_ptr<const PoseSnapshot> snapshot);
  void clear();

  // The one published snapshot of `capture_key` whose record of part `part`
  // matches `world` within |w| x 2e-5 + 1e-4 per value and whose part is not
  // yet claimed; the part is then claimed in it. Nothing when `world` is not
  // finite, when no snapshot matches, or when two differing snapshots match
  // (ambiguous); identical duplicates count once.
  std::shared_ptr<const PoseSnapshot> find_part_match(const std::array<uint64_t, 3>& capture_key,
                                                      uint32_t part,
                                                      const std::array<float, 12>& world);

 private:
  struct Entry {
    std::shared_ptr<const PoseSnapshot> snapshot;
    std::bitset<kMaxParts> claimed;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
};

PoseStore& pose_store();

}  // namespace kestrin::overrides

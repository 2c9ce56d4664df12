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

// The identity of one model submission: the mesh's descriptor words and the
// two argument words of the capture.
struct PoseCaptureKey {
  uint32_t record = 0;
  uint32_t key = 0;
  uint32_t vertex_base = 0;
  uint32_t index_base = 0;
  uint32_t vertex_count = 0;
  uint32_t index_count = 0;
  uint32_t a0 = 0;
  uint32_t a1 = 0;
  bool operator==(const PoseCaptureKey&) const = default;
  // The six words a draw knows of: those of the mesh.
  bool same_mesh(const PoseCaptureKey& other) const {
    return record == other.record && key == other.key && vertex_base == other.vertex_base &&
           index_base == other.index_base && vertex_count == other.vertex_count &&
           index_count == other.index_count;
  }
};

struct PoseSnapshot {
  PoseCaptureKey key;
  uint64_t serial = 0;
  std::vector<std::array<float, 16>> matrices;  // the part matrices, 4 x 4
  std::vector<std::array<float, 12>> composed;  // per part, composed with the camera
};

class PoseStore {
 public:
  static constexpr size_t kCapacity = 128;
  static constexpr size_t kMaxParts = 4096;

  // Appends a snapshot, dropping the oldest when the store is full.
  void publish(std::shared_ptr<const PoseSnapshot> snapshot);
  void clear();

  // The one published snapshot of the mesh of `key` whose composed matrix of
  // part `part` matches `world` within |w| x 2e-5 + 1e-4 per value and whose
  // part is not yet claimed; the part is then claimed in it. A draw knows
  // only the mesh words of a capture key, so those are compared. Nothing
  // when `world` is not finite, when no snapshot matches, or when two
  // differing snapshots match (ambiguous); identical duplicates count once.
  std::shared_ptr<const PoseSnapshot> find_part_match(const PoseCaptureKey& key, uint32_t part,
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

#include "overrides/pose_store.h"

#include <cmath>

namespace kestrin::overrides {

namespace {

bool same_pose(const PoseSnapshot& a, const PoseSnapshot& b) {
  return a.matrices == b.matrices && a.composed == b.composed;
}

}  // namespace

void PoseStore::publish(std::shared_ptr<const PoseSnapshot> snapshot) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({std::move(snapshot), {}});
}

void PoseStore::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::shared_ptr<const PoseSnapshot> PoseStore::find_part_match(
    const PoseCaptureKey& key, uint32_t part, const std::array<float, 12>& world) {
  for (float w : world) {
    if (!std::isfinite(w)) return nullptr;
  }
  std::lock_guard lock(mutex_);
  Entry* chosen = nullptr;
  for (Entry& entry : entries_) {
    const PoseSnapshot& snapshot = *entry.snapshot;
    if (!snapshot.key.same_mesh(key) || part >= snapshot.composed.size() ||
        part >= kMaxParts || entry.claimed.test(part)) {
      continue;
    }
    const std::array<float, 12>& record = snapshot.composed[part];
    bool close = true;
    for (size_t k = 0; k < 12 && close; ++k) {
      close = std::fabs(record[k] - world[k]) <= std::fabs(world[k]) * 2e-5f + 1e-4f;
    }
    if (!close) continue;
    if (chosen == nullptr) {
      chosen = &entry;
    } else if (!same_pose(*chosen->snapshot, snapshot)) {
      return nullptr;  // ambiguous
    }
  }
  if (chosen == nullptr) return nullptr;
  chosen->claimed.set(part);
  return chosen->snapshot;
}

PoseStore& pose_store() {
  static PoseStore store;
  return store;
}

}  // namespace kestrin::overrides

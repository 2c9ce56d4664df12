/*
 * Collects the part matrices of a submission in one open capture and publishes them as a shared
 * snapshot when the last part arrives. A refused part throws the open capture away, so collecting
 * resumes only at the next part 0. find_part_match later looks up a draw's world matrix among the
 * published snapshots and marks the part as taken. One mutex per store guards the capture, the
 * queue and the serial counter.
 */
#include "overrides/pose_store.h"

#include <cmath>

namespace kestrin::overrides {

namespace {

bool same_pose(const PoseSnapshot& a, const PoseSnapshot& b) {
  return a.matrices == b.matrices && a.composed == b.composed;
}

template <size_t N>
bool all_finite(const std::array<float, N>& values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

// The caller must already hold the mutex, which is not recursive. The null result lets push_part
// reset and refuse in one statement.
std::shared_ptr<const PoseSnapshot> PoseStore::reset_locked() {
  open_ = PoseCapture{};
  return nullptr;
}

std::shared_ptr<const PoseSnapshot> PoseStore::reset_batch() {
  std::lock_guard lock(mutex_);
  return reset_locked();
}

std::shared_ptr<const PoseSnapshot> PoseStore::push_part(const PoseCaptureKey& key, uint32_t part_count,
                                                         uint32_t part_index,
                                                         const std::array<float, 16>& part,
                                                         const std::array<float, 16>& camera) {
  std::lock_guard lock(mutex_);
  if (part_count == 0 || part_count > kMaxParts || part_index >= part_count) return reset_locked();
  if (!all_finite(part) || !all_finite(camera)) return reset_locked();
  if (part_index == 0) {
    reset_locked();
    open_.key = key;
    open_.part_count = part_count;
  }
  // The number of matrices held is the next index expected: after parts 0 and 1 only part 2 fits,
  // and a repeated or skipped part is refused.
  if (open_.part_count != part_count || !(open_.key == key) || open_.matrices.size() != part_index) {
    return reset_locked();
  }
  std::array<float, 12> composed{};
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 3; ++c) {
      composed[3 * r + c] = part[4 * r] * camera[c] + part[4 * r + 1] * camera[4 + c] +
                            part[4 * r + 2] * camera[8 + c] + part[4 * r + 3] * camera[12 + c];
    }
  }
  // Finite inputs can still overflow in the products and sums.
  if (!all_finite(composed)) return reset_locked();
  open_.matrices.push_back(part);
  open_.composed.push_back(composed);
  if (part_index + 1 < part_count) return nullptr;

  auto snapshot = std::make_shared<PoseSnapshot>();
  snapshot->key = open_.key;
  snapshot->serial = ++serial_;
  snapshot->matrices = std::move(open_.matrices);
  snapshot->composed = std::move(open_.composed);
  reset_locked();
  // A dropped snapshot stays valid for those still holding its pointer.
  if (published_.size() >= kCapacity) published_.pop_front();
  published_.push_back({snapshot, {}});
  return snapshot;
}

void PoseStore::clear() {
  std::lock_guard lock(mutex_);
  published_.clear();
  reset_locked();
  serial_ = 0;
}

std::shared_ptr<const PoseSnapshot> PoseStore::find_part_match(
    const PoseCaptureKey& key, uint32_t part, const std::array<float, 12>& world) {
  if (!all_finite(world)) return nullptr;
  std::lock_guard lock(mutex_);
  PublishedPose* chosen = nullptr;
  for (PublishedPose& entry : published_) {
    const PoseSnapshot& snapshot = *entry.snapshot;
    if (!snapshot.key.same_mesh(key) || part >= snapshot.composed.size() || entry.taken[part]) {
      continue;
    }
    const std::array<float, 12>& record = snapshot.composed[part];
    bool close = true;
    for (size_t k = 0; k < 12 && close; ++k) {
      // A world value of 100 allows a difference of about 0.0021, and 0 allows 0.0001.
      close = std::fabs(record[k] - world[k]) <= std::fabs(world[k]) * 2e-5f + 1e-4f;
    }
    if (!close) continue;
    // The search goes on after a hit to detect ambiguity. Among identical poses the oldest is
    // kept, so repeated draws take the duplicates in order.
    if (chosen == nullptr) {
      chosen = &entry;
    } else if (!same_pose(*chosen->snapshot, snapshot)) {
      return nullptr;  // ambiguous
    }
  }
  if (chosen == nullptr) return nullptr;
  chosen->taken[part] = true;
  return chosen->snapshot;
}

PoseStore& skin_pose_store() {
  static PoseStore store;
  return store;
}

PoseStore& trace_pose_store() {
  static PoseStore store;
  return store;
}

}  // namespace kestrin::overrides

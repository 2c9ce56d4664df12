#pragma once

// Pose stores: pose capture hands them the parts of a model submission one
// by one (each part's matrix and the camera matrix); a store assembles them
// into one immutable snapshot, published when the last part arrives. The
// model-transform trace searches the published snapshots of the trace
// store.
//
// Matrices are float32, row-major (element 4 x r + c is row r, column c),
// points are row vectors (x, y, z, 1) multiplied by the matrix, so the
// translation is row 3.
//
// Thread rule: any thread; every member function takes the store's mutex.
// A published snapshot never changes, so it is read without the lock.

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

// The captured pose of one submission; made only by PoseStore::push_part.
struct PoseSnapshot {
  PoseCaptureKey key;
  uint64_t serial = 0;  // 1 for a store's first snapshot, then counting up
  std::vector<std::array<float, 16>> matrices;  // the part matrices, 4 x 4, in part order
  // Per part, the part matrix followed by the camera: the first three
  // columns of M x C, 4 rows of 3 (the layout of a GE world matrix).
  std::vector<std::array<float, 12>> composed;
};

class PoseStore {
 public:
  static constexpr size_t kCapacity = 128;   // published snapshots kept
  static constexpr uint32_t kMaxParts = 256;  // parts of one submission

  // Adds part `part_index` of `part_count` to the open capture. Part 0 opens
  // a new capture (discarding the open one); every further part must carry
  // an equal key and count and come in order. Returns the snapshot when
  // this part completes the capture (it is then published, the oldest of a
  // full queue dropped), else null. A refused part (count 0 or above 256,
  // index out of range, a non-finite matrix or composed value, a part out
  // of order) discards the open capture silently.
  std::shared_ptr<const PoseSnapshot> push_part(const PoseCaptureKey& key, uint32_t part_count,
                                                uint32_t part_index, const std::array<float, 16>& part,
                                                const std::array<float, 16>& camera);

  // Discards the open capture; always returns null.
  std::shared_ptr<const PoseSnapshot> reset_batch();

  // Forgets the published snapshots and the open capture, and restarts the
  // serials (tests).
  void clear();

  // The one published snapshot of the mesh of `key` whose composed matrix of
  // part `part` matches `world` within |w| x 2e-5 + 1e-4 per value and whose
  // part is not yet taken; the part is then taken in it. A draw knows only
  // the mesh words of a capture key, so those are compared. Nothing when
  // `world` is not finite, when no snapshot matches, or when two differing
  // snapshots match (ambiguous); identical duplicates count once.
  std::shared_ptr<const PoseSnapshot> find_part_match(const PoseCaptureKey& key, uint32_t part,
                                                      const std::array<float, 12>& world);

 private:
  struct PublishedPose {
    std::shared_ptr<const PoseSnapshot> snapshot;
    std::bitset<kMaxParts> taken;  // one per part
  };
  struct PoseCapture {
    PoseCaptureKey key;
    std::vector<std::array<float, 16>> matrices;
    std::vector<std::array<float, 12>> composed;
    uint32_t part_count = 0;  // 0: no capture open
  };
  std::shared_ptr<const PoseSnapshot> reset_locked();

  std::mutex mutex_;
  std::deque<PublishedPose> published_;  // oldest first
  PoseCapture open_;
  uint64_t serial_ = 0;  // serial of the last published snapshot
};

// The store of meshes with a skinned replacement; its snapshots go on to
// the draws of the model's parts.
PoseStore& skin_pose_store();
// The store of the traced model's submissions, searched by the
// model-transform trace.
PoseStore& trace_pose_store();

}  // namespace kestrin::overrides

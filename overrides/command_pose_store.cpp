// The command pose store, consume_command_pose and the two command-pose
// traces. The emitter hook that records into the store lives with the pose
// capture hook (pose_hooks.cpp).

#include "overrides/command_pose_store.h"

#include <atomic>
#include <fstream>
#include <optional>

#include "overrides/guest_meshes.h"
#include "runtime/environment.h"

namespace kestrin::overrides {

namespace {

constexpr uint32_t kPoseTraceLines = 512;
// Counted separately for each event name, so a frequent event cannot use up the lines of a rare
// one.
constexpr uint32_t kDebugLinesPerEvent = 32;

// State of two trace files: poses handed out go to `path`, events to `path` with ".debug.jsonl"
// added. Each has its own stream, opened flag and line limit; an empty path turns both off.
struct PoseTraceState {
  // Read at first use; asked on every PRIM draw, so read without the lock.
  std::atomic<bool> root_set{tervalo::env_nonempty("KESTRIN_OVERRIDE_ROOT")};
  std::mutex mutex;
  // Read at first use. Guarded by mutex from here on.
  std::string path = tervalo::env_value("KESTRIN_TRACE_COMMAND_POSES").value_or("");
  uint32_t pose_lines = 0;
  bool pose_opened = false;
  std::ofstream pose_file;
  std::map<std::string, uint32_t> event_counts;
  bool debug_opened = false;
  std::ofstream debug_file;
};

PoseTraceState& traces() {
  static PoseTraceState instance;
  return instance;
}

// Call with the trace mutex held. The flag is set before the attempt, so a failed open is not
// repeated for each line; callers test the stream instead.
std::ofstream& opened(std::ofstream& file, bool& opened_flag, const std::string& path) {
  if (!opened_flag) {
    opened_flag = true;
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  return file;
}

std::string u(uint64_t value) { return std::to_string(value); }

// Writes the command-pose trace line of a pose handed out, while fewer than
// 512 were written.
void trace_handed_pose(uint32_t address, const CommandPose& pose, uint32_t vertex_address,
                       uint32_t index_address, uint32_t argument) {
  // pose.snapshot must not be null here; consume_command_pose checks it first, because a drawn
  // batch can hand out a pose without one.
  PoseTraceState& t = traces();
  std::lock_guard lock(t.mutex);
  if (t.path.empty() || t.pose_lines >= kPoseTraceLines) return;
  std::ofstream& out = opened(t.pose_file, t.pose_opened, t.path);
  if (!out) return;
  ++t.pose_lines;
  out << "{\"sample\":" + u(t.pose_lines) + ",\"pc\":" + u(address) + ",\"batch\":" + u(pose.batch_serial) +
             ",\"pose_serial\":" + u(pose.snapshot->serial) + ",\"slot\":" + u(pose.slot) +
             ",\"vertex_address\":" + u(vertex_address) + ",\"index_address\":" + u(index_address) +
             ",\"primitive\":" + u(argument) + "}\n";
  // Flushed line by line so that the trace is complete up to the last event if the program stops
  // abruptly.
  out.flush();
}

bool trace_switch_set() {
  PoseTraceState& t = traces();
  std::lock_guard lock(t.mutex);
  return !t.path.empty();
}

}  // namespace

// Returns 0 when the part count is refused. Serials start at 1, so 0 can stand for "no batch"
// wherever a serial is kept.
uint64_t CommandPoseStore::begin_batch(const PoseCaptureKey& key, uint32_t part_count) {
  std::lock_guard lock(mutex_);
  if (part_count == 0 || part_count > kMaxParts) return 0;
  // Makes room before inserting, so the store does not grow past kMaxBatches.
  if (batches_.size() >= kMaxBatches) evict_oldest_locked();
  auto batch = std::make_shared<Batch>();
  batch->key = key;
  batch->part_count = part_count;
  batches_.emplace(++serial_, std::move(batch));
  return serial_;
}

void CommandPoseStore::evict_oldest_locked() {
  // Relies on the batches being ordered by serial, which makes the first one the oldest.
  const auto oldest = batches_.begin();
  Batch& batch = *oldest->second;
  // Pending entries share ownership of the batch, so it can outlive its removal from the map and
  // must carry the mark itself.
  batch.closed = true;
  if (batch.draw_state->load() == 2) {
    // Its remaining parts are still handed out, so that they are skipped.
    batch.snapshot.reset();
    batch.submitted.reset();
    batch.recorded.reset();
    // With the submission flags cleared, take_pending_pose finds no unrecorded draw and does not
    // reject the remaining parts.
    batch.submitted_any = false;
  } else {
    for (uint32_t address : batch.addresses) {
      const auto entry = pending_.find(address);
      // The address may since have been recorded again by a later batch, whose entry must stay.
      if (entry != pending_.end() && entry->second.serial == oldest->first) pending_.erase(entry);
    }
  }
  batches_.erase(oldest);
}

// Parts must arrive on one thread in the order 0, 1, ... part_count - 1 with the same key and
// count. Part 0 opens a batch, the last part completes it, and a break in the order closes it.
void CommandPoseStore::record_submission(const PoseCaptureKey& key, uint32_t part_count, uint32_t part_index,
                                         uint32_t vertex_address, uint32_t index_address, uint32_t argument,
                                         std::shared_ptr<const PoseSnapshot> snapshot) {
  PoseSubmissionState& s = pose_submission_state();
  if (part_index == 0) {
    // The previous batch never got all its parts, so its poses must not be handed out.
    if (s.batch_serial != 0 && s.next_part != s.part_count) close_batch(s.batch_serial);
    s = PoseSubmissionState{};
    s.key = key;
    s.part_count = part_count;
    s.batch_serial = begin_batch(key, part_count);
  }
  if (s.batch_serial == 0 || !(s.key == key) || s.part_count != part_count || s.next_part != part_index) {
    // Serial 0 is harmless here, as no batch has it.
    close_batch(s.batch_serial);
    s = PoseSubmissionState{};
    return;
  }
  ++s.next_part;
  s.last_part = part_index;
  s.vertex_address = vertex_address;
  s.index_address = index_address;
  s.argument = argument;
  {
    // The block ends before the calls below, because complete_batch takes this mutex itself and
    // the trace should not write to its file under it.
    std::lock_guard lock(mutex_);
    if (const std::shared_ptr<Batch> batch = find_locked(s.batch_serial)) {
      if (part_index < batch->part_count) {
        batch->submitted_any = true;
        // A part with a zero argument is not marked, so take_pending_pose does not wait for a
        // recorded command from it.
        batch->submitted[part_index] = argument != 0;
      } else {
        // Reached when a part follows a finished batch: after parts 0 to 2 of 3, index 3 still
        // equals next_part and passes the order test above.
        batch->closed = true;
      }
    }
  }
  s.armed_serial = argument != 0 ? s.batch_serial : 0;
  trace_command_pose("submission", s.batch_serial, part_index, 0, argument, vertex_address, index_address);
  if (part_index + 1 == part_count) {
    // The snapshot passed with the last part is the one used; those of earlier parts are ignored.
    const bool ok = complete_batch(s.batch_serial, std::move(snapshot));
    trace_command_pose(ok ? "complete" : "complete_rejected", s.batch_serial, part_index, 0, 0, 0, 0);
  }
}

bool CommandPoseStore::complete_batch(uint64_t serial, std::shared_ptr<const PoseSnapshot> snapshot) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<Batch> batch = find_locked(serial);
  if (batch == nullptr) return false;
  // A batch takes one snapshot, with one matrix per part and the key it was opened with. A second
  // completion closes the batch even if the first succeeded.
  if (batch->closed || batch->snapshot != nullptr || snapshot == nullptr || !(snapshot->key == batch->key) ||
      snapshot->matrices.size() != batch->part_count) {
    batch->closed = true;
    return false;
  }
  batch->snapshot = std::move(snapshot);
  return true;
}

void CommandPoseStore::close_batch(uint64_t serial) {
  std::lock_guard lock(mutex_);
  if (const std::shared_ptr<Batch> batch = find_locked(serial)) batch->closed = true;
}

bool CommandPoseStore::record_command_pose(uint64_t serial, uint32_t slot, uint32_t address, uint32_t word,
                                           uint32_t vertex_address, uint32_t index_address) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<Batch> batch = find_locked(serial);
  if (batch == nullptr) return false;
  // The top byte 0x04 is the PRIM command, bits 16 to 18 the primitive type (4 is a triangle
  // strip) and the low 16 bits the vertex count: 0x0404000C is a strip of 12 vertices.
  const bool strip_prim = (word >> 24) == 0x04 && ((word >> 16) & 7) == 4 && (word & 0xFFFF) != 0;
  // One bad part closes the whole batch, so a mesh is not posed from some of its parts.
  if (batch->closed || slot >= batch->part_count || address == 0 || address % 4 != 0 || !strip_prim) {
    batch->closed = true;
    return false;
  }
  if (const auto entry = pending_.find(address); entry != pending_.end()) {
    // The address now holds a new command, so the older batch has lost a part. If that is this
    // same batch, it is closed too and nothing is recorded.
    entry->second.batch->closed = true;
    pending_.erase(entry);
    if (batch->closed) return false;
  }
  // Entries of batches already gone are given up first; the new command is refused only if that
  // frees no room.
  if (pending_.size() >= kMaxPending) drop_orphans_locked();
  if (pending_.size() >= kMaxPending) {
    batch->closed = true;
    return false;
  }
  pending_.emplace(address, PendingCommandPose{batch, serial, slot, word, vertex_address, index_address});
  batch->recorded[slot] = true;
  batch->addresses.push_back(address);
  return true;
}

// Evicting a drawn batch leaves its entries pending. Once dropped here, a lookup at their address
// gives an empty pose.
void CommandPoseStore::drop_orphans_locked() {
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    entry = batches_.count(entry->second.serial) == 0 ? pending_.erase(entry) : std::next(entry);
  }
}

CommandPose CommandPoseStore::take_pending_pose(uint32_t address, uint32_t word, uint32_t vertex_address,
                                                uint32_t index_address) {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(address);
  if (found == pending_.end()) return {};
  const PendingCommandPose entry = std::move(found->second);
  // The entry goes whatever the outcome, so a recorded command is handed out at most once. The
  // moved copy keeps the batch alive.
  pending_.erase(found);
  Batch& batch = *entry.batch;
  const bool drawn = batch.draw_state->load() == 2;
  // Finds parts that were submitted with a draw but never recorded: submitted 111 and recorded 101
  // leave 010, and the pose is refused.
  const bool unrecorded_draw = batch.submitted_any && (batch.submitted & ~batch.recorded).any();
  // A different word or address means that the command is no longer the one recorded. A drawn
  // batch passes even when closed or without a snapshot, so that its other parts can be skipped.
  if ((batch.closed && !drawn) || (batch.snapshot == nullptr && !drawn) || entry.word != word ||
      entry.vertex_address != vertex_address || entry.index_address != index_address || unrecorded_draw) {
    batch.closed = true;
    return {};
  }
  const PoseCaptureKey& k = batch.key;
  // consume_command_pose compares the six mesh words by position, so their order must match there.
  return CommandPose{batch.snapshot,
                     batch.draw_state,
                     entry.serial,
                     entry.slot,
                     {k.record, k.key, k.vertex_base, k.index_base, k.vertex_count, k.index_count}};
}

// Call with mutex_ held. Gives null for serial 0 and for a batch already evicted.
std::shared_ptr<CommandPoseStore::Batch> CommandPoseStore::find_locked(uint64_t serial) {
  const auto found = batches_.find(serial);
  return found == batches_.end() ? nullptr : found->second;
}

size_t CommandPoseStore::batch_count() {
  std::lock_guard lock(mutex_);
  return batches_.size();
}

size_t CommandPoseStore::pending_count() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void CommandPoseStore::clear() {
  std::lock_guard lock(mutex_);
  batches_.clear();
  pending_.clear();
  // Numbering starts over at 1, so serials obtained before this call must not be used after it.
  serial_ = 0;
}

CommandPoseStore& command_pose_store() {
  static CommandPoseStore instance;
  return instance;
}

PoseSubmissionState& pose_submission_state() {
  // One state per thread, so meshes submitted on two threads do not break each other's part order.
  thread_local PoseSubmissionState state;
  return state;
}

// Disarms the batch but keeps its part order, so the next part can still continue it.
void clear_current_pose_batch() { pose_submission_state().armed_serial = 0; }

CommandPose consume_command_pose(tervalo::Runtime& runtime, uint32_t address, uint32_t vertex_address,
                                 uint32_t index_address, uint32_t argument) {
  try {
    // The atomic flag is tested first, so draws cost no lock when no override root is set.
    if (!pose_override_root_set() || address == 0) return {};
    // Drops the top three bits, so that aliases of one location compare equal: 0x48A00000 becomes
    // 0x08A00000. Recorded addresses must be in the same form to match.
    address &= 0x1FFFFFFF;
    vertex_address &= 0x1FFFFFFF;
    index_address &= 0x1FFFFFFF;
    CommandPoseStore& store = command_pose_store();
    // Puts the command byte back to get the full word that was recorded: argument 0x04000C gives
    // 0x0404000C.
    CommandPose pose = store.take_pending_pose(address, argument | 0x04000000, vertex_address, index_address);
    if (pose.snapshot != nullptr || (pose.batch_state != nullptr && pose.batch_state->load() == 2)) {
      // The mesh is looked up again because its record may have changed since the batch was
      // opened; a difference in one of the six words closes the batch.
      const std::optional<GuestMesh> mesh = find_guest_mesh(runtime, pose.mesh_words[0]);
      if (mesh && mesh->record == pose.mesh_words[0] && mesh->key == pose.mesh_words[1] &&
          mesh->vertex_base == pose.mesh_words[2] && mesh->index_base == pose.mesh_words[3] &&
          mesh->vertex_count == pose.mesh_words[4] && mesh->index_count == pose.mesh_words[5]) {
        if (pose.snapshot != nullptr) trace_handed_pose(address, pose, vertex_address, index_address, argument);
        return pose;
      }
      store.close_batch(pose.batch_serial);
      return {};
    }
    // Serves the trace alone: the segment search runs only with tracing on, and the result stays
    // empty.
    if (trace_switch_set()) {
      const std::optional<MeshSegment> segment =
          find_mesh_segment_for_draw(runtime, vertex_address, index_address, argument);
      if (segment && segment->mesh.name == "drone_trooper") {
        trace_command_pose("consume_miss", 0, segment->segment, address, argument, vertex_address, index_address);
      }
    }
    return {};
  } catch (...) {
    // A failure looks to the caller like a draw that has no pose.
    return {};
  }
}

void trace_command_pose(const char* event, uint64_t serial, uint32_t slot, uint32_t address, uint32_t word,
                        uint32_t vertex_address, uint32_t index_address) {
  PoseTraceState& t = traces();
  std::lock_guard lock(t.mutex);
  if (t.path.empty()) return;
  // The count rises even for dropped events: the first 32 of a name pass and the 33rd is the first
  // refused.
  if (t.event_counts[event]++ >= kDebugLinesPerEvent) return;
  std::ofstream& out = opened(t.debug_file, t.debug_opened, t.path + ".debug.jsonl");
  if (!out) return;
  // The event name is written unescaped, so it must not contain quotes or backslashes.
  out << "{\"event\":\"" + std::string(event) + "\",\"batch\":" + u(serial) + ",\"slot\":" + u(slot) +
             ",\"pc\":" + u(address) + ",\"word\":" + u(word) + ",\"va\":" + u(vertex_address) +
             ",\"ia\":" + u(index_address) + "}\n";
  out.flush();
}

// Relaxed order is enough because the flag guards no other data.
bool pose_override_root_set() { return traces().root_set.load(std::memory_order_relaxed); }

void reset_command_pose_traces() {
  PoseTraceState& t = traces();
  std::lock_guard lock(t.mutex);
  t.root_set = tervalo::env_nonempty("KESTRIN_OVERRIDE_ROOT");
  t.path = tervalo::env_value("KESTRIN_TRACE_COMMAND_POSES").value_or("");
  t.pose_lines = 0;
  t.pose_opened = false;
  // Assigning a new stream closes the old file; the next line opens the path again and truncates
  // it.
  t.pose_file = std::ofstream();
  t.event_counts.clear();
  t.debug_opened = false;
  t.debug_file = std::ofstream();
}

}  // namespace kestrin::overrides

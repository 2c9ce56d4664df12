#pragma once

// The command pose store joins the moment the game poses a model with the
// moment the GE draws it. The pose capture hook submits each part of a
// model submission (a batch); the emitter hook, run when the game writes a
// part's commands, remembers the guest address of its PRIM word; and when
// the draw path reaches that word, consume_command_pose hands out the
// batch's completed pose with the draw state shared by all of the batch's
// parts, so that the skinned replacement is drawn once, in place of the
// first part drawn, and the batch's other parts are skipped.
//
// Every inconsistency closes the affected batch: its parts are then drawn
// as the game gave them. Nothing is reported to the game or the user; the
// debug trace records the refusals it sees.
//
// Traces, while KESTRIN_TRACE_COMMAND_POSES is set to a non-empty path
// (read once, at first use):
//   <path>               one line per pose handed to a draw (512 lines)
//   <path>.debug.jsonl   one line per event, 32 lines per event name
//
// Thread rule: the store's members take its mutex; the batches' draw
// states are atomics that the draw path changes without it.
// record_submission and the hooks run on the emulation thread and keep a
// PoseSubmissionState per thread; consume_command_pose runs on the thread
// that runs GE lists. Trace lines are written whole under the traces' own
// mutex, from either thread.

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "overrides/override_links.h"
#include "overrides/pose_store.h"

namespace tervalo {
class Runtime;
}

namespace kestrin::overrides {

class CommandPoseStore {
 public:
  static constexpr size_t kMaxBatches = 128;
  static constexpr size_t kMaxPending = 32768;
  static constexpr uint32_t kMaxParts = 256;

  // One model submission, shared by the batches map and its pending
  // entries. Guarded by the store's mutex, except draw_state.
  struct Batch {
    PoseCaptureKey key;
    uint32_t part_count = 0;  // 1 to 256
    // No longer recorded into or handed out (unless draw_state is 2).
    bool closed = false;
    bool submitted_any = false;
    // Set once, by complete_batch.
    std::shared_ptr<const PoseSnapshot> snapshot;
    std::bitset<kMaxParts> submitted;  // the part's submission carried a draw
    std::bitset<kMaxParts> recorded;   // the part's PRIM word address was recorded
    std::shared_ptr<CommandDrawState> draw_state = std::make_shared<CommandDrawState>(0);
    // The addresses this batch recorded, so that its entries can leave
    // with it (an entry may since belong to another batch).
    std::vector<uint32_t> addresses;
  };

  // One recorded part, by the address of its PRIM word.
  struct PendingCommandPose {
    std::shared_ptr<Batch> batch;
    uint64_t serial = 0;
    uint32_t slot = 0;
    uint32_t word = 0;  // the PRIM command word: 0x04 in bits 24..31
    uint32_t vertex_address = 0;
    uint32_t index_address = 0;
  };

  // A new batch for a submission of `part_count` parts (evicting the oldest
  // of 128: a drawn one keeps its pending entries, so that its remaining
  // parts are still skipped). Its serial, or 0 when the count is not 1 to
  // 256.
  uint64_t begin_batch(const PoseCaptureKey& key, uint32_t part_count);

  // Part `part_index` of `part_count` of the submission `key`, with its
  // strip's addresses and PRIM argument (0: the part draws nothing) and
  // the snapshot of the skin pose store that this part completed, if any.
  // Part 0 begins a batch (closing an incomplete previous one); a part out
  // of sequence closes the batch. A part with a draw arms the calling
  // thread's emitter hook for the batch.
  void record_submission(const PoseCaptureKey& key, uint32_t part_count, uint32_t part_index,
                         uint32_t vertex_address, uint32_t index_address, uint32_t argument,
                         std::shared_ptr<const PoseSnapshot> snapshot);

  // Gives the batch its pose. False, closing the batch, when it is closed
  // or already has one, or the snapshot is null, of another key, or of
  // another number of parts; false when no batch has the serial.
  bool complete_batch(uint64_t serial, std::shared_ptr<const PoseSnapshot> snapshot);

  // Marks the batch closed, if it exists.
  void close_batch(uint64_t serial);

  // Remembers the PRIM word at `address` as part `slot` of the batch. False,
  // closing the batch, when it is closed, the slot is out of range, the
  // address is 0 or unaligned, the word is not a non-empty triangle strip
  // PRIM, the address was this batch's already, or 32,768 entries are
  // pending even after those of batches no longer held were dropped. A
  // different batch's entry at the address is removed and its batch
  // closed. False when no batch has the serial.
  bool record_command_pose(uint64_t serial, uint32_t slot, uint32_t address, uint32_t word,
                           uint32_t vertex_address, uint32_t index_address);

  // Takes the entry at `address` (whatever the outcome) and answers its
  // batch's pose when the draw matches it and the batch is complete and
  // open, or drawn (draw state 2). Every other entry closes its batch.
  // The empty answer when nothing is pending there.
  CommandPose take_pending_pose(uint32_t address, uint32_t word, uint32_t vertex_address,
                                uint32_t index_address);

  // Counts, for tests and benchmarks.
  size_t batch_count();
  size_t pending_count();

  // Forgets every batch and entry and restarts the serials (tests).
  void clear();

 private:
  std::shared_ptr<Batch> find_locked(uint64_t serial);
  void evict_oldest_locked();
  void drop_orphans_locked();

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint64_t, std::shared_ptr<Batch>> batches_;  // lowest serial oldest
  std::map<uint32_t, PendingCommandPose> pending_;
  uint64_t serial_ = 0;  // the last batch's
};

// The process-wide store.
CommandPoseStore& command_pose_store();

// What the hooks of one thread know of the submission in progress.
struct PoseSubmissionState {
  PoseCaptureKey key;
  uint32_t part_count = 0;
  uint32_t next_part = 0;
  uint32_t last_part = 0;
  uint64_t batch_serial = 0;
  uint64_t armed_serial = 0;  // the batch the emitter may record into; 0 none
  uint32_t vertex_address = 0;
  uint32_t index_address = 0;
  uint32_t argument = 0;  // the PRIM argument of the last part
};

// The calling thread's state (a test resets it by assigning {}).
PoseSubmissionState& pose_submission_state();

// Disarms the calling thread's emitter hook.
void clear_current_pose_batch();

// The pose of the PRIM draw whose command word is at `address` (vertex and
// index address registers, PRIM argument), or the empty answer: when the
// override root is unset, nothing was recorded there, the entry is
// refused, or the registered mesh no longer matches the batch's key (the
// batch is then closed). Never throws. The thread that runs GE lists.
CommandPose consume_command_pose(tervalo::Runtime& runtime, uint32_t address, uint32_t vertex_address,
                                 uint32_t index_address, uint32_t argument);

// One line of the debug trace for `event` ("submission", "complete",
// "complete_rejected", "emitter", "emitter_mismatch", "recorded",
// "record_rejected", "consume_miss"); the first 32 of each name only.
void trace_command_pose(const char* event, uint64_t serial, uint32_t slot, uint32_t address,
                        uint32_t word, uint32_t vertex_address, uint32_t index_address);

// Whether KESTRIN_OVERRIDE_ROOT is set to a non-empty value (read once).
bool pose_override_root_set();

// Tests: reads the switches again, closes both trace files and restarts
// their counts.
void reset_command_pose_traces();

}  // namespace kestrin::overrides

// The command pose store between the pose capture hook, the emitter hook and
// the draws: a table of scenarios over synthetic guest RAM (a registered
// mesh of three parts, the fixed addresses, part matrices at a3, a
// writer-made skin candidate), the store's limits, the exact trace lines,
// and a randomised run against a small reference of the batch states.

#include "overrides/command_pose_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "tests/overrides/pose_fixture.h"

namespace kestrin::overrides {
namespace {

using pose_fixture::PoseRig;
using pose_fixture::Switches;

// The event names of the debug trace, in order.
std::vector<std::string> events(const PoseRig& rig) {
  std::vector<std::string> names;
  // A line that is not valid JSON, or has no "event" key, makes parse or at throw, so a malformed
  // trace fails the test instead of being skipped.
  for (const std::string& line : rig.debug_lines()) names.push_back(nlohmann::json::parse(line).at("event"));
  return names;
}

// What the draws of parts 0, 1, 2 and again 0 were handed: 'P' a pose,
// '2' a drawn batch's skip (no pose), '-' nothing.
std::string draw_parts(PoseRig& rig, std::vector<CommandPose>* poses = nullptr) {
  std::string handed;
  // Part 0 is asked for twice because a draw takes its entry out of the store: after "PPP" the
  // fourth draw has to find nothing.
  for (uint32_t p : {0u, 1u, 2u, 0u}) {
    const CommandPose pose = rig.consume(p);
    // The snapshot is tested first, since a full pose carries a batch_state as well; '2' is left
    // for a state that comes without a snapshot.
    handed += pose.snapshot != nullptr ? 'P' : pose.batch_state != nullptr ? '2' : '-';
    if (poses != nullptr) poses->push_back(pose);
  }
  return handed;
}

// One row of the table: run drives the hooks on a new rig, then the draws and the trace are
// compared with the two expectations.
struct Scenario {
  const char* what;
  std::function<void(PoseRig&)> run;
  // May be shorter than the four draws; only as many characters as are given here are compared.
  std::string handed;                // draw_parts
  std::vector<std::string> events;  // the debug trace's event names
  Switches switches{};
};

// What one accepted part leaves in the trace. The lists below are built from it during static
// initialisation, which runs in order of definition, so it has to stay above them.
const std::vector<std::string> kSub = {"submission", "emitter", "recorded"};
// The left side is taken by value, so a chain such as kSub + kSub + kLast grows a copy and leaves
// the shared constants as they are.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The last part: its submission completes the batch before its commands.
const std::vector<std::string> kLast = {"submission", "complete", "emitter", "recorded"};
// Ten events: three for part 0, three for part 1 and four for part 2, whose submission also
// completes the batch.
const std::vector<std::string> kThree = kSub + kSub + kLast;
// Parts of a closed batch.
const std::vector<std::string> kRefused = {"submission", "emitter", "record_rejected"};
// In a closed batch the last part still reaches both steps, and each is refused with a line of its
// own.
const std::vector<std::string> kRefusedLast = {"submission", "complete_rejected", "emitter", "record_rejected"};

// Each row spoils one thing in an otherwise good run. The expected trace shows how far the run
// got: an empty list means no batch was begun, while kSub alone means part 0 was recorded and the
// batch broke at part 1 or later.
TEST(CommandPoseScenarios, CapturesEmittersAndDraws) {
  const std::vector<Scenario> scenarios = {
      {"three parts in order", [](PoseRig& r) { r.ready(); r.submit_all(); }, "PPP-", kThree},
      {"second call site", [](PoseRig& r) {
         r.ready();
         for (uint32_t p = 0; p < 3; ++p) { r.capture(p); r.emit(p, pose_fixture::kSecondCall); }
       }, "PPP-", kThree},
      {"new part 0 after part 1 of 3", [](PoseRig& r) {
         // The second capture of part 0 arrives while batch 1 still waits for part 2. It closes
         // that batch, so the two parts already recorded are handed to nobody, and the new batch
         // has only its submission.
         r.ready(); r.submit(0); r.submit(1); r.capture(0);
       }, "----", kSub + kSub + std::vector<std::string>{"submission"}},
      {"parts 0 then 2", [](PoseRig& r) {
         // Part 2 breaks the sequence after part 0. Part 1 then comes too late to mend it: neither
         // capture is traced as a submission, and the emitters after them leave no line either.
         r.ready(); r.submit(0); r.capture(2); r.emit(2); r.capture(1); r.emit(1);
       }, "----", kSub},
      {"a part without a draw is not armed", [](PoseRig& r) {
         // With a count of 0, part 1 is submitted but its emitter call is not traced or recorded.
         // The batch can still be handed out without it, unlike one whose part has triangles and
         // was never recorded.
         r.segment(1, 0); r.ready(); r.submit_all();
       }, "P-P-", kSub + std::vector<std::string>{"submission"} + kLast},
      {"emitter at another vertex address", [](PoseRig& r) {
         // The offset word changes between capture and emitter, so the address seen by the emitter
         // differs from the one submitted. That mismatch closes the batch and also costs part 0
         // its pose.
         r.ready(); r.submit(0); r.capture(1); r.rig.words(pose_fixture::kOffsetWord, {24}); r.emit(1);
         // The offset is put back first, so part 2 itself matches and its refusals come from the
         // closed batch alone.
         r.rig.words(pose_fixture::kOffsetWord, {0}); r.submit(2);
       }, "----", kSub + std::vector<std::string>{"submission", "emitter", "emitter_mismatch"} + kRefusedLast},
      {"ra 0x08906000 only traced", [](PoseRig& r) {
         // The call from the other return address leaves part 1 armed, so the proper call after it
         // still records.
         r.ready(); r.submit(0); r.capture(1); r.emit(1, 0x08906000); r.emit(1); r.submit(2);
       }, "PPP-", kSub + std::vector<std::string>{"submission", "emitter", "emitter", "recorded"} + kLast},
      {"a part drawn but never recorded", [](PoseRig& r) {
         // Part 2 completes the batch, yet part 1 has no record, and an incomplete set of records
         // keeps the other two parts from being handed out.
         r.ready(); r.submit(0); r.capture(1); r.submit(2);
       }, "---", kSub + std::vector<std::string>{"submission"} + kLast},
      {"a later batch records the same commands", [](PoseRig& r) {
         // The second batch writes to the same command addresses, so its records replace those of
         // the first, and all draws get the second batch's pose.
         r.ready(); r.submit(0); r.submit(1); r.submit(2); r.submit_all();
       }, "PPP-", kThree + kThree},
      {"override root unset", [](PoseRig& r) { r.ready(); r.submit_all(); }, "----", {},
       Switches{false, true, false}},
      {"mesh without a skin", [](PoseRig& r) { r.register_mesh(); r.submit_all(); }, "----", {}},
      {"damaged bindings", [](PoseRig& r) {
         r.write_skin("KV_SKIN_BINDINGS 1 2\n"); r.register_mesh(); r.submit_all();
       }, "----", {}},
      {"mesh replaced after the capture", [](PoseRig& r) {
         // All ten events were written before the mesh changed, so the refusal comes at the draw,
         // where the registered mesh no longer fits the capture.
         r.ready(); r.submit_all(); r.mesh.key = 0xBEEF; r.register_mesh();
       }, "----", kThree},
      {"part count 257", [](PoseRig& r) {
         // One above the 256 parts that begin_batch accepts, so not even the first submission is
         // traced.
         r.mesh.segments = 257; r.ready(); r.submit_all();
       }, "----", {}},
      {"part count 0xFFFFFFFF", [](PoseRig& r) {
         r.mesh.segments = 0xFFFFFFFF; r.ready(); r.submit_all();
       }, "----", {}},
      {"triangle count 0xFFFE submits nothing, breaking the sequence", [](PoseRig& r) {
         // A strip of 0xFFFE triangles needs 0xFFFE + 2 = 0x10000 vertices, one more than the 16
         // count bits of a PRIM word can hold. Part 1 is therefore not submitted, and part 2 no
         // longer follows on.
         r.segment(1, 0xFFFE); r.ready(); r.submit_all();
       }, "----", kSub},
      {"NaN in a part matrix", [](PoseRig& r) {
         // A matrix is 16 floats, 64 bytes, so this is element 20 / 4 = 5 of part 1. Part 0 is
         // recorded before the NaN is met.
         r.ready(); r.rig.words(pose_fixture::kMatrices + 64 + 20, {0x7FC00000}); r.submit_all();
       }, "----", kSub},
      {"infinite camera", [](PoseRig& r) {
         // The last of the camera's 16 floats. The camera counts for the whole batch, so here even
         // part 0 is refused.
         r.ready(); r.rig.words(pose_fixture::kCamera + 60, {0x7F800000}); r.submit_all();
       }, "----", {}},
      {"record pointer without a mesh", [](PoseRig& r) {
         r.ready(); r.rig.words(pose_fixture::kRecordPointer, {0x08500900}); r.submit_all();
       }, "----", {}},
      // Bad input: hook registers and guest words at the edges of memory.
      {"record pointer unmapped", [](PoseRig& r) {
         r.ready(); r.rig.words(pose_fixture::kRecordPointer, {0x00000010}); r.submit_all();
       }, "----", {}},
      {"a3 unmapped", [](PoseRig& r) {
         // Register 7 is a3, the matrix pointer. The hook is called directly because the test
         // needs its own a3; register 6 selects part 1.
         r.ready(); r.submit(0); r.rig.reg(7) = 0x00001000;
         r.rig.reg(4) = 7; r.rig.reg(5) = 9; r.rig.reg(6) = 1;
         capture_pose_snapshot(r.rig.rt, r.rig.context); r.emit(1); r.submit(2);
       }, "----", kSub},
      {"a3 in the last bytes of RAM", [](PoseRig& r) {
         // Only 16 bytes remain before RAM ends at 0x0A000000, while one matrix takes 64, so the
         // start is readable but the whole is not.
         r.ready(); r.rig.reg(7) = 0x09FFFFF0; r.rig.reg(6) = 0;
         capture_pose_snapshot(r.rig.rt, r.rig.context); r.emit(0);
       }, "----", {}},
      {"segment table past the end of RAM", [](PoseRig& r) {
         // From 0x09FFFFE0 there are 32 bytes to the end of RAM, room for two entries of 16 bytes
         // where the mesh has three parts.
         r.ready(); r.rig.words(r.mesh.record, {0x09FFFFE0}); r.submit_all();
       }, "----", {}},
      {"segment words past 2^32", [](PoseRig& r) {
         // The word lies in the entry of part 1, so part 0 is recorded first. The next scenario
         // damages the entry of part 0, and there no batch begins.
         r.ready(); r.rig.words(r.mesh.table + 16 + 8, {0x0AAAAAAB}); r.submit_all();
       }, "----", kSub},
      {"index words past 2^32", [](PoseRig& r) {
         r.ready(); r.rig.words(r.mesh.table + 12, {0x80000000}); r.submit_all();
       }, "----", {}},
      {"t3 and t4 with every bit set", [](PoseRig& r) {
         // Part 0 is already recorded when the hook runs again with registers that match nothing.
         // The mismatch closes the batch even then, and parts 1 and 2 are refused.
         r.ready(); r.capture(0); r.emit(0); r.rig.reg(11) = 0xFFFFFFFF; r.rig.reg(12) = 0xFFFFFFFF;
         record_emitter_pose(r.rig.rt, r.rig.context); r.submit(1); r.submit(2);
       }, "----", kSub + std::vector<std::string>{"emitter", "emitter_mismatch"} + kRefused + kRefusedLast},
      {"v0 + 12 wrapping past 2^32", [](PoseRig& r) {
         // 0xFFFFFFF8 + 12 is 0x100000004, which wraps to 4 in 32 bits. The bad call writes only
         // its emitter line, but it closes the batch, so the good call after it ends in
         // record_rejected.
         r.ready(); r.capture(0); r.rig.reg(2) = 0xFFFFFFF8; r.rig.reg(31) = pose_fixture::kFirstCall;
         record_emitter_pose(r.rig.rt, r.rig.context); r.emit(0); r.submit(1); r.submit(2);
       }, "----", std::vector<std::string>{"submission", "emitter", "emitter", "record_rejected"} + kRefused +
                     kRefusedLast},
      {"v0 in the last bytes of RAM", [](PoseRig& r) {
         // 0x09FFFFF8 + 12 is 0x0A000004, past the end of RAM without any wrap; the outcome is the
         // same as above.
         r.ready(); r.capture(0); r.rig.reg(2) = 0x09FFFFF8; r.rig.reg(31) = pose_fixture::kFirstCall;
         record_emitter_pose(r.rig.rt, r.rig.context); r.emit(0); r.submit(1); r.submit(2);
       }, "----", std::vector<std::string>{"submission", "emitter", "emitter", "record_rejected"} + kRefused +
                     kRefusedLast},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    PoseRig rig(s.switches);
    s.run(rig);
    std::vector<CommandPose> poses;
    // The draws come before the trace is read, so a line written by a draw would show up as an
    // extra event below.
    EXPECT_EQ(s.handed, draw_parts(rig, &poses).substr(0, s.handed.size()));
    EXPECT_EQ(s.events, events(rig));
    for (const CommandPose& pose : poses) {
      if (pose.snapshot == nullptr) continue;
      // One batch: the same snapshot and draw state for every part.
      EXPECT_EQ(poses[0].snapshot, pose.snapshot);
      // Parts share one atomic, so the first draw to change it is seen by the draws of all the
      // others.
      EXPECT_EQ(poses[0].batch_state, pose.batch_state);
      // The snapshot covers every part of the mesh, also the one without a draw in the "P-P-" row.
      EXPECT_EQ(3u, pose.snapshot->matrices.size());
      EXPECT_EQ((std::array<uint32_t, 6>{rig.mesh.record, rig.mesh.key, rig.mesh.vertex_base, rig.mesh.index_base,
                                         rig.mesh.vertex_count, rig.mesh.index_count}),
                pose.mesh_words);
    }
  }
}

// Draws in the order 2, 0, 1 show that the slot comes from the record and not from the order of
// the draws. Element 12 of each matrix holds its part number, which ties the slot to the right
// matrix.
TEST(CommandPoseScenarios, PartsOfAHandedBatchCarryTheirSlots) {
  PoseRig rig;
  rig.ready();
  rig.submit_all();
  for (uint32_t p : {2u, 0u, 1u}) {
    const CommandPose pose = rig.consume(p);
    ASSERT_NE(nullptr, pose.snapshot);
    EXPECT_EQ(1u, pose.batch_serial);
    EXPECT_EQ(p, pose.slot);
    EXPECT_EQ(1u, pose.snapshot->serial);
    EXPECT_EQ(static_cast<float>(p), pose.snapshot->matrices[p][12]);
  }
}

TEST(CommandPoseScenarios, ADrawnBatchSkipsItsOtherPartsAfterBeingClosed) {
  PoseRig rig;
  rig.ready();
  rig.submit_all();
  const CommandPose first = rig.consume(0);
  ASSERT_NE(nullptr, first.batch_state);
  // State 2 means drawn. Without it, close_batch would leave the remaining parts with nothing.
  first.batch_state->store(2);
  command_pose_store().close_batch(first.batch_serial);
  EXPECT_NE(nullptr, rig.consume(1).snapshot);
  EXPECT_NE(nullptr, rig.consume(2).batch_state);
  EXPECT_EQ(nullptr, rig.consume(2).batch_state);  // handed out once
}

// The 129th batch evicts the oldest: a drawn one keeps its pending entries,
// which then carry no snapshot; another loses them.
TEST(CommandPoseScenarios, The129thBatchEvictsTheOldest) {
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "drawn" : "not drawn");
    PoseRig rig;
    rig.ready();
    rig.submit_all();
    const CommandPose first = rig.consume(0);
    ASSERT_NE(nullptr, first.snapshot);
    if (drawn) first.batch_state->store(2);
    CommandPoseStore& store = command_pose_store();
    // With the batch of the rig this makes 129, one over the limit of 128. The fillers record
    // nothing, so the pending entries counted below belong to the first batch.
    for (int b = 0; b < 128; ++b) store.begin_batch(PoseCaptureKey{}, 1);
    EXPECT_EQ(128u, store.batch_count());
    const CommandPose second = rig.consume(1);
    EXPECT_EQ(nullptr, second.snapshot);
    EXPECT_EQ(drawn, second.batch_state != nullptr);
    // Parts 0 and 1 have been taken by now, which leaves the entry of part 2 if the batch was
    // drawn.
    EXPECT_EQ(drawn ? 1u : 0u, store.pending_count());
  }
}

// A pending map filled by live batches refuses a further record, which
// closes its batch.
TEST(CommandPoseScenarios, AFullPendingMapRefusesARecord) {
  PoseRig rig;
  CommandPoseStore& store = command_pose_store();
  std::vector<uint64_t> serials;
  // Together with the batch the rig begins later this is exactly 128, so none is evicted and no
  // entry becomes free to drop.
  for (int b = 0; b < 127; ++b) serials.push_back(store.begin_batch(PoseCaptureKey{}, 1));
  // Each record has its own address, 4 bytes apart, so none replaces another and the map really
  // reaches 32768 entries.
  for (uint32_t n = 0; n < 32768; ++n) {
    ASSERT_TRUE(store.record_command_pose(serials[n % 127], 0, 0x08800000 + 4 * n, 0x04040003, 0, 0)) << n;
  }
  EXPECT_EQ(32768u, store.pending_count());
  rig.ready();
  rig.capture(0);
  rig.emit(0);
  EXPECT_EQ((std::vector<std::string>{"submission", "emitter", "record_rejected"}), events(rig));
  EXPECT_EQ(32768u, store.pending_count());
}

// Commands that are never executed, at addresses never used again, of
// drawn batches that were evicted, do not stop the store: when the map is
// full, the entries of batches no longer held go first.
TEST(CommandPoseScenarios, DriftingListAddressesKeepBeingRecorded) {
  PoseRig rig;
  CommandPoseStore& store = command_pose_store();
  const PoseCaptureKey key{1, 2, 3, 4, 5, 6, 7, 8};
  // One snapshot serves every batch: it has the same key and one matrix for each of the two parts,
  // as complete_batch requires.
  auto snapshot = std::make_shared<PoseSnapshot>();
  snapshot->key = key;
  snapshot->matrices.resize(2);
  uint32_t handed = 0;
  for (uint32_t n = 0; n < 200000; ++n) {
    // Each batch takes 8 bytes, two commands. The modulus 0x100000 is above 200000, so no address
    // comes back and no entry is freed by being replaced.
    const uint32_t list = 0x08800000 + 8 * (n % 0x100000);
    const uint64_t serial = store.begin_batch(key, 2);
    ASSERT_TRUE(store.record_command_pose(serial, 0, list, 0x04040003, 0x100, 0x200)) << n;
    ASSERT_TRUE(store.record_command_pose(serial, 1, list + 4, 0x04040003, 0x100, 0x200)) << n;
    ASSERT_TRUE(store.complete_batch(serial, snapshot));
    const CommandPose pose = store.take_pending_pose(list, 0x04040003, 0x100, 0x200);
    ASSERT_NE(nullptr, pose.snapshot) << n;
    // Being drawn is the hard case, as such a batch keeps its entries after eviction. One is left
    // behind per round, 200000 in all against room for 32768.
    pose.batch_state->store(2);  // drawn; the second part is never executed
    ++handed;
  }
  EXPECT_EQ(200000u, handed);
  EXPECT_LE(store.pending_count(), CommandPoseStore::kMaxPending);
}

TEST(CommandPoseStore, RecordRefusals) {
  struct Case {
    const char* what;
    uint32_t slot, address, word;
  };
  // The accepted word 0x04040003 reads as command 0x04 (PRIM), primitive type 4 (triangle strip)
  // and 3 vertices; the first four cases each change one thing in the word or address. A batch of
  // 3 parts has slots 0 to 2, so slot 3 is the first one out of range.
  const Case cases[] = {
      {"triangles, not a strip", 0, 0x08490000, 0x04030003},
      {"not a PRIM word", 0, 0x08490000, 0x05040003},
      {"no vertices", 0, 0x08490000, 0x04040000},
      {"address 0", 0, 0, 0x04040003},
      {"unaligned address", 0, 0x08490002, 0x04040003},
      {"slot out of range", 3, 0x08490000, 0x04040003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandPoseStore store;
    const uint64_t serial = store.begin_batch(PoseCaptureKey{}, 3);
    EXPECT_FALSE(store.record_command_pose(serial, c.slot, c.address, c.word, 0, 0));
    // The batch is closed: a good record is refused too.
    EXPECT_FALSE(store.record_command_pose(serial, 0, 0x08490010, 0x04040003, 0, 0));
    EXPECT_EQ(0u, store.pending_count());
  }
  CommandPoseStore store;
  EXPECT_FALSE(store.record_command_pose(5, 0, 0x08490000, 0x04040003, 0, 0));  // no such batch
  // Serial 0 is the refusal value. Refused calls use up no serial, so the good call below still
  // gets 1.
  EXPECT_EQ(0u, store.begin_batch(PoseCaptureKey{}, 0));
  EXPECT_EQ(0u, store.begin_batch(PoseCaptureKey{}, 257));
  EXPECT_EQ(1u, store.begin_batch(PoseCaptureKey{}, 256));
}

TEST(CommandPoseStore, CompletionRefusals) {
  const PoseCaptureKey key{1, 2, 3, 4, 5, 6, 7, 8};
  auto pose = [](PoseCaptureKey k, size_t parts) {
    auto s = std::make_shared<PoseSnapshot>();
    s->key = k;
    s->matrices.resize(parts);
    return std::shared_ptr<const PoseSnapshot>(s);
  };
  PoseCaptureKey other = key;
  // A single differing field is enough for a refusal; the other seven still match.
  other.a1 = 0;
  struct Case {
    const char* what;
    std::shared_ptr<const PoseSnapshot> snapshot;
  };
  const Case cases[] = {{"null", nullptr}, {"other key", pose(other, 2)}, {"three matrices", pose(key, 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandPoseStore store;
    const uint64_t serial = store.begin_batch(key, 2);
    EXPECT_FALSE(store.complete_batch(serial, c.snapshot));
    // A refused completion closes the batch for good, so even a fitting snapshot comes too late.
    EXPECT_FALSE(store.complete_batch(serial, pose(key, 2)));  // closed
  }
  CommandPoseStore store;
  const uint64_t serial = store.begin_batch(key, 2);
  EXPECT_TRUE(store.complete_batch(serial, pose(key, 2)));
  EXPECT_FALSE(store.complete_batch(serial, pose(key, 2)));  // has one already
  EXPECT_FALSE(store.complete_batch(99, pose(key, 2)));
}

// Each line of both traces, byte for byte, and each a JSON object.
TEST(CommandPoseTrace, LinesAreExact) {
  PoseRig rig;
  rig.ready();
  rig.submit_all();
  rig.consume(1);
  const auto n = [](uint32_t value) { return std::to_string(value); };
  // The three lines of part p: its submission, the command writer's
  // registers (t4 is the low 24 bits of the vertex address), the record.
  auto part_lines = [&](uint32_t p) {
    // Shared by the submission and recorded lines. The emitter line needs its own tail, because
    // its vertex address is cut to 24 bits.
    const std::string numbers = ",\"va\":" + n(rig.vertex_address(p)) + ",\"ia\":" + n(rig.index_address(p)) + "}";
    const std::string head = "\",\"batch\":1,\"slot\":" + n(p) + ",\"pc\":";
    // The submission has pc 0, as no command address is known yet. Its word 262148 is 0x00040004,
    // and the recorded 67371012 is 0x04040004, the same type and count with the PRIM byte on top.
    // The emitter line carries the return address in "word".
    return std::vector<std::string>{
        "{\"event\":\"submission" + head + "0,\"word\":262148" + numbers,
        "{\"event\":\"emitter" + head + n(rig.command_address(p)) + ",\"word\":" + n(pose_fixture::kFirstCall) +
            ",\"va\":" + n(rig.vertex_address(p) & 0xFFFFFF) + ",\"ia\":" + n(rig.index_address(p)) + "}",
        "{\"event\":\"recorded" + head + n(rig.command_address(p)) + ",\"word\":67371012" + numbers};
  };
  std::vector<std::string> expected = part_lines(0) + part_lines(1) + part_lines(2);
  // Parts 0 and 1 fill indexes 0 to 5 and the submission of part 2 is index 6, so the completion
  // goes in at 7, before that part's emitter line.
  expected.insert(expected.begin() + 7, "{\"event\":\"complete\",\"batch\":1,\"slot\":2,\"pc\":0,\"word\":0,\"va\":0,\"ia\":0}");
  const std::vector<std::string> debug = rig.debug_lines();
  EXPECT_EQ(expected, debug);
  const std::string pc1 = n(rig.command_address(1));
  const std::string va1 = n(rig.vertex_address(1));
  const std::string ia1 = n(rig.index_address(1));
  EXPECT_EQ((std::vector<std::string>{"{\"sample\":1,\"pc\":" + pc1 + ",\"batch\":1,\"pose_serial\":1,\"slot\":1,"
                                      "\"vertex_address\":" + va1 + ",\"index_address\":" + ia1 +
                                      ",\"primitive\":262148}"}),
            rig.pose_lines());
  for (const std::string& line : debug) EXPECT_TRUE(nlohmann::json::parse(line).is_object()) << line;
  // dump gives the bare decimal digits, so this also fails if the address were written as a quoted
  // string.
  EXPECT_EQ(va1, nlohmann::json::parse(rig.pose_lines()[0]).at("vertex_address").dump());
}

// Each event name writes its first 32 lines; a miss on "drone_trooper"
// is traced, one on another mesh is not.
TEST(CommandPoseTrace, ThirtyTwoLinesPerEventName) {
  PoseRig rig(Switches{}, "drone_trooper");
  rig.ready();
  // 40 rounds pass the limit of 32 for both names. The return address is one that is only traced,
  // so no "recorded" line appears.
  for (int n = 0; n < 40; ++n) {
    rig.capture(0);
    rig.emit(0, 0x08906000);
  }
  // One draw that nobody recorded.
  consume_command_pose(rig.rig.rt, 0x08490100, rig.vertex_address(1), rig.index_address(1), rig.argument(1));
  std::map<std::string, int> counts;
  for (const std::string& name : events(rig)) ++counts[name];
  // consume_miss is still written after the other two names have used up their lines, so the limit
  // is counted per name and not over the whole trace.
  EXPECT_EQ((std::map<std::string, int>{{"submission", 32}, {"emitter", 32}, {"consume_miss", 1}}), counts);
  EXPECT_EQ("{\"event\":\"consume_miss\",\"batch\":0,\"slot\":1,\"pc\":" + std::to_string(0x08490100) +
                ",\"word\":262148,\"va\":" + std::to_string(rig.vertex_address(1)) +
                ",\"ia\":" + std::to_string(rig.index_address(1)) + "}",
            rig.debug_lines().back());
}

TEST(CommandPoseTrace, FiveHundredTwelvePoseLines) {
  PoseRig rig;
  rig.ready();
  // 200 rounds of 3 draws are 600 poses, more than the 512 lines kept. The last line being sample
  // 512 shows that the first ones are kept and later ones dropped.
  for (int n = 0; n < 200; ++n) {
    rig.submit_all();
    for (uint32_t p = 0; p < 3; ++p) rig.consume(p);
  }
  const std::vector<std::string> lines = rig.pose_lines();
  ASSERT_EQ(512u, lines.size());
  EXPECT_EQ(512, nlohmann::json::parse(lines.back()).at("sample").get<int>());
}

// A randomised run of captures, emitters, draws, claims and draw-state
// changes against a reference written from the batch states: which entry
// is handed out, and that none is handed out twice.
TEST(CommandPoseModel, RandomSequencesFollowTheReference) {
  struct RefBatch {
    bool closed = false;
    bool complete = false;
    std::set<uint32_t> recorded;
    std::shared_ptr<CommandDrawState> state;  // learnt from the first hand-out
    int drawn_state = 0;
  };
  struct RefEntry {
    uint64_t serial;
    uint32_t slot;
  };
  // A fixed seed with plain remainders gives the same sequence with every standard library, so the
  // round and step in a failure message can be replayed.
  std::mt19937 random(56);
  for (int round = 0; round < 40; ++round) {
    PoseRig rig;
    rig.ready();
    std::map<uint64_t, RefBatch> batches;
    // The part can be the key because the rig gives each part a fixed command address; a new
    // record for a part replaces the pending one.
    std::map<uint32_t, RefEntry> pending;  // by part
    uint64_t serial = 0;
    uint32_t next = 0;       // the next part of the open submission
    bool armed = false;      // the last captured part may record
    uint32_t last = 0;
    std::set<std::pair<uint64_t, uint32_t>> handed;
    std::vector<std::shared_ptr<CommandDrawState>> states;
    // About one step in 15 captures part 0, some 20 batches a round, so the reference leaves out
    // the eviction that starts beyond 128.
    for (int step = 0; step < 300; ++step) {
      const uint32_t p = random() % 3;
      switch (random() % 5) {
        case 0: {  // capture part p
          rig.capture(p);
          armed = false;
          if (p == 0) {
            // A new part 0 abandons a batch that has not had all three parts, while a full one
            // (next == 3) stays open for its draws.
            if (serial != 0 && next != 3) batches[serial].closed = true;
            batches[++serial] = RefBatch{};
            next = 0;
          }
          if (serial == 0 || next != p) {
            // This also hits a complete batch: after 0, 1, 2 a stray capture of part 1 finds next
            // at 3 and closes it, and unless already drawn it hands out nothing more.
            if (serial != 0) batches[serial].closed = true;
            next = 4;  // refused until the next part 0
            break;
          }
          ++next;
          last = p;
          armed = true;
          if (p == 2) {
            RefBatch& b = batches[serial];
            // A draw that came too early may have closed the batch while its captures were still
            // in sequence, so part 2 does not complete it.
            if (b.closed) break;
            b.complete = true;
          }
          break;
        }
        case 1: {  // the command writer for the last part
          rig.emit(last);
          if (!armed) break;
          RefBatch& b = batches[serial];
          if (b.closed) break;
          if (const auto old = pending.find(last); old != pending.end()) {
            batches[old->second.serial].closed = true;
            pending.erase(old);
            // The replaced entry may belong to this same batch, when the emitter runs twice for
            // one part. b then refers to the batch just closed, and nothing is recorded.
            if (b.closed) break;
          }
          pending[last] = RefEntry{serial, last};
          b.recorded.insert(last);
          break;
        }
        case 2: {  // a draw of part p
          const CommandPose pose = rig.consume(p);
          const auto entry = pending.find(p);
          bool expect = false;
          if (entry != pending.end()) {
            RefBatch& b = batches[entry->second.serial];
            const int d = b.state != nullptr ? b.state->load() : 0;
            const bool all_recorded = b.recorded.size() == 3 || !b.complete;
            // A drawn batch hands out its parts even when closed. Any other must be open, complete
            // and recorded in all three parts: with part 2 captured but not emitted, a draw of
            // part 0 gets nothing and closes the batch.
            expect = (d == 2) || (!b.closed && b.complete && all_recorded);
            if (!expect) b.closed = true;
            if (expect) {
              EXPECT_EQ(entry->second.serial, pose.batch_serial);
              EXPECT_EQ(entry->second.slot, pose.slot);
              if (b.state == nullptr) b.state = pose.batch_state;
              EXPECT_EQ(b.state, pose.batch_state);
              EXPECT_TRUE(handed.insert({pose.batch_serial, pose.slot}).second) << "handed out twice";
            }
            // The draw uses up the entry whether or not it was handed a pose.
            pending.erase(entry);
          }
          EXPECT_EQ(expect, pose.batch_state != nullptr) << "round " << round << " step " << step;
          if (pose.batch_state != nullptr) states.push_back(pose.batch_state);
          break;
        }
        case 3:  // a draw claims a handed-out batch
          if (!states.empty()) {
            int32_t expected = 0;
            // Only 0 becomes 1, so a batch already claimed or drawn is left alone. The store holds
            // the same atomic, so rig and reference both see the change without further calls.
            states[random() % states.size()]->compare_exchange_strong(expected, 1);
          }
          break;
        case 4:  // a claimed batch was drawn
          if (!states.empty()) {
            const auto& state = states[random() % states.size()];
            if (state->load() == 1) state->store(2);
          }
          break;
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::overrides

// The display-list interpreter on hand-assembled lists with a recording draw.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ge/display_list.h"
#include "hle/memory_allocation.h"
#include "runtime/error.h"
#include "tests/ge/ge_fixture.h"

namespace {

using ge_test::GeTest;
using tervalo::GeListState;

// Assembles short command lists in emulated RAM, runs them through the interpreter and compares
// what is left behind: recorded draws, queued callbacks, list state and pc, registers, generation
// counters and the stop reason. A typical test writes words through b(), moves the write position
// with at(), wraps the words with list() and executes them with run(); a stalled list can be run
// again and goes on from its pc. Draws are recorded rather than rasterized, except in the failure
// table, which clears the hook. Registers, counters and draws_ outlive a run, so tests with
// several rows reset them or compare against values read just before the run.
constexpr uint32_t kTriangles = GE_PRIM_TRIANGLES;

// Packs into a draw argument as type << 16 | count, so {3, 9} is expected as 0x30009.
struct Prim {
  uint32_t type;
  uint32_t count;
};

struct MergeCase {
  const char* name;
  std::vector<Prim> prims;
  // Puts a NOP between neighbouring PRIMs; even a command without effect must break the merge,
  // because only directly adjacent words are joined.
  bool nop_between;
  // Expected arguments after merging. In the first row 3 + 6 + 9 vertices become one draw of type
  // 3 and count 18, hence 0x30012.
  std::vector<uint32_t> draws;
  std::vector<uint32_t> words;  // PRIM words per draw
};

TEST_F(GeTest, TrianglePrimsMergeUpToSixtyFiveThousandVertices) {
  // The large counts are all multiples of 3, so the sum alone decides those rows: 0x8001 + 0x8001
  // = 0x10002 no longer fits a 16-bit count, while 0x7FF8 + 0x8007 = 0xFFFF just fits and leaves
  // no room for the next 3.
  const MergeCase cases[] = {
      {"three small triangle lists merge", {{3, 3}, {3, 6}, {3, 9}}, false, {0x30012}, {3}},
      {"0xFFFF is never merged", {{3, 0xFFFF}, {3, 3}}, false, {0x3FFFF, 0x30003}, {1, 1}},
      {"0x8001 + 0x8001 would pass 0xFFFF", {{3, 0x8001}, {3, 0x8001}}, false,
       {0x38001, 0x38001}, {1, 1}},
      {"0x7FF8 + 0x8007 fill 0xFFFF and stop", {{3, 0x7FF8}, {3, 0x8007}, {3, 3}}, false,
       {0x3FFFF, 0x30003}, {2, 1}},
      {"strips never merge", {{4, 3}, {4, 3}}, false, {0x40003, 0x40003}, {1, 1}},
      {"a strip after triangles stays apart", {{3, 3}, {4, 3}}, false, {0x30003, 0x40003},
       {1, 1}},
      {"a count not divisible by 3 first", {{3, 4}, {3, 3}}, false, {0x30004, 0x30003}, {1, 1}},
      {"a count not divisible by 3 second", {{3, 3}, {3, 4}}, false, {0x30003, 0x30004}, {1, 1}},
      {"a zero count stays apart", {{3, 3}, {3, 0}}, false, {0x30003, 0x30000}, {1, 1}},
      {"a command between", {{3, 3}, {3, 3}}, true, {0x30003, 0x30003}, {1, 1}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    draws_.clear();
    at(kList);
    for (size_t i = 0; i < c.prims.size(); ++i) {
      if (i != 0 && c.nop_between) ge_nop(b());
      ge_prim(b(), c.prims[i].type, c.prims[i].count);
    }
    // Writes two words, FINISH and END, which are the + 2 in the command count below. The first
    // row executes 3 + 2 = 5 commands although it draws once; the NOP row also reaches 5, from 2
    // PRIMs, 1 NOP and these two.
    ge_finish(b(), 0);
    tervalo::GeList made = list();
    ASSERT_TRUE(run(made));
    EXPECT_EQ(c.draws, draw_arguments());
    std::vector<uint32_t> words;
    for (const auto& call : draws_) words.push_back(call.prim_words);
    EXPECT_EQ(c.words, words);
    // Merged words count as executed commands.
    EXPECT_EQ(c.prims.size() + (c.nop_between ? c.prims.size() - 1 : 0) + 2,
              made.total_commands);
    EXPECT_EQ(GeListState::kFinished, made.state);
  }
}

TEST_F(GeTest, MergingStopsAtTheStallAndTheListStallsThere) {
  ge_prim(b(), kTriangles, 3);
  const uint32_t second = here();
  ge_prim(b(), kTriangles, 3);
  ge_finish(b(), 0);
  // The stall address is the second PRIM itself. Words from there on may not be read yet, so the
  // merge must not look ahead past it even though the PRIM is already in memory.
  tervalo::GeList made = list(second);
  ASSERT_TRUE(run(made));
  EXPECT_EQ(std::vector<uint32_t>{0x30003}, draw_arguments());
  EXPECT_EQ(GeListState::kStalled, made.state);
  EXPECT_EQ(second, made.pc);

  // A stall of 0 means no stall. The second run starts at the saved pc, so the first PRIM is not
  // drawn again and draws_, which is not cleared, ends with exactly two entries.
  made.stall = 0;
  ASSERT_TRUE(run(made));
  EXPECT_EQ((std::vector<uint32_t>{0x30003, 0x30003}), draw_arguments());
  EXPECT_EQ(GeListState::kFinished, made.state);
}

TEST_F(GeTest, ABareEndIsSkipped) {
  ge_end(b());  // at the list start: the word before it is no SIGNAL
  ge_vaddr(b(), 0x08900000);
  // This END follows a VADDR rather than a SIGNAL or FINISH. The run must step over it and still
  // reach the PRIM with the address that VADDR set.
  ge_end(b());
  ge_prim(b(), GE_PRIM_POINTS, 1);
  ge_finish(b(), 0);
  tervalo::GeList made = list();
  ASSERT_TRUE(run(made));
  ASSERT_EQ(1u, draws_.size());
  EXPECT_EQ(0x08900000u, draws_[0].vertex_address);
  EXPECT_EQ(0x08900010u, ge().vertex_address);  // as the draw reported
}

// A jumping or calling SIGNAL lands on a PRIM of 9 points; after a call the
// list comes back and draws 6 points. The offset is 0x100 throughout, so
// only the BASE forms (21, 22) must leave it out of their target.
struct SignalCase {
  uint32_t behaviour;
  bool call;
  // Decides which signal the list remembers last: RET leaves the calling behaviour in last_signal,
  // while returning by SIGNAL overwrites it with 18.
  bool return_with_ret;  // RET instead of SIGNAL 18
};

TEST_F(GeTest, SignalJumpsAndCallsReachTheirTargets) {
  const SignalCase cases[] = {
      {16, false, false}, {17, true, false}, {17, true, true}, {19, false, false},
      {20, true, false},  {21, false, false}, {22, true, false},
  };
  constexpr uint32_t kTarget = kList + 0x400;
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    draws_.clear();
    // Drops the BASE and OFFSET that the previous row left in the registers; they would otherwise
    // take part in this row's target addresses.
    reset_ge_state();
    at(kList);
    ge_base(b(), kList);
    ge_offset(b(), 0x100);
    uint32_t target = kTarget;
    // Behaviours 19 and 20 take a distance instead of an address. The helper works it out from the
    // current write position, so it has to run right before the signal is written.
    if (c.behaviour == 19 || c.behaviour == 20) target = ge_signal_relative(b(), kTarget);
    // The interpreter adds the offset for these two, so the list carries 0x08800300 and 0x08800300
    // + 0x100 lands on kTarget, 0x08800400.
    if (c.behaviour == 21 || c.behaviour == 22) target = kTarget - 0x100;
    ge_signal_target(b(), c.behaviour, target);
    ge_prim(b(), GE_PRIM_POINTS, 6);
    ge_finish(b(), 0);
    at(kTarget);
    ge_prim(b(), GE_PRIM_POINTS, 9);
    // A jump has nothing to come back to, so the target ends the list itself and the PRIM of 6
    // points is never reached. A call returns to that PRIM and finishes in the caller.
    if (!c.call) {
      ge_finish(b(), 0);
    } else if (c.return_with_ret) {
      ge_ret(b());
    } else {
      ge_signal_target(b(), 18, 0);
    }
    tervalo::GeList made = list();
    ASSERT_TRUE(run(made)) << runtime().stop_reason();
    const std::vector<uint32_t> expected =
        c.call ? std::vector<uint32_t>{9, 6} : std::vector<uint32_t>{9};
    EXPECT_EQ(expected, draw_arguments());
    EXPECT_EQ(c.call && !c.return_with_ret ? 18u : c.behaviour, made.last_signal);
    EXPECT_TRUE(made.return_stack.empty());
  }
}

TEST_F(GeTest, SignalReturnRestoresBaseButRetKeepsIt) {
  for (const bool signal_return : {true, false}) {
    SCOPED_TRACE(signal_return ? "SIGNAL 18" : "RET");
    reset_ge_state();
    at(kList);
    ge_base(b(), kList);
    // BASE keeps address bits 24 to 27 in bits 16 to 19 of its word: kList, 0x08800000, gives
    // 0x080000, and the callee's 0x09000000 gives 0x090000.
    const uint32_t caller_base = (GE_CMD_BASE << 24) | 0x080000;
    ge_call(b(), kList + 0x200);
    ge_finish(b(), 0);
    at(kList + 0x200);
    // The callee changes both BASE and OFFSET, so the registers after the return show which of the
    // two each kind of return put back.
    ge_base(b(), 0x09000000);
    ge_offset(b(), 0x300);
    if (signal_return) {
      ge_signal_target(b(), 18, 0);
    } else {
      ge_ret(b());
    }
    tervalo::GeList made = list();
    ASSERT_TRUE(run(made));
    EXPECT_EQ(0u, ge().offset);  // both restore the offset
    // 0x10 and 0x13 advance no counter; only the BASE restore does.
    EXPECT_EQ(signal_return ? caller_base : (GE_CMD_BASE << 24) | 0x090000u, ge().registers[0x10]);
  }
  // The generation moved once for the SIGNAL 18 run (with a BASE restore).
  reset_ge_state();
  at(kList);
  ge_base(b(), kList);
  ge_call(b(), kList + 0x200);
  const uint32_t after_return = here();
  ge_finish(b(), 0);
  at(kList + 0x200);
  ge_base(b(), 0x09000000);
  ge_signal_target(b(), 18, 0);
  // Stalling right behind the CALL keeps FINISH out of the run, so the single step of the counter
  // can only belong to the SIGNAL 18.
  tervalo::GeList made = list(after_return);
  const uint64_t before = tervalo::render_state_generation;
  ASSERT_TRUE(run(made));
  EXPECT_EQ(before + 1, tervalo::render_state_generation);
}

TEST_F(GeTest, CallStackDepthIsTheListsLimit) {
  // With the default depth, 32 calls are pushed and the 33rd is refused without being pushed,
  // which is why the stack still holds 32 entries afterwards.
  ge_call(b(), kList);  // calls itself until the stack is full
  tervalo::GeList made = list();
  EXPECT_FALSE(run(made));
  EXPECT_EQ(32u, made.return_stack.size());
  EXPECT_EQ("GE display-list CALL stack overflow at 0x08800000", runtime().stop_reason());

  // With a depth of 1 one nested CALL already fails.
  at(kList);
  ge_call(b(), kList + 0x100);
  at(kList + 0x100);
  ge_call(b(), kList + 0x200);
  at(kList + 0x200);
  ge_ret(b());
  tervalo::GeList shallow = list();
  // The CALL at kList takes the only slot. The one at kList + 0x100 then fails and pc stays on it,
  // so the RET at kList + 0x200 is never reached.
  shallow.stack_depth = 1;
  EXPECT_FALSE(run(shallow));
  EXPECT_EQ(kList + 0x100, shallow.pc);
}

// Lists run here have a registered callback pair and a saved context, so a test can tell a FINISH
// that restores and reports from one that only pauses.
class GeCallbackTest : public GeTest {
 public:
  GeCallbackTest() {
    // The order is signal function, signal argument, finish function, finish argument. Slot 7 is
    // the one list_with_callbacks() names in callback_id.
    tervalo::ge_queue_state().callbacks[7] = {0x08804000, 0x11, 0x08805000, 0x22};
    // The lowest version used here that still gets a list pc in its callbacks; one less,
    // 0x02000010, gets 0.
    set_sdk_version(0x02000011);
  }
  void set_sdk_version(uint32_t version) {
    tervalo::AllegrexContext context;
    // The emulated kernel call reads its first argument from register A0, as it would when called
    // by guest code.
    context.gpr[tervalo::kA0] = version;
    marl::sceKernelSetCompiledSdkVersion(runtime(), context);
  }
  tervalo::GeList list_with_callbacks() {
    tervalo::GeList made = list();
    made.callback_id = 7;
    made.context_saved = 1;
    made.saved.offset = 0x5500;  // what a restore would bring back
    return made;
  }
};

TEST_F(GeCallbackTest, PauseSignalThenFinishPausesWithoutRestore) {
  ge_signal(b(), GE_SIGNAL_HANDLER_PAUSE, 0x33);
  // Sits between SIGNAL and FINISH to leave a visible trace: the offset stays 0x100 if nothing is
  // restored and would become 0x5500 if the saved context came back.
  ge_offset(b(), 0x100);
  ge_finish(b(), 0x1234);
  const uint32_t end_of_list = here();
  tervalo::GeList made = list_with_callbacks();
  const uint64_t before = tervalo::lighting_generation;
  ASSERT_TRUE(run(made));
  EXPECT_EQ(GeListState::kPaused, made.state);
  ASSERT_EQ(1u, callbacks_.size());
  EXPECT_EQ(0x08804000u, callbacks_[0].function);  // the signal callback
  // With the pause behaviour the signal callback waits for FINISH and takes FINISH's argument,
  // 0x1234, instead of the signal's own 0x33. No finish callback is queued beside it.
  EXPECT_EQ(0x1234u, callbacks_[0].argument);
  EXPECT_EQ(0x11u, callbacks_[0].callback_argument);
  EXPECT_EQ(end_of_list, callbacks_[0].list_pc);
  EXPECT_EQ(0x100u, ge().offset);
  EXPECT_EQ(before, tervalo::lighting_generation);
}

TEST_F(GeCallbackTest, FinishRestoresTheContextAndQueuesTheFinishCallback) {
  ge_signal(b(), GE_SIGNAL_HANDLER_SUSPEND, 0x33);
  // The suspend behaviour queues its callback at once, so the pc reported is the word after the
  // signal rather than the end of the list. The same run then carries on to FINISH.
  const uint32_t after_signal = here();
  ge_offset(b(), 0x100);
  ge_finish(b(), 0x1234);
  tervalo::GeList made = list_with_callbacks();
  const uint64_t render = tervalo::render_state_generation;
  const uint64_t lighting = tervalo::lighting_generation;
  const uint64_t transform = tervalo::transform_generation;
  ASSERT_TRUE(run(made));
  EXPECT_EQ(GeListState::kFinished, made.state);
  ASSERT_EQ(2u, callbacks_.size());
  EXPECT_EQ((std::vector<uint32_t>{0x08804000, 0x33, 0x11, after_signal}),
            (std::vector<uint32_t>{callbacks_[0].function, callbacks_[0].argument,
                                   callbacks_[0].callback_argument, callbacks_[0].list_pc}));
  EXPECT_EQ(0x08805000u, callbacks_[1].function);
  EXPECT_EQ(0x1234u, callbacks_[1].argument);
  EXPECT_EQ(0x22u, callbacks_[1].callback_argument);
  EXPECT_EQ(0x5500u, ge().offset);  // the saved copy
  // Restoring the context replaces the registers as a whole, so each of the three counters moves,
  // and by exactly one. The OFFSET command in the list adds nothing to them.
  EXPECT_EQ(render + 1, tervalo::render_state_generation);
  EXPECT_EQ(lighting + 1, tervalo::lighting_generation);
  EXPECT_EQ(transform + 1, tervalo::transform_generation);
}

TEST_F(GeCallbackTest, OlderSdkVersionsGetNoListPc) {
  set_sdk_version(0x02000010);
  ge_finish(b(), 1);
  tervalo::GeList made = list_with_callbacks();
  ASSERT_TRUE(run(made));
  ASSERT_EQ(1u, callbacks_.size());
  EXPECT_EQ(0u, callbacks_[0].list_pc);
}

// The top byte of a word is both the command and the index of its register: 0x12000001 goes to
// register 0x12. The last three fields are the expected steps of the counters, 0 or 1.
struct GenerationCase {
  uint32_t word;
  uint32_t old_word;
  int render, lighting, transform;
};

// Most commands count only when the word differs from the register. Matrix words have to count
// even when repeated, because a data word goes to wherever the cursor stands and can change
// another element.
TEST_F(GeTest, CommandsAdvanceTheirGenerationCounters) {
  const GenerationCase cases[] = {
      {0x12000001, 0x12000000, 1, 0, 0},  // VTYPE changed
      {0x12000001, 0x12000001, 0, 0, 0},  // unchanged
      {0xA0001000, 0, 1, 0, 0},           // texture address
      {0xE9000001, 0, 1, 0, 0},
      {0xE6000001, 0, 0, 0, 0},           // outside the sets
      {0x9E000001, 0, 0, 0, 0},           // depth buffer address
      {0x17000001, 0, 0, 1, 0},           // lighting on
      {0x5F000001, 0, 0, 1, 0},
      {0x5E000001, 0, 0, 0, 0},
      {0x9B000001, 0, 0, 0, 0},
      {0x3C000000, 0x3C000000, 0, 0, 1},  // view select: every time
      {0x3F000000, 0x3F000000, 0, 0, 1},  // projection data: every time
      {0x42000001, 0, 0, 0, 1},           // viewport, changed
      {0x42000001, 0x42000001, 0, 0, 0},
      {0x4D000001, 0, 0, 0, 1},
      {0x4E000001, 0, 0, 0, 0},
      {0x3A000000, 0, 0, 0, 0},           // world select
  };
  for (const GenerationCase& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.word));
    at(kList);
    ge_cmd(b(), c.word >> 24, c.word);
    ge_finish(b(), 0);
    // Planted directly rather than by a command in the list, so the old value itself moves no
    // counter and the run executes only the word under test and the ending.
    ge().registers[c.word >> 24] = c.old_word;
    const uint64_t render = tervalo::render_state_generation;
    const uint64_t lighting = tervalo::lighting_generation;
    const uint64_t transform = tervalo::transform_generation;
    tervalo::GeList made = list();
    ASSERT_TRUE(run(made));
    EXPECT_EQ(render + c.render, tervalo::render_state_generation);
    EXPECT_EQ(lighting + c.lighting, tervalo::lighting_generation);
    EXPECT_EQ(transform + c.transform, tervalo::transform_generation);
  }
}

struct MatrixCase {
  const char* name;
  uint32_t select;
  // Can be smaller than the cursor's range: bones keep 96 of 128 positions and the 12-element
  // matrices 12 of 16. Projection keeps all 16, so nothing is dropped there.
  uint32_t elements;  // kept
  uint32_t cursor_mask;
  uint32_t* (*storage)(tervalo::GeMatrixState&);
  uint32_t (*cursor)(const tervalo::GeMatrixState&);
};

// Works on a local matrix state without a list. For a 12-element matrix the loop sends 17 words: 0
// to 11 are stored, 12 to 15 are dropped, and word 16 lands on element 0 again.
TEST_F(GeTest, MatrixWordsPastTheLastElementAreDroppedWhileTheCursorWraps) {
  const MatrixCase cases[] = {
      {"bones", 0x2A, 96, 0x7F, [](tervalo::GeMatrixState& m) { return m.bones.data(); },
       [](const tervalo::GeMatrixState& m) { return m.bone_cursor; }},
      {"world", 0x3A, 12, 0xF, [](tervalo::GeMatrixState& m) { return m.world.data(); },
       [](const tervalo::GeMatrixState& m) { return m.world_cursor; }},
      {"view", 0x3C, 12, 0xF, [](tervalo::GeMatrixState& m) { return m.view.data(); },
       [](const tervalo::GeMatrixState& m) { return m.view_cursor; }},
      {"projection", 0x3E, 16, 0xF, [](tervalo::GeMatrixState& m) { return m.projection.data(); },
       [](const tervalo::GeMatrixState& m) { return m.projection_cursor; }},
      {"texgen", 0x40, 12, 0xF, [](tervalo::GeMatrixState& m) { return m.texgen.data(); },
       [](const tervalo::GeMatrixState& m) { return m.texgen_cursor; }},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    tervalo::GeMatrixState m;
    tervalo::reset_ge_matrices(m);
    tervalo::GeMatrixState before = m;
    // The select command sets the cursor, here to element 0; the command one above it carries the
    // data and advances the cursor.
    tervalo::apply_matrix_command(m, c.select, 0);
    // One full turn of the cursor, then one word more.
    for (uint32_t i = 0; i <= c.cursor_mask + 1; ++i) {
      tervalo::apply_matrix_command(m, c.select + 1, 0x1000 + i);
    }
    // For bones the extra word is number 128, so element 0 must hold 0x1080 << 8 = 0x00108000. The
    // other elements still hold the words of the first turn, which shows that the dropped ones
    // overwrote nothing.
    const uint32_t* elements = c.storage(m);
    EXPECT_EQ(0x00100000u + ((c.cursor_mask + 1) << 8), elements[0]);  // the extra word
    for (uint32_t i = 1; i < c.elements; ++i) EXPECT_EQ((0x1000 + i) << 8, elements[i]) << i;
    EXPECT_EQ(1u, c.cursor(m));
    // Nothing outside this matrix changed.
    tervalo::GeMatrixState others = m;
    // Puts the old elements of this matrix back, so any remaining difference in the comparison is
    // a write that strayed outside it. The 156 words cover the five matrices, 96 + 12 + 12 + 16 +
    // 12 = 148, and 8 more.
    std::copy(c.storage(before), c.storage(before) + c.elements, c.storage(others));
    EXPECT_EQ(0, std::memcmp(others.words(), before.words(), 156 * 4));
  }
}

TEST_F(GeTest, MatrixUploadsThroughTheListUseTheArgumentShiftedLeftByEight) {
  // A command carries only the upper 24 bits of a float. These values have zero low bytes and
  // survive exactly: 2.0 is 0x40000000, sent as 0x400000 and shifted back by 8.
  const float world[12] = {2.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f, 5.0f, -3.5f, 0.25f};
  ge_world_matrix(b(), world);
  ge_cmd(b(), 0x2C + 3, ge_float24(0.5f));  // morph weight 3
  ge_finish(b(), 0);
  tervalo::GeList made = list();
  ASSERT_TRUE(run(made));
  EXPECT_EQ(0x40000000u, ge().matrices.world[0]);
  EXPECT_EQ(0xC0600000u, ge().matrices.world[10]);
  EXPECT_EQ(0x3F000000u, ge().matrices.morph_weights[3]);
  // Twelve words leave the cursor at 12, not 0, since it wraps only after 16 positions. The morph
  // weight has its own command per index and does not touch it.
  EXPECT_EQ(12u, ge().matrices.world_cursor);
}

// One row per failure message; a VTYPE after the failing command shows
// that nothing after it ran.
struct FailureCase {
  const char* message;
  void (*build)(GeListBuilder* b);
  uint32_t stack_depth;
  uint32_t start_offset;
  // Relative to kList, and for a SIGNAL it is the address of the END behind it, where the signal
  // takes effect. After a jump to a bad address it is the target: 0x08800000 + 0x03900000 =
  // 0x0C100000, because the jump succeeds and the next fetch fails.
  uint32_t failing_offset;
};

TEST_F(GeTest, EveryFailureEndsTheRunAtTheFailingCommand) {
  const FailureCase cases[] = {
      {"GE display list PC is invalid: 0x08800002", [](GeListBuilder*) {}, 32, 2, 2},
      {"GE display list PC is invalid: 0x0C100000",
       [](GeListBuilder* b) {
         ge_offset(b, 0x04000000);  // past the end of RAM
         ge_jump(b, 0x00100000);
       },
       32, 0, 0x03900000},
      {"GE display-list CALL stack overflow at 0x08800004",
       [](GeListBuilder* b) {
         ge_call(b, ge_list_here(b) + 4);
         ge_call(b, ge_list_here(b) + 4);
       },
       1, 0, 4},
      {"GE display-list RET with empty stack at 0x08800000", [](GeListBuilder* b) { ge_ret(b); },
       32, 0, 0},
      {"Unsupported GE SIGNAL behavior 4 at 0x08800004",
       [](GeListBuilder* b) { ge_signal(b, 4, 0); }, 32, 0, 4},
      {"GE SIGNAL CALL stack overflow at 0x08800008",
       [](GeListBuilder* b) {
         ge_call(b, ge_list_here(b) + 4);
         ge_signal_target(b, 17, 0x08800000);
       },
       1, 0, 8},
      {"GE SIGNAL RET with empty stack at 0x08800004",
       [](GeListBuilder* b) { ge_signal_target(b, 18, 0); }, 32, 0, 4},
      {"GE rasterizer failed at 0x08800000: GE vertex type has no valid position format",
       [](GeListBuilder* b) { ge_prim(b, 3, 3); }, 32, 0, 0},
      {"GE BBOX failed at 0x08800000: GE vertex type has no valid position format",
       [](GeListBuilder* b) { ge_bbox(b, 8); }, 32, 0, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.message);
    tervalo::ge_draw_hooks() = {};  // the draw path: vertex type 0 fails
    // A separate runtime for each row gives it empty memory and a stop reason of its own, so a
    // message cannot be left over from the row before.
    tervalo::Runtime fresh(0x2000000);
    reset_ge_state();
    GeListBuilder builder;
    ge_list_init(&builder, fresh.memory.host_pointer(kList, 4), kList);
    c.build(&builder);
    ge_vtype(&builder, 0x123);
    tervalo::GeList made = list();
    // An odd start such as 2 makes pc misaligned before the first fetch, so that row needs no
    // command at all to fail.
    made.pc += c.start_offset;
    made.stack_depth = c.stack_depth;
    EXPECT_FALSE(tervalo::run_ge_list(fresh, made, callbacks_));
    EXPECT_EQ(c.message, fresh.stop_reason());
    EXPECT_EQ(GeListState::kError, made.state);
    EXPECT_EQ(0u, ge().registers[0x12]);
    EXPECT_EQ(kList + c.failing_offset, made.pc);
  }
}

class GeLimitTest : public GeTest {
 public:
  GeLimitTest() : GeTest(0x4000000) {}  // 64 MiB: room for 9,000,000 NOPs
};

TEST_F(GeLimitTest, TheCommandLimitCountsPerRun) {
  // RAM is zero: NOPs all the way. Three runs of 3,000,000 commands each.
  constexpr uint32_t kRun = 3'000'000;
  // The first stall lies 3,000,000 words behind the start, and each pass moves it on by the same
  // distance. The last run ends 36,000,000 bytes past kList, more than a 32 MiB RAM could hold.
  tervalo::GeList made = list(kList + 4 * kRun);
  for (uint32_t step = 1; step <= 3; ++step) {
    ASSERT_TRUE(run(made)) << runtime().stop_reason();
    EXPECT_EQ(GeListState::kStalled, made.state);
    made.stall = kList + 4 * kRun * (step + 1);
  }
  // The total adds up over the runs of one list and is not reset when a run starts.
  EXPECT_EQ(3u * kRun, made.total_commands);

  at(kList);
  ge_jump(b(), kList);  // a JUMP to itself
  tervalo::GeList loop = list();
  EXPECT_FALSE(run(loop));
  // Equality matters: the command that would pass the limit is refused before it is counted.
  EXPECT_EQ(tervalo::kGeCommandLimit, loop.total_commands);
  EXPECT_EQ("GE display list exceeded the command safety limit at 0x08800000",
            runtime().stop_reason());
}

// A loop around a draw of 65,535 points (VADDR, PRIM, JUMP back to VADDR):
// 64 draws fit under the vertex limit, the 65th is refused before it runs.
// Through the real draw path the run ends after about half a second.
TEST_F(GeTest, ALoopAroundALargeDrawEndsAtTheVertexLimit) {
  // A vertex type with a valid position. It sits outside the loop, which makes VADDR the word at
  // kList + 4 and the PRIM the one at kList + 8 that the message names.
  ge_vtype(b(), (7u << 2) | (3u << 7));
  ge_vaddr(b(), 0x08900000);
  ge_prim(b(), GE_PRIM_POINTS, 0xFFFF);
  // Going back to VADDR rather than to the PRIM resets the vertex address, which a draw advances.
  // The 64 accepted draws make 64 x 65,535 = 4,194,240 vertices; one more would make 4,259,775.
  ge_jump(b(), kList + 4);  // back to VADDR
  tervalo::GeList loop = list();
  EXPECT_FALSE(run(loop));
  EXPECT_EQ(64u, draws_.size());
  EXPECT_EQ("GE display list exceeded the vertex safety limit at 0x08800008",
            runtime().stop_reason());
  EXPECT_EQ(GeListState::kError, loop.state);
}

// A long run asks the window about every quarter second, between draws, and
// ends when it answers that it was asked to close.
TEST_F(GeTest, ALongRunEndsWhenTheWindowAsksToClose) {
  // Static so that the lambda can count without a capture, and therefore set to 0 by hand in case
  // the test runs more than once in a process.
  static int asked;
  asked = 0;
  tervalo::ge_long_run_interrupted = [] { return ++asked == 2; };
  const auto record = tervalo::ge_draw_hooks().draw;
  // Wraps the recording hook, copied beforehand because this assignment replaces it. The 2 ms
  // pause lets time pass before the command limit could end the loop: two questions a quarter
  // second apart take at most about 250 draws.
  tervalo::ge_draw_hooks().draw = [record](auto&&... args) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return record(args...);
  };
  ge_prim(b(), GE_PRIM_POINTS, 1);
  ge_jump(b(), kList);
  tervalo::GeList loop = list();
  const bool finished = run(loop);
  // Cleared before the checks, since the hook is global and would otherwise go on answering for
  // later tests.
  tervalo::ge_long_run_interrupted = nullptr;
  EXPECT_FALSE(finished);
  EXPECT_EQ(2, asked);
  EXPECT_EQ("Display window closed by the user", runtime().stop_reason());
  EXPECT_GE(draws_.size(), 2u);  // asked between draws
}

}  // namespace

// The collision guest (guest/programs/collision) under the collision root
// probe, the chain trace with its point trace, and the physics census, all
// aimed at the guest's own functions: its stderr lines, compared in full
// with the transcript its calls give.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "collision_symbols.h"
#include "diagnostics/collision_probe_switches.h"
#include "diagnostics/frame_capture.h"
#include "e2e_collision/program.h"
#include "hle/profile.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/e2e/guest_run.h"
#include "tests/hle/kernel_fixture.h"

namespace {

namespace sym = collision_symbols;
using e2e::ScopedEnvironment;
using tervalo::format_hex32;

// Runs a translated guest with several call traces switched on and compares everything it prints
// to stderr with a transcript built by hand. The test sets the environment first, because the
// runner reads the switches from it before starting the guest. The runner then returns the log,
// the stop reason and the values known only after a run: thread uids and stack pointers. The
// transcript is assembled from those values, from symbol offsets added to this load base, and from
// the helpers that rebuild the dumps of the guest's records.
constexpr uint32_t kBase = e2e_collision::kLoadBase;

// Turns a module offset into the address text used in the log: 0x and eight upper-case digits, as
// in 0x0893084C.
std::string at(uint32_t offset) { return format_hex32(kBase + offset); }

// The guest's records as the dumps print them.
std::string object_words() {
  std::string text;
  for (const uint32_t offset :
       {0x0, 0x4, 0x8, 0xc, 0x30, 0x34, 0x38, 0x3c, 0x48, 0x50, 0x54, 0x58, 0x70, 0x74, 0x78,
        0x7c}) {
    char key[8];
    std::snprintf(key, sizeof key, "%x:", offset);
    // Each word encodes its own index, so a dump that reads the wrong offset shows a wrong value:
    // offset 0x30 gives 0x100 + 0xc = 0x10C. Offset 0x70 is the exception, as it holds the address
    // of the record that pointer_words() prints.
    const uint32_t word = offset == 0x70 ? kBase + sym::pointer_record : 0x100 + offset / 4;
    text += (text.empty() ? "" : ",") + std::string(key) + format_hex32(word);
  }
  return text;
}

// Rebuilds the dump of the record reached through offset 0x70 of the object. Its words start at
// 0x200 instead of 0x100, so the two records cannot be confused: offset 0x48 gives 0x200 + 0x12 =
// 0x212.
std::string pointer_words() {
  std::string text = "ptr=" + at(sym::pointer_record) + ";";
  // The text already starts with the ptr= part, so an empty-text test as in object_words() would
  // put a comma before the first word.
  bool first = true;
  for (const uint32_t offset : {0x0, 0x10, 0x20, 0x30, 0x40, 0x48, 0x4c, 0x50, 0x54, 0x58, 0x5c,
                                0x60}) {
    char key[8];
    std::snprintf(key, sizeof key, "%x:", offset);
    text += (first ? "" : ",") + std::string(key) + format_hex32(0x200 + offset / 4);
    first = false;
  }
  return text;
}

// What one run leaves behind. The uids and stack pointers are taken from guest memory, so the
// transcript does not have to assume how threads are numbered or where stacks are placed.
struct CollisionRun {
  std::string stop;
  std::string log;
  uint32_t root_uid = 0;
  uint32_t census_uid = 0;
  uint32_t chained_sp = 0;     // collision_root's sp when called
  uint32_t dispatched_sp = 0;  // and when entered as a thread
};

// Loads and runs the guest once in a fresh runtime. The caller's ScopedEnvironment objects must be
// alive by now, since the switches are read in here.
CollisionRun run_collision_guest() {
  hle_test::reset_process_state();
  CollisionRun result;
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(COLLISION_MODULE);
  executable.load(runtime, kBase);
  e2e_collision::register_program(runtime);
  tervalo::provide_diagnostics_component();
  // Reads the switches again for this run, so values set earlier in the same process do not carry
  // over.
  tervalo::collision_probe_switches() = tervalo::read_collision_probe_switches();
  // This first capture swallows whatever the profile installation prints. The second one starts
  // just before the run, so the log holds only lines from the run itself.
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(kBase), 2000000);
  result.log = testing::internal::GetCapturedStderr();
  result.stop = runtime.stop_reason();
  result.root_uid = runtime.memory.read32(kBase + sym::thread_uids);
  result.census_uid = runtime.memory.read32(kBase + sym::thread_uids + 4);
  // The guest's log starts with a count, followed by one sp per entry: the call from main first,
  // then the thread start. Any other count means the two reads below do not describe those two
  // entries.
  EXPECT_EQ(2u, runtime.memory.read32(kBase + sym::root_sp_log));
  result.chained_sp = runtime.memory.read32(kBase + sym::root_sp_log + 4);
  result.dispatched_sp = runtime.memory.read32(kBase + sym::root_sp_log + 8);
  hle_test::reset_process_state();
  return result;
}

TEST(CollisionProgram, ProbeLinesFollowTheGuestsCalls) {
  // The transcript spells this address out, and no variable below passes it to the trace, unlike
  // the root and census addresses. If the guest's layout moves the function, the test stops here
  // instead of failing on a long text difference.
  ASSERT_EQ(0x0893084Cu, kBase + sym::collision_point);
  const std::string root = at(sym::collision_root);
  const std::string census = at(sym::census_outer);
  ScopedEnvironment probe("TERVALO_COLLISION_ROOT_PROBE", "1");
  ScopedEnvironment probe_pc("TERVALO_COLLISION_ROOT_PROBE_PC", root.c_str());
  ScopedEnvironment chain("TERVALO_COLLISION_CHAIN_TRACE", "1");
  ScopedEnvironment chain_root("TERVALO_COLLISION_CHAIN_TRACE_ROOT_START", root.c_str());
  ScopedEnvironment point("TERVALO_COLLISION_POINT_TRACE", "1");
  ScopedEnvironment census_on("TERVALO_PHYSICS_VCALL_CENSUS", "1");
  ScopedEnvironment census_pc("TERVALO_PHYSICS_VCALL_CENSUS_OUTER_PC", census.c_str());
  const std::string site = at(sym::census_site_return);
  ScopedEnvironment census_ra("TERVALO_PHYSICS_VCALL_CENSUS_RA", site.c_str());
  const CollisionRun run = run_collision_guest();

  const std::string mid = at(sym::collision_mid);
  const std::string object = at(sym::object_record);
  const std::string other = at(sym::other_words);
  const std::string record = at(sym::point_record);
  const std::string other_dump = "0x00000300,0x00000301,0x00000302,0x00000303";
  const std::string col0 =
      "point=(1.5,-2,3.25) depth=0.125 normal=(0,1,0) surfaces=0x00000005";
  const std::string outer = at(sym::main);
  const auto sp = [](uint32_t value) { return format_hex32(value); };
  // The called root: a0 = object, a1 = other, f12..f14 = 0.5, 2, -1.
  const std::string called_args = " a0=" + object + " a1=" + other +
                                  " a2=0x00000000 a3=0x00000000 sp=" + sp(run.chained_sp) +
                                  " ra=" + at(sym::call_root_return) + " f12=0.5 f13=2 f14=-1";
  // Arguments of the calls beneath the root. The root and the middle function each take 16 bytes
  // of stack, so the callers pass the root's sp minus 16 for the middle function and minus 32 for
  // the point function.
  const auto args_below = [&](const std::string& a2, uint32_t stack, const std::string& ra,
                              const std::string& a0, const std::string& a1,
                              const std::string& floats) {
    return " a0=" + a0 + " a1=" + a1 + " a2=" + a2 + " a3=0x00000000 sp=" + sp(stack) +
           " ra=" + ra + floats;
  };
  const std::string called_floats = " f12=0.5 f13=2 f14=-1";
  // A thread entered by the dispatch loop has no caller that set f12 to f14, and the transcript
  // expects them to read as nan all the way down the chain.
  const std::string thread_floats = " f12=nan f13=nan f14=nan";
  const std::string zero = "0x00000000";
  const std::string uid = std::to_string(run.root_uid);
  const std::string thread_args = " a0=0x00000000 a1=0x00000000 a2=0x00000000 a3=0x00000000 sp=" +
                                  sp(run.dispatched_sp) + " ra=0x00000000" + thread_floats;

  // Levels count from the function the dispatch loop entered. Under main the root is level 1, the
  // middle function 2 and the point function 3; when the root is itself the thread entry, it gets
  // outer lines and the other two become levels 0 and 1. Where both traces report the root, the
  // root probe's line comes before the chain's, on entry and on exit. The thread passes zero for
  // a0 and a1, so its dumps read invalid.
  const std::string expected =
      // main, which the dispatch loop entered, calls collision_root through
      // call_root (level 0).
      "[collision-root-enter] vblank=0 native_depth=1 target=" + root + " outer=" + outer +
      called_args + " a0_words=" + object_words() + " a0_ptr70=" + pointer_words() +
      " a1_words=" + other_dump + "\n"
      "[collision-chain-enter] vblank=0 level=1 native_depth=1 target=" + root + " outer=" +
      outer + called_args + " a1_words=" + other_dump + "\n"
      "[collision-chain-enter] vblank=0 level=2 native_depth=2 target=" + mid + " outer=" +
      outer + args_below(record, run.chained_sp - 16, at(sym::root_return), object, other,
                         called_floats) +
      " a1_words=" + other_dump + "\n"
      "[collision-chain-enter] vblank=0 level=3 native_depth=3 target=0x0893084C outer=" +
      outer + args_below(record, run.chained_sp - 32, at(sym::mid_return), object, other,
                         called_floats) +
      " a1_words=" + other_dump + "\n"
      "[collision-point] vblank=0 entity=" + object + " other=" + other + " count=2 col0=" +
      col0 + "\n"
      "[collision-chain-exit] vblank=0 level=3 native_depth=3 target=0x0893084C next=" +
      at(sym::mid_return) + " v0=0x00000002 v1=0x00000000 f0=0 saved_a1=" + other +
      " a1_words=" + other_dump + "\n"
      "[collision-chain-exit] vblank=0 level=2 native_depth=2 target=" + mid + " next=" +
      at(sym::root_return) + " v0=0x0000000C v1=0x00000000 f0=0 saved_a1=" + other +
      " a1_words=" + other_dump + "\n"
      "[collision-root-exit] vblank=0 native_depth=1 target=" + root + " next=" +
      at(sym::call_root_return) + " v0=0x0000000C v1=0x00000007 f0=0 saved_a0=" + object +
      " a0_words=" + object_words() + " a0_ptr70=" + pointer_words() + " saved_a1=" + other +
      " a1_words=" + other_dump + "\n"
      "[collision-chain-exit] vblank=0 level=1 native_depth=1 target=" + root + " next=" +
      at(sym::call_root_return) + " v0=0x0000000C v1=0x00000007 f0=0 saved_a1=" + other +
      " a1_words=" + other_dump + "\n"
      // The root thread: the dispatch loop enters collision_root.
      "[collision-root-outer-enter] vblank=0 uid=" + uid + " pc=" + root + thread_args +
      " a0_words=invalid a0_ptr70=invalid-a0 a1_words=invalid\n"
      "[collision-outer-enter] vblank=0 uid=" + uid + " pc=" + root + thread_args +
      " a1_words=invalid\n"
      "[collision-chain-enter] vblank=0 level=0 native_depth=0 target=" + mid + " outer=" + root +
      args_below(record, run.dispatched_sp - 16, at(sym::root_return), zero, zero,
                 thread_floats) +
      " a1_words=invalid\n"
      "[collision-chain-enter] vblank=0 level=1 native_depth=1 target=0x0893084C outer=" + root +
      args_below(record, run.dispatched_sp - 32, at(sym::mid_return), zero, zero,
                 thread_floats) +
      " a1_words=invalid\n"
      "[collision-point] vblank=0 entity=0x00000000 other=0x00000000 count=2 col0=" + col0 +
      "\n"
      "[collision-chain-exit] vblank=0 level=1 native_depth=1 target=0x0893084C next=" +
      at(sym::mid_return) + " v0=0x00000002 v1=0x00000000 f0=0 saved_a1=0x00000000"
      " a1_words=invalid\n"
      "[collision-chain-exit] vblank=0 level=0 native_depth=0 target=" + mid + " next=" +
      at(sym::root_return) + " v0=0x0000000C v1=0x00000000 f0=0 saved_a1=0x00000000"
      " a1_words=invalid\n"
      "[collision-root-outer-exit] vblank=0 uid=" + uid + " pc=" + root +
      " next=0x00000000 v0=0x0000000C v1=0x00000007 f0=0 a0=0x00000000 a0_words=invalid"
      " a0_ptr70=invalid-a0 a1=0x00000000 a1_words=invalid\n"
      "[collision-outer-exit] vblank=0 uid=" + uid + " pc=" + root +
      " next=0x00000000 v0=0x0000000C v1=0x00000007 f0=0 a1=0x00000000 a1_words=invalid\n"
      // The census thread: its two calls from the table's call site.
      "[physics-vcall] vblank=0 target=" + at(sym::census_leaf) + " outer=" + census +
      " a0=0x00000000 a1=0x00000011 a2=0x00000022 a3=0x00000033 ra=" + site +
      " a0_words=invalid\n"
      "[physics-vcall] vblank=0 target=" + at(sym::census_caller) + " outer=" + census +
      " a0=0x00000001 a1=0x00000011 a2=0x00000022 a3=0x00000033 ra=" + site +
      " a0_words=invalid\n";
  // Compares the whole text, so an extra, missing or reordered line fails as surely as a wrong
  // value.
  EXPECT_EQ(expected, run.log);
  // Shows that the run ended because the threads finished, not for another reason such as the
  // limit given to run().
  EXPECT_EQ("All PSP threads completed", run.stop);
}

}  // namespace

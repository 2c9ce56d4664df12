// What a title file adds to translated code: a hook called at its site once
// per pass, however the site is reached, and a callback-entry unit that
// makes a routine reached only through a pointer runnable.

#include <gtest/gtest.h>

#include <vector>

#include "e2e_callback_entries/program.h"
#include "e2e_callback_entries_bare/program.h"
#include "e2e_hook_sites/program.h"
#include "runtime/error.h"
#include "tests/e2e/guest_run.h"

// The hook of tests/e2e/titles/hook_sites.title: records s1 and t2 as the
// hook sees them.
namespace e2e_hooks {

struct Pass {
  uint32_t s1;
  uint32_t t2;
  bool operator==(const Pass&) const = default;
};
std::vector<Pass> passes;

void record_pass(tervalo::Runtime&, tervalo::AllegrexContext& context) {
  passes.push_back({context.gpr[17], context.gpr[10]});
}

}  // namespace e2e_hooks

namespace {

constexpr uint32_t kSite = 0x08806014;          // hook_sites.S
constexpr uint32_t kRoutine = 0x08806100;       // callback_entries.S
constexpr uint32_t kRoutineReturn = 0x08806118;
constexpr uint32_t kRoutineUnit = 1;            // the page 0x08806000

const e2e::GuestProgram kHookSites{"hook_sites", E2E_GUEST_BUILD_DIR "/hook_sites/hook_sites.prx",
                                   e2e_hook_sites::register_program, e2e_hook_sites::kEntryPoint};

TEST(HookSites, HookRunsOncePerPassBeforeTheSiteInstruction) {
  for (uint32_t count : {1u, 3u, 200u}) {
    SCOPED_TRACE(count);
    e2e_hooks::passes.clear();
    e2e::GuestRun run(kHookSites);
    ASSERT_EQ(e2e::kGuestReturned, run.run(e2e_hook_sites::kEntryPoint, count));
    // Pass k: s1 not yet incremented by the site's instruction, t2 as the
    // instruction before the site left it.
    std::vector<e2e_hooks::Pass> expected;
    for (uint32_t k = 0; k < count; ++k) expected.push_back({k, 2 * (k + 1) + 1});
    EXPECT_EQ(expected, e2e_hooks::passes);
  }
}

TEST(HookSites, EnteringAtTheSiteRunsTheHookOnce) {
  e2e_hooks::passes.clear();
  e2e::GuestRun run(kHookSites);
  EXPECT_TRUE(run.runtime().has_function(kSite));  // the title made it a resume point
  run.cpu().gpr[16] = 6;   // s0: the count to reach
  run.cpu().gpr[17] = 5;   // s1
  run.cpu().gpr[10] = 77;  // t2
  ASSERT_EQ(e2e::kGuestReturned, run.run(kSite));
  EXPECT_EQ(std::vector<e2e_hooks::Pass>({{5, 77}}), e2e_hooks::passes);
  EXPECT_EQ(6u, run.cpu().gpr[2]);
}

struct CallbackProgram {
  const char* name;
  void (*register_program)(tervalo::Runtime&);
  void (*register_callback_entries)(tervalo::Runtime&);
  uint32_t entry_point;
};

const CallbackProgram kWithCallbacks{"listed", e2e_callback_entries::register_program,
                                     e2e_callback_entries::register_callback_entries,
                                     e2e_callback_entries::kEntryPoint};
const CallbackProgram kWithout{"not listed", e2e_callback_entries_bare::register_program,
                               e2e_callback_entries_bare::register_callback_entries,
                               e2e_callback_entries_bare::kEntryPoint};

// A run of callback_entries.S registered as the launcher does it: the
// program, then its callback entries.
struct CallbackRun {
  explicit CallbackRun(const CallbackProgram& program, tervalo::GuestFunction before = nullptr)
      : run({program.name, E2E_GUEST_BUILD_DIR "/callback_entries/callback_entries.prx",
             program.register_program, program.entry_point}) {
    if (before != nullptr) run.runtime().register_function(kRoutine, before, "host_routine");
    program.register_callback_entries(run.runtime());
  }
  std::string name_at(uint32_t address) {
    const tervalo::FunctionEntry* entry = run.runtime().find_function_entry(address);
    return entry == nullptr ? "" : entry->name;
  }
  e2e::GuestRun run;
};

TEST(CallbackEntries, RoutineReachedThroughAPointerRunsOnceListed) {
  struct Case {
    const CallbackProgram* program;
    const char* stop_reason;
    std::vector<uint32_t> out;  // out[0], out[1]
    bool page_overridden;
  };
  const Case cases[] = {
      // The page's unit is entered at an address that is none of its resume points.
      {&kWithout,
       "Unsupported Allegrex instruction 0x00000000 at 0x08806100: invalid internal function entry",
       {0, 0},
       false},
      {&kWithCallbacks, e2e::kGuestReturned, {42, 0x1111}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->name);
    CallbackRun callback(*c.program);
    EXPECT_EQ(c.stop_reason, callback.run.run());
    EXPECT_EQ(c.out, callback.run.words(e2e::kResultBlock, 2));
    EXPECT_EQ(c.page_overridden, callback.run.runtime().unit_overridden[kRoutineUnit]);
    EXPECT_EQ(c.page_overridden, callback.run.runtime().find_unit_entry(0x08806000) == nullptr);
  }
}

// The return address of the routine's call is a resume point of the page's
// unit too (every call's return address is), so it keeps that binding.
TEST(CallbackEntries, BoundOnlyWhereNothingIsRegistered) {
  CallbackRun callback(kWithCallbacks);
  EXPECT_EQ("e2e_callback_routine", callback.name_at(kRoutine));
  EXPECT_EQ("recomp_unit_0001", callback.name_at(kRoutineReturn));
  EXPECT_EQ("", callback.name_at(kRoutine + 4));
}

// The callback unit's entry finds its case from the pc: at the return point
// it finishes the routine (v0 + 1, ra and sp restored, back to ra); at any
// other address it traps.
TEST(CallbackEntries, EntryRunsFromTheResumePointAtThePc) {
  struct Case {
    uint32_t pc;
    const char* stop_reason;  // "" when the routine returns
  };
  const Case cases[] = {
      {kRoutineReturn, ""},
      {kRoutine + 4,
       "Unsupported Allegrex instruction 0x00000000 at 0x08806104: invalid internal function entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.pc));
    CallbackRun callback(kWithCallbacks);
    tervalo::Runtime& runtime = callback.run.runtime();
    tervalo::AllegrexContext& cpu = runtime.cpu();
    cpu.gpr[29] = e2e::kStackTop - 16;
    runtime.memory.write32(e2e::kStackTop - 4, 0x08806024);  // the saved ra
    cpu.gpr[2] = 41;
    cpu.pc = c.pc;
    runtime.find_function(kRoutine)(&runtime, &cpu);
    EXPECT_EQ(c.stop_reason, runtime.stop_reason());
    if (*c.stop_reason != 0) {
      EXPECT_EQ(c.pc, cpu.pc);
      continue;
    }
    EXPECT_EQ(42u, cpu.gpr[2]);
    EXPECT_EQ(0x08806024u, cpu.pc);
    EXPECT_EQ(e2e::kStackTop, cpu.gpr[29]);
  }
}

uint64_t host_routine(tervalo::Runtime*, tervalo::AllegrexContext* context) {
  context->gpr[2] = 7;
  context->pc = context->gpr[31];
  return 0;
}

TEST(CallbackEntries, AnAddressAlreadyRegisteredKeepsItsFunction) {
  CallbackRun callback(kWithCallbacks, host_routine);
  EXPECT_EQ("host_routine", callback.name_at(kRoutine));
  EXPECT_EQ(e2e::kGuestReturned, callback.run.run());
  EXPECT_EQ(7u, callback.run.words(e2e::kResultBlock, 1)[0]);
}

}  // namespace

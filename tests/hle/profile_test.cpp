/*
 * Checks what installing the profile leaves in process-wide state: the scheduler, the clock, the
 * hook slots, the return functions and the HLE handler rows. A test first plants any leftovers
 * that matter, then calls install() and reads the result back through the fixture. Handlers are
 * reached through call_hle with a module and nid, so the table binding is tested along with the
 * handler body. Components are provided before install(), because that is when their lookup and
 * reset functions are used.
 */
#include "hle/profile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hle/handler_table.h"
#include "hle/scheduler.h"
#include "hle/scheduler_clock.h"
#include "tests/hle/kernel_fixture.h"

namespace {

using marl::Component;
using marl::ProfileStep;

class ProfileTest : public hle_test::KernelTest {
 public:
  // Installs the profile; returns what it printed.
  std::string install() {
    // The capture must surround the call: gtest allows one stderr capture at a time, and
    // GetCapturedStderr ends it so that a later install can capture again.
    testing::internal::CaptureStderr();
    marl::install_profile(runtime(), 0x08C40000);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(ProfileTest, StartThreadRunsOnAFreshScheduler) {
  // Leftovers of an earlier run that the installer must not keep.
  add_thread(5, 10, marl::ThreadState::kReady);
  // This gives the old thread a ready-queue entry, without which the empty-queue check below would
  // prove nothing.
  marl::make_thread_ready(5, at(0x100));
  marl::scheduler().async_frames[5].push_back({});
  marl::scheduler_clock().virtual_time_us = 999;
  tervalo::set_current_thread(5, "old");
  // The address lies inside the start thread's stack, 0x09FF0000 to 0x0A000000, so the word shows
  // whether that memory is cleared.
  runtime().memory.write32(0x09FF8000, 0x12345678);

  EXPECT_EQ("[frame-rate] target=30 virtual_display=60 Hz\n", install());

  const marl::SchedulerState& s = state();
  ASSERT_EQ(1u, s.threads.size());
  const marl::GuestThread& start = s.threads.at(0);
  EXPECT_EQ("module_start", start.name);
  EXPECT_EQ(0u, start.entry);
  EXPECT_EQ(32, start.priority);
  EXPECT_EQ(0x10000u, start.stack);
  EXPECT_EQ(0x0A000000u, start.stack_top);
  // The bottom is the top less the size: 0x0A000000 - 0x10000. The initial frame takes the highest
  // 0x100 bytes, which puts it at 0x09FFFF00.
  EXPECT_EQ(0x09FF0000u, start.stack_bottom);
  EXPECT_EQ(0x09FFFF00u, start.initial_frame);
  EXPECT_EQ(marl::ThreadState::kRunning, start.state);
  EXPECT_EQ(0, s.current_uid);
  EXPECT_EQ(1u, s.next_thread_uid);
  // The scheduler's own stack_top has moved down to the bottom of the start thread's stack, so the
  // two do not overlap.
  EXPECT_EQ(0x09FF0000u, s.stack_top);
  EXPECT_TRUE(s.ready_queue.empty());
  EXPECT_TRUE(marl::scheduler().async_frames.empty());
  EXPECT_EQ(0u, marl::scheduler_clock().virtual_time_us);

  EXPECT_EQ(0u, tervalo::current_thread_uid());
  EXPECT_STREQ("module_start", tervalo::current_thread_name());
  EXPECT_EQ(0x09FFFF00u, live().gpr[26]);
  EXPECT_EQ(0x09FFFF00u, live().gpr[tervalo::kSp]);

  const tervalo::GuestMemory& m = runtime().memory;
  EXPECT_EQ(0u, m.read32(0x09FF8000));  // the stack is zeroed
  EXPECT_EQ(0u, m.read32(0x09FFFF00 + 192));
  EXPECT_EQ(0x09FF0000u, m.read32(0x09FFFF00 + 200));
  // Offsets count from the initial frame: 248 and 252 are the last two words below the stack top,
  // at 0x09FFFFF8 and 0x09FFFFFC.
  EXPECT_EQ(0xFFFFFFFFu, m.read32(0x09FFFF00 + 248));
  EXPECT_EQ(0xFFFFFFFFu, m.read32(0x09FFFF00 + 252));
}

TEST_F(ProfileTest, ReturnAddressesAndHooksAreBound) {
  // Set beforehand so that the null check below shows the installer clearing the slot, not merely
  // leaving it unset.
  tervalo::set_pre_dispatch_hook([](tervalo::Runtime&, tervalo::AllegrexContext&, uint32_t,
                                    uint32_t) {});
  install();
  ASSERT_NE(nullptr, runtime().find_function_entry(0));
  EXPECT_EQ("psp_thread_return", runtime().find_function_entry(0)->name);
  EXPECT_EQ(&marl::psp_thread_return, runtime().find_function(0));
  ASSERT_NE(nullptr, runtime().find_function_entry(4));
  EXPECT_EQ("psp_interrupt_return", runtime().find_function_entry(4)->name);
  EXPECT_EQ(&marl::post_hle_hook, tervalo::hook_slots().post_hle);
  EXPECT_EQ(nullptr, tervalo::hook_slots().pre_dispatch);
  EXPECT_EQ(nullptr, tervalo::hook_slots().post_dispatch);
  EXPECT_FALSE(tervalo::hook_slots().force_runtime_calls);
}

TEST_F(ProfileTest, SharedHandlersWriteOnlyV0) {
  install();
  for (const marl::HandlerRow& row : marl::profile_handler_table()) {
    if (row.component != Component::kReturnZero && row.component != Component::kReturnOne) {
      continue;
    }
    SCOPED_TRACE(row.function);
    tervalo::AllegrexContext context;
    // A nonzero pattern in each register makes a stray write of 0 or 1 visible.
    std::memset(context.gpr, 0xA5, sizeof(context.gpr));
    context.pc = 0x08AD2708;
    tervalo::AllegrexContext expected = context;
    expected.gpr[tervalo::kV0] = row.component == Component::kReturnZero ? 0 : 1;
    runtime().call_hle(row.module, row.nid, context);
    // Comparing the whole context, not just v0, also catches a changed pc or any other register.
    EXPECT_EQ(0, std::memcmp(&expected, &context, sizeof(context)));
  }
  EXPECT_FALSE(runtime().stopped());
}

// A component built later is entered once and its rows become registered; its
// reset runs at each step that names it.
std::vector<ProfileStep> g_display_steps;
void display_reset(tervalo::Runtime&, ProfileStep step, uint32_t) {
  g_display_steps.push_back(step);
}
// An empty handler means the function is not implemented; its row stays pending and calling it
// stops the run.
tervalo::HleHandler display_lookup(tervalo::Runtime&, std::string_view function, marl::Variant) {
  if (function != "sceDisplayGetVcount") return {};
  return [](tervalo::Runtime&, tervalo::AllegrexContext& c) { c.gpr[tervalo::kV0] = 60; };
}

TEST_F(ProfileTest, ProvidedComponentRegistersTheRowsItImplements) {
  // The list is a global, since a plain function has no test object to write to, and so it
  // outlives a single run of the test.
  g_display_steps.clear();
  marl::provide_component(Component::kDisplay, {&display_lookup, &display_reset});
  install();
  EXPECT_EQ((std::vector<ProfileStep>{ProfileStep::kLooseWords, ProfileStep::kDisplay}),
            g_display_steps);

  tervalo::AllegrexContext context;
  runtime().call_hle("sceDisplay", 0x9C6EAAD7, context);  // sceDisplayGetVcount
  EXPECT_EQ(60u, context.gpr[tervalo::kV0]);
  runtime().call_hle("sceDisplay", 0x0E20F177, context);  // sceDisplaySetMode: pending
  EXPECT_TRUE(runtime().stop_reason().starts_with("Missing HLE import sceDisplay::"))
      << runtime().stop_reason();
}

}  // namespace

#pragma once

// A runtime with the profile installed, and verbs to call its handlers the
// way an import stub does. There is no guest code: a "thread" is whatever
// context the scheduler put in the live context, and a test calls handlers on
// its behalf. After a call the live context belongs to whichever thread runs
// now; a thread that blocked resumes later at the `ra` it called with.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "hle/callbacks.h"
#include "hle/handler_table.h"
#include "hle/memory_allocation.h"
#include "hle/profile.h"
#include "hle/scheduler.h"
#include "hle/sync_objects.h"
#include "tests/hle/kernel_fixture.h"

namespace hle_test {

class InstalledKernelTest : public KernelTest {
 public:
  static constexpr uint32_t kHeapStart = 0x08C40000;
  static constexpr uint32_t kCallerRa = 0x08804100;  // where a call returns to
  static constexpr uint32_t kEntry = 0x08804800;     // entry of spawned threads
  static constexpr uint32_t kScratch = 0x08900000;   // test data, below the heap
  static constexpr uint32_t kStubBase = 0x08A00000;  // import stubs, 8 bytes each

  InstalledKernelTest() { install(kHeapStart); }

  void install(uint32_t heap_start) {
    testing::internal::CaptureStderr();
    marl::install_profile(runtime(), heap_start);
    testing::internal::GetCapturedStderr();
  }

  // A NUL-terminated copy of `text` in guest memory.
  uint32_t text(std::string_view value) {
    const uint32_t address = scratch(static_cast<uint32_t>(value.size()) + 1);
    for (size_t i = 0; i < value.size(); ++i) {
      runtime().memory.write8(address + static_cast<uint32_t>(i), static_cast<uint8_t>(value[i]));
    }
    runtime().memory.write8(address + static_cast<uint32_t>(value.size()), 0);
    return address;
  }
  // A guest word holding `value`.
  uint32_t word(uint32_t value = 0) {
    const uint32_t address = scratch(4);
    runtime().memory.write32(address, value);
    return address;
  }
  uint32_t read(uint32_t address) { return runtime().memory.read32(address); }

  // Calls the registered handler of a profile row as the current thread: pc
  // at the function's import stub, arguments in a0..a3 then t0..t3, and ra.
  // Returns v0 of the live context afterwards (the caller's result unless the
  // call switched threads).
  uint32_t call(std::string_view function, std::initializer_list<uint32_t> args = {},
                uint32_t ra = kCallerRa) {
    live().pc = stub(function);
    unsigned reg = tervalo::kA0;
    for (uint32_t value : args) {
      live().gpr[reg] = value;
      reg = reg == tervalo::kA3 ? tervalo::kT0 : reg + 1;
    }
    live().gpr[tervalo::kRa] = ra;
    return invoke(function);
  }
  // Calls the handler with the live context as it is (a call made again).
  uint32_t invoke(std::string_view function) {
    const marl::HandlerRow& found = row(function);
    runtime().call_hle(found.module, found.nid, live());
    return live().gpr[tervalo::kV0];
  }
  uint32_t stub(std::string_view function) {
    const auto rows = marl::profile_handler_table();
    return kStubBase + 8 * static_cast<uint32_t>(&row(function) - rows.data());
  }

  uint32_t current() const { return static_cast<uint32_t>(marl::scheduler().state.current_uid); }
  uint32_t v0() { return live().gpr[tervalo::kV0]; }

  // Creates and starts a thread; a more urgent one runs at once.
  uint32_t spawn(const char* name, int32_t priority, uint32_t stack = 0x1000,
                 uint32_t entry = kEntry) {
    const uint32_t uid = call("sceKernelCreateThread", {text(name), entry,
                                                        static_cast<uint32_t>(priority), stack});
    EXPECT_LT(uid, 0x80000000u) << "create " << name;
    EXPECT_EQ(0u, call("sceKernelStartThread", {uid, 0, 0})) << "start " << name;
    return uid;
  }

  // The running callback returns to guest address 4.
  void return_from_callback() { marl::psp_interrupt_return(&runtime(), &live()); }
  size_t frames(uint32_t uid) {
    const auto& all = marl::scheduler().async_frames;
    auto found = all.find(uid);
    return found == all.end() ? 0 : found->second.size();
  }

 private:
  static const marl::HandlerRow& row(std::string_view function) {
    for (const marl::HandlerRow& r : marl::profile_handler_table()) {
      if (r.function == function) return r;
    }
    ADD_FAILURE() << "no row " << function;
    return marl::profile_handler_table().front();
  }
  uint32_t scratch(uint32_t size) {
    const uint32_t address = next_scratch_;
    next_scratch_ += (size + 15) & ~15u;
    return address;
  }
  uint32_t next_scratch_ = kScratch;
};

}  // namespace hle_test

/*
 * Loads a translated guest program into a runtime of its own, runs it and reads its results from
 * guest memory. The constructor puts a host function at address 0 and each run starts with ra = 0,
 * so the guest's last return lands there and stops the run. Dispatches are counted through a
 * process-wide hook, installed only while a run lasts. The chaining helper resets those shared
 * hook slots around each mode, so its body should construct the GuestRun itself.
 */
#include "tests/e2e/guest_run.h"

#include <cstdlib>

#include "runtime/hook_slots.h"
#include "runtime/psp_executable.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

uint64_t guest_returned(tervalo::Runtime* runtime, tervalo::AllegrexContext*) {
  runtime->stop(kGuestReturned);
  return 0;
}

// The hook is a plain function without an object argument, so it finds the current run's counter
// here; null outside a run.
uint64_t* active_counter = nullptr;

void count_dispatch(tervalo::Runtime&, tervalo::AllegrexContext&, uint32_t, uint32_t) {
  if (active_counter != nullptr) ++*active_counter;
}

}  // namespace

GuestRun::GuestRun(const GuestProgram& program, uint32_t ram_size)
    : program_(program), runtime_(std::make_unique<tervalo::Runtime>(ram_size)) {
  tervalo::PspExecutable executable = tervalo::load_psp_executable(program.executable);
  executable.load(*runtime_, program.load_base);
  program.register_program(*runtime_);
  runtime_->register_function(0, guest_returned, "e2e_guest_returned");
}

// Only a0, ra and sp are set, so a second run on the same object sees the memory and other
// registers the first one left.
std::string GuestRun::run(uint32_t start, uint32_t a0, uint64_t limit) {
  tervalo::AllegrexContext& cpu = runtime_->cpu();
  cpu.gpr[tervalo::kA0] = a0;
  cpu.gpr[tervalo::kRa] = 0;
  cpu.gpr[tervalo::kSp] = kStackTop;
  dispatches_ = 0;
  active_counter = &dispatches_;
  tervalo::set_pre_dispatch_hook(count_dispatch);
  runtime_->run(start, limit);
  tervalo::set_pre_dispatch_hook(nullptr);
  active_counter = nullptr;
  return runtime_->stop_reason();
}

std::vector<uint32_t> GuestRun::words(uint32_t address, size_t count) const {
  std::vector<uint32_t> result;
  for (size_t k = 0; k < count; ++k) {
    result.push_back(runtime_->memory.read32(address + static_cast<uint32_t>(4 * k)));
  }
  return result;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, which may invalidate getenv's pointer. The flag tells
  // an unset variable from one set to an empty string.
  if (const char* old = std::getenv(name)) {
    had_value_ = true;
    old_value_ = old;
  }
  setenv(name, value, 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {

uint64_t chaining_ticks = 0;
int count_chaining_tick(tervalo::Runtime&, tervalo::AllegrexContext&) {
  ++chaining_ticks;
  return 0;
}

}  // namespace

void for_each_chaining_mode(const std::function<void()>& body, bool with_chained) {
  struct Mode {
    const char* name;
    const char* variable;  // or null
    const char* value;
    bool force_runtime_calls;
    uint64_t tick_interval;
  };
  const Mode modes[] = {
      {"chained", nullptr, nullptr, false, 0},
      {"TERVALO_NO_CHAIN", "TERVALO_NO_CHAIN", "", false, 0},
      {"TERVALO_CHAIN_DEPTH=1", "TERVALO_CHAIN_DEPTH", "1", false, 0},
      {"runtime calls forced", nullptr, nullptr, true, 0},
      {"tick every 7 events", nullptr, nullptr, false, 7},
  };
  for (const Mode& mode : modes) {
    // Only the plain chained row has no variable, no forcing and no tick, so it alone is skipped.
    if (!with_chained && mode.variable == nullptr && !mode.force_runtime_calls &&
        mode.tick_interval == 0) {
      continue;
    }
    SCOPED_TRACE(mode.name);
    std::unique_ptr<ScopedEnvironment> environment;
    if (mode.variable != nullptr) environment = std::make_unique<ScopedEnvironment>(mode.variable, mode.value);
    // Clearing comes first, as it would wipe the flag and tick hook set next.
    tervalo::hook_slots() = {};
    tervalo::hook_slots().force_runtime_calls = mode.force_runtime_calls;
    chaining_ticks = 0;
    if (mode.tick_interval != 0) tervalo::set_tick_hook(count_chaining_tick, mode.tick_interval);
    body();
    if (mode.tick_interval != 0) {
      EXPECT_GT(chaining_ticks, 0u);
    }
    tervalo::hook_slots() = {};
  }
}

}  // namespace e2e

#pragma once

// Fixture verbs for running a translated guest program end to end: load the
// executable the units were generated from, register the units and thunks,
// run from an entry with a0 pointing at a result block, read guest memory.
//
// The guest returns to address 0, where a host function stops the run with
// kGuestReturned. Each GuestRun owns its runtime; construct it after setting
// the environment a test wants the runtime to read (TERVALO_NO_CHAIN, ...).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace e2e {

inline constexpr uint32_t kResultBlock = 0x09000000;
inline constexpr uint32_t kStackTop = 0x09F00000;
inline constexpr char kGuestReturned[] = "Guest returned";

struct GuestProgram {
  const char* name;
  const char* executable;  // path of the module the units came from
  void (*register_program)(tervalo::Runtime&);
  uint32_t entry_point;
  uint32_t load_base = 0x08804000;  // the generated program's kLoadBase
};

class GuestRun {
 public:
  // Loads the executable at the program's load base into a runtime with
  // `ram_size` bytes of RAM and registers the program. Throws what the
  // loader throws.
  explicit GuestRun(const GuestProgram& program, uint32_t ram_size = 0x2000000);
  GuestRun(const GuestRun&) = delete;
  GuestRun& operator=(const GuestRun&) = delete;

  // Runs from `start` (default: the entry point) with a0 = `a0`, ra = 0 and
  // a fresh stack; returns the stop reason.
  std::string run(uint32_t start, uint32_t a0 = kResultBlock, uint64_t limit = 10'000'000);
  std::string run() { return run(program_.entry_point); }

  std::vector<uint32_t> words(uint32_t address, size_t count) const;
  tervalo::Runtime& runtime() { return *runtime_; }
  tervalo::AllegrexContext& cpu() { return runtime_->cpu(); }
  uint64_t dispatches() const { return dispatches_; }

 private:
  GuestProgram program_;
  std::unique_ptr<tervalo::Runtime> runtime_;
  uint64_t dispatches_ = 0;
};

// Sets an environment variable for the life of the object, restoring the
// previous state afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// Runs `body` once under each way translated code may chain its calls:
// chained, TERVALO_NO_CHAIN, TERVALO_CHAIN_DEPTH=1, every call forced through
// the runtime, and the scheduler tick every 7 events (which must fire at
// least once). `with_chained` false leaves the first out. Each run starts
// and ends with fresh hook slots; failures are traced with the mode's name.
void for_each_chaining_mode(const std::function<void()>& body, bool with_chained = true);

}  // namespace e2e

#pragma once

// Records and probes of the diagnostic dispatch mode (Runtime::run selects it
// from the environment; see dispatch_loop.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tervalo {

class Runtime;

// One record of the ring of recent dispatches: the registers at the moment of
// the dispatch, before the call, and the current guest thread.
struct RecentDispatch {
  uint32_t pc = 0;
  uint32_t a0 = 0;
  uint32_t a1 = 0;
  uint32_t a2 = 0;
  uint32_t a3 = 0;
  uint32_t sp = 0;
  uint32_t ra = 0;
  int32_t uid = -1;  // -1 in an empty record
  char name[64] = {};
};

inline constexpr size_t kRecentDispatchCapacity = 64;
inline constexpr size_t recent_dispatch_capacity() { return kRecentDispatchCapacity; }
// Clears `count` records (uid -1).
void init_recent_dispatches(RecentDispatch* records, size_t count);
const RecentDispatch& recent_dispatch_at(const RecentDispatch* records, size_t index);

// The probes watch addresses of the supported game's executable; the program
// entry turns them off for any other executable (the bundled demo), whatever
// the environment asks. On from process start.
void set_title_probes_enabled(bool enabled);

// The probes of the diagnostic loop: they print the state of particular guest
// data structures of the supported executable when its code reaches
// particular addresses, each switched on by its own variable. Local to one
// run, except the file-object probe's last values, which are process-wide.
class DiagnosticProbes {
 public:
  explicit DiagnosticProbes(Runtime& runtime);
  // Before the call of the function at pc; true when a probe stopped the run.
  bool before_call(uint32_t pc);
  // After the call returned (the world-stream checks).
  void after_call(uint32_t pc, uint32_t uid_before);

 private:
  Runtime& runtime_;
  bool heap_ = false;
  bool request_alloc_ = false;
  bool world_stream_ = false;
  bool world_stream_stop_ = false;
  bool file_object_ = false;
  bool file_object_stop_ = false;
  uint32_t world_stream_manager_ = 0;
  std::optional<uint32_t> observed_active_;

  void heap_probe();
  void request_alloc_probe(uint32_t pc);
  bool world_stream_probe(uint32_t pc);
  bool file_object_probe(uint32_t pc);
};

}  // namespace tervalo

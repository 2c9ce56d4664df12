#pragma once

// The guest runtime core: the one runtime object and everything translated
// code and the HLE layer stand on.
//   guest_memory.h     guest address space, RAM view for units, write watch
//   allegrex_context.h the guest register file
//   runtime.h          this object: registry, unit tables, chained calls,
//                      dispatch loop, HLE registry and call path
//   thread_identity.h  which guest thread is current
//   hook_slots.h       process-wide hooks of the dispatch machinery
//   nid_name_table.h   PSP function names for messages
//   environment.h      how environment variables are read
//   psp_executable.h   executable loader and relocation
//   host_case.h        host paths spelled as on disk (any thread)
//   sha256.h, guest_strings.h, timestamped_log.h   small services
// Depends on nothing but the standard library. Main thread only unless a
// declaration says otherwise.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/allegrex_context.h"
#include "runtime/error.h"
#include "runtime/guest_memory.h"
#include "runtime/hook_slots.h"
#include "runtime/nid_name_table.h"
#include "runtime/thread_identity.h"

namespace tervalo {

class Runtime;

// Unit entries, resume points, import thunks, callback units and host
// functions registered at guest addresses. The result is ignored by the
// runtime; every exit leaves the continuation in the context's pc.
using GuestFunction = uint64_t (*)(Runtime*, AllegrexContext*);
// A unit body, entered at one of its case numbers under a RAM view.
using UnitBody = uint64_t (*)(Runtime*, AllegrexContext*, uint16_t entry_case,
                              MemoryContext* view);
// An implementation of a PSP function: reads its arguments from the context
// and writes its results there.
using HleHandler = std::function<void(Runtime&, AllegrexContext&)>;

struct FunctionEntry {
  GuestFunction fn = nullptr;
  std::string name;
};

struct HleHistogramRow {
  std::string key;
  uint64_t count = 0;
};

// The histogram key: module, ":", NID as 0x and eight upper-case digits.
std::string hle_histogram_key(std::string_view module, uint32_t nid);

// The block appended to decorated errors: the 32 general registers by name.
void write_register_dump(std::ostream& out, const AllegrexContext& context);

// The HLE call in progress: the pc and ra the handler was entered with and
// the guest thread it ran on. A GE callback started by the post-HLE hook
// returns through it to where the import thunk would have gone.
struct HleCallSite {
  bool active = false;
  uint32_t pc = 0;
  uint32_t ra = 0;
  ThreadSnapshot thread;

  // Where the caller goes on after the handler left `live`: the return
  // address when the handler kept the call's pc on the same thread, else the
  // pc the handler set.
  uint32_t resume_pc(const AllegrexContext& live) const {
    return active && thread.unchanged() && live.pc == pc ? ra : live.pc;
  }
};

// The one runtime object of the process. Translated code reads and writes
// several members directly, so they are plain public data in a fixed order.
// Neither copied nor moved. Main thread only.
class Runtime {
 public:
  static constexpr size_t kUnitSlots = 512;
  static constexpr size_t kFlatChunk = 0x40000;  // entries per MiB of guest space

  // Throws what GuestMemory throws for a bad size.
  explicit Runtime(uint32_t ram_size);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  AllegrexContext& cpu() { return main_cpu; }
  NidNameTable& nid_names() { return nid_name_table; }
  const std::filesystem::path& host_root() const { return host_root_path; }
  // Stores the weakly canonical form; throws std::filesystem::filesystem_error
  // ("weakly_canonical") and keeps the old value when that fails.
  void set_host_root(const std::filesystem::path& path);

  // ---- registry ----
  // Throws "Attempted to register a null recompiled function" for null.
  void register_function(uint32_t address, GuestFunction fn, std::string name);
  // Enters one translated unit; invalid calls are ignored, and two ranges that
  // disagree turn unit dispatch off for good.
  void register_unit_range(uint32_t unit, uint32_t start, uint32_t size,
                           GuestFunction entry, UnitBody body);
  GuestFunction find_function(uint32_t address) const;
  const FunctionEntry* find_function_entry(uint32_t address) const;
  bool has_function(uint32_t address) const { return find_function(address) != nullptr; }
  GuestFunction find_unit_entry(uint32_t address) const;
  // Recomputes unit_direct from unit_dispatch_enabled, unit_overridden and
  // force_runtime_calls. Registration and the setters of
  // force_runtime_calls call it; code that changes those fields by hand
  // must call it too.
  void refresh_unit_direct();

  // ---- dispatch loop ----
  // Runs from `start` until a stop or `limit` dispatches; the reason is left
  // in stop_reason(). Throws a decorated tervalo::Error when one escapes a
  // dispatched function.
  void run(uint32_t start, uint64_t limit);
  void stop(std::string reason);
  bool stopped() const { return stop_flag; }
  const std::string& stop_reason() const { return stop_text; }
  // "Allegrex arithmetic overflow for <word> at <pc>"; returns normally.
  void trap_arithmetic_overflow(uint32_t pc, uint32_t word);
  // "Unsupported Allegrex instruction <word> at <pc>: <reason>".
  void trap_unsupported_instruction(uint32_t pc, uint32_t word, const std::string& reason);

  // ---- chained calls (true: go on in the caller; false: unwind) ----
  bool call_by_pc(AllegrexContext& context, MemoryContext* view);
  bool call_unit(AllegrexContext& context, uint32_t unit, MemoryContext* view);
  bool poll_tick(AllegrexContext& context);
  bool after_dispatch(AllegrexContext& context);
  // Runs the function registered at pc (setting the context's pc) and returns
  // true, or returns false untouched when nothing is registered.
  bool call_if_registered(uint32_t pc, AllegrexContext& context);

  // ---- HLE registry and call path ----
  void register_hle(std::string module, uint32_t nid, HleHandler handler);
  void call_hle(std::string_view module, uint32_t nid, AllegrexContext& context);
  void call_import(uint32_t slot, std::string_view module, uint32_t nid,
                   AllegrexContext& context);
  // Sorted by count descending, then key ascending.
  std::vector<HleHistogramRow> hle_histogram_rows() const;
  void print_hle_histogram(uint64_t maximum_rows) const;

  // A RAM view of this runtime's guest memory.
  MemoryContext memory_view() {
    return MemoryContext(this, memory.ram_base, memory.limit8, memory.limit16,
                         memory.limit32, memory.write_slow);
  }

  // ---- members, in this order ----
  GuestMemory memory;
  NidNameTable nid_name_table;
  AllegrexContext main_cpu;
  std::unordered_map<uint32_t, FunctionEntry> functions;
  std::vector<GuestFunction> flat_functions;
  std::vector<GuestFunction> flat_generated;
  std::array<GuestFunction, kUnitSlots> unit_entries{};
  std::array<UnitBody, kUnitSlots> unit_bodies{};
  std::array<bool, kUnitSlots> unit_overridden{};
  // Per unit: true while translated code may call the unit's body directly
  // (unit dispatch on, the unit not overridden, force_runtime_calls off), so
  // that a transfer into it tests one flag. False sends the transfer through
  // the full checks, which decide from the fields themselves: a flag left
  // false only costs time. Kept current by refresh_unit_direct().
  std::array<bool, kUnitSlots> unit_direct{};
  uint32_t unit_base = 0;
  uint32_t unit_size = 0;
  bool unit_dispatch_enabled = true;
  uint32_t flat_base = 0;
  uint32_t chain_depth = 0;
  uint32_t chain_limit = 0;
  // The three flags that send a chained call's accounting off its common
  // path, side by side so that translated code tests them with one load of
  // call_exit_flags (non-zero when any is set). Written as plain bools;
  // call_exit_flags itself is only read.
  union {
    struct {
      bool unwind_requested;
      bool stop_flag;
      bool counting_enabled;
    };
    uint32_t call_exit_flags = 0;
  };
  uint64_t calls_since_tick = 0;
  uint64_t chained_calls = 0;
  uint64_t work = 0;
  std::unordered_map<std::string, std::unordered_map<uint32_t, HleHandler>> hle_handlers;
  std::vector<HleHandler*> import_slot_cache;
  std::filesystem::path host_root_path;
  std::string stop_text;
  bool hle_histogram_enabled = false;
  std::unordered_map<std::string, uint64_t> hle_histogram;
  HleCallSite hle_call_site;

 private:
  void run_plain(uint64_t limit, bool strict_progress);
  void run_profile_window(uint64_t limit, uint64_t start, uint64_t count,
                          bool strict_progress);
  void run_diagnostic(uint64_t limit, bool strict_progress);
  void dispatch_once(bool strict_progress);
  bool chain_into(AllegrexContext& context, uint32_t pc, GuestFunction callee,
                  UnitBody body, MemoryContext* view);
  void stop_missing_import(std::string_view module, uint32_t nid);
  void count_hle_call(std::string_view module, uint32_t nid);
  [[noreturn]] void throw_decorated(const Error& error, uint32_t pc);
  void stop_unchanged_pc(uint32_t pc);
};

// Calls refresh_unit_direct() on every runtime alive (the setters of the
// process-wide force_runtime_calls use it).
void refresh_unit_direct_everywhere();

// Adds 1 to chain_depth for the length of one chained call and takes it off
// on every way out, exceptions included.
class CallDepthGuard {
 public:
  explicit CallDepthGuard(Runtime& runtime) : runtime_(runtime) { ++runtime_.chain_depth; }
  ~CallDepthGuard() { --runtime_.chain_depth; }
  CallDepthGuard(const CallDepthGuard&) = delete;
  CallDepthGuard& operator=(const CallDepthGuard&) = delete;

 private:
  Runtime& runtime_;
};

}  // namespace tervalo

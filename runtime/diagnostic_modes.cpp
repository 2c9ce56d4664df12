// The two dispatch modes besides the plain loop: the profile window (run N
// dispatches unobserved, then sample the dispatched pcs) and the diagnostic
// loop (a ring of recent dispatches, dispatch and pc traces). Neither runs in
// a normal run; both look functions up in the registry only.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "runtime/diagnostic_modes.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

using Histogram = std::unordered_map<uint32_t, uint64_t>;

// Unordered_map iteration has no fixed order, so ties on count are broken by the lower pc to give
// equal runs equal reports. Counts {0x10: 2, 0x20: 5, 0x08: 2} come out as 0x20, 0x08, 0x10.
std::vector<std::pair<uint32_t, uint64_t>> sorted_histogram(const Histogram& histogram) {
  std::vector<std::pair<uint32_t, uint64_t>> rows(histogram.begin(), histogram.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return rows;
}

std::string name_of(const Runtime& runtime, uint32_t pc) {
  const FunctionEntry* entry = runtime.find_function_entry(pc);
  return entry ? entry->name : "unknown";
}

void field(std::ostream& out, const char* key, uint32_t value) {
  out << ' ' << key << '=' << format_hex32(value);
}

// Fixed-size history of dispatches. `next` is the slot written next and `filled` stops growing at
// the capacity of 64, so the oldest record lies `filled` slots behind `next`, modulo the capacity.
struct RecentRing {
  RecentDispatch records[kRecentDispatchCapacity];
  uint32_t next = 0;
  uint32_t filled = 0;

  RecentRing() { init_recent_dispatches(records, kRecentDispatchCapacity); }

  void push(const AllegrexContext& c, uint32_t pc) {
    RecentDispatch& r = records[next];
    r.pc = pc;
    r.a0 = c.gpr[kA0];
    r.a1 = c.gpr[kA1];
    r.a2 = c.gpr[kA2];
    r.a3 = c.gpr[kA3];
    r.sp = c.gpr[kSp];
    r.ra = c.gpr[kRa];
    r.uid = static_cast<int32_t>(current_thread_uid());
    // Copies the full 64 bytes whatever the length of the name, so the source must be a readable
    // buffer of at least that size. print() streams the copy as a C string and relies on a
    // terminator inside it.
    std::memcpy(r.name, current_thread_name(), sizeof(r.name));
    next = (next + 1) % kRecentDispatchCapacity;
    filled = std::min<uint32_t>(filled + 1, kRecentDispatchCapacity);
  }

  void print(const char* header) const {
    std::fprintf(stderr, "%s count=%u\n", header, filled);
    for (uint32_t i = 0; i < filled; ++i) {
      // Adding the capacity before subtracting keeps the unsigned index from going below zero.
      // With next=3 and filled=3 the first slot is (3+64-3)%64 = 0; with next=5 and a full ring it
      // is 5, the slot due to be overwritten.
      const RecentDispatch& r =
          records[(next + kRecentDispatchCapacity - filled + i) % kRecentDispatchCapacity];
      std::ostringstream out;
      out << "[recent] uid=" << r.uid << " name=" << r.name;
      field(out, "pc", r.pc);
      field(out, "a0", r.a0);
      field(out, "a1", r.a1);
      field(out, "a2", r.a2);
      field(out, "a3", r.a3);
      field(out, "sp", r.sp);
      field(out, "ra", r.ra);
      std::fprintf(stderr, "%s\n", out.str().c_str());
    }
  }
};

// Called before the function runs, so the registers show its state at entry and v0 is what earlier
// code left there.
void write_trace_pc_line(const Runtime& runtime, const AllegrexContext& c, uint32_t pc) {
  std::ostringstream out;
  out << "[trace-pc] " << format_hex32(pc) << ' ' << name_of(runtime, pc);
  static constexpr std::pair<const char*, int> kRegs[] = {
      {"v0", kV0}, {"a0", kA0}, {"a1", kA1}, {"a2", kA2}, {"a3", kA3}, {"s0", kS0},
      {"s1", kS1}, {"s2", kS2}, {"s3", kS3}, {"sp", kSp}, {"ra", kRa}};
  for (const auto& [key, reg] : kRegs) field(out, key, c.gpr[reg]);
  const GuestMemory& memory = runtime.memory;
  for (const auto& [key, reg] : {std::pair{"a0str", kA0}, std::pair{"a1str", kA1}}) {
    // Only the first byte is checked here, while the read may go on for up to 256. The catch below
    // keeps a failed read from ending the run.
    if (!memory.is_mapped(c.gpr[reg], 1)) continue;
    out << ' ' << key << "=\"";
    try {
      out << memory.read_c_string(c.gpr[reg], 256) << '"';
    } catch (const Error&) {
      // An unterminated string: the line goes on with what was written.
    }
  }
  if (env_exists("TERVALO_TRACE_MEM")) {
    for (const auto& [key, reg] : {std::pair{"a0mem", kA0}, std::pair{"a1mem", kA1}}) {
      // The 32 bytes checked are exactly the eight words read below, the last at offset 28.
      if (!memory.is_mapped(c.gpr[reg], 32)) continue;
      out << ' ' << key << '=';
      for (uint32_t i = 0; i < 8; ++i) {
        if (i != 0) out << ',';
        out << format_hex32(memory.read32_bytewise(c.gpr[reg] + 4 * i));
      }
    }
  }
  std::fprintf(stderr, "%s\n", out.str().c_str());
}

}  // namespace

void init_recent_dispatches(RecentDispatch* records, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    records[i] = RecentDispatch{};
  }
}

// The index is a storage slot, not an age, and is not checked; it must be below the number of
// records.
const RecentDispatch& recent_dispatch_at(const RecentDispatch* records, size_t index) {
  return records[index];
}

// One step of the profile window: look up main_cpu.pc, call the function between the hooks, then
// do the counting and the progress check. A missing function ends the run with a stop, not an
// exception.
void Runtime::dispatch_once(bool strict_progress) {
  AllegrexContext& context = main_cpu;
  // Kept in a local because the guest function changes context.pc, while the hooks, the error text
  // and the progress check need the address that was dispatched.
  const uint32_t pc = context.pc;
  unwind_requested = false;
  // Read before the call, so post_dispatch gets the thread that entered the function even if the
  // call switched threads.
  const uint32_t uid = current_thread_uid();
  GuestFunction fn = find_function(pc);
  if (fn == nullptr) {
    stop("No recompiled function registered at " + format_hex32(pc));
    return;
  }
  set_last_dispatch_pc(pc);
  const HookSlots& hooks = hook_slots();
  if (hooks.pre_dispatch != nullptr) hooks.pre_dispatch(*this, context, pc, uid);
  try {
    fn(this, &context);
  } catch (const Error& error) {
    // Does not return: it throws a new Error, so the steps below run only after a normal return.
    throw_decorated(error, pc);
  }
  if (!stop_flag && hooks.post_dispatch != nullptr) hooks.post_dispatch(*this, context, pc, uid);
  // A stop raised during the call skips the counters, the tick and the progress check. With
  // tick_interval 3 and a counter starting at 0, the third completed dispatch is the first to
  // poll.
  if (!stop_flag) {
    if (counting_enabled) ++work;
    if (hooks.tick_interval != 0) {
      ++calls_since_tick;
      if (calls_since_tick >= hooks.tick_interval && hooks.tick != nullptr) poll_tick(context);
    }
  }
  // An unchanged pc would make the loop dispatch the same function again. The stop_flag test keeps
  // an earlier stop reason from being replaced.
  if (!stop_flag && strict_progress && context.pc == pc) stop_unchanged_pc(pc);
}

void Runtime::run_profile_window(uint64_t limit, uint64_t start, uint64_t count,
                                 bool strict_progress) {
  // A count of 0 samples up to the limit, and `start + count >= start` rejects a sum that wrapped.
  // With limit 1000 and start 100, a count of 50 gives end 150 and a count of 5000 gives end 1000.
  const uint64_t end = (count != 0 && start + count >= start && start + count < limit)
                           ? start + count
                           : limit;
  Histogram histogram;
  uint64_t i = 0;
  // The smaller of start and limit bounds the warm-up: with limit 100 and start 500 it runs 100
  // dispatches and the sampling loop runs none.
  for (; i < std::min(start, limit) && !stop_flag; ++i) dispatch_once(strict_progress);
  for (; i < end && !stop_flag; ++i) {
    // Counted before the dispatch, which moves main_cpu.pc on. A pc that turns out to have no
    // function is counted too.
    ++histogram[main_cpu.pc];
    dispatch_once(strict_progress);
  }
  // Printed after an early stop as well. If the run ended inside the warm-up, i is below start,
  // and the test yields 0 sampled instead of a wrapped difference.
  std::fprintf(stderr, "[profile-window] start=%llu executed=%llu sampled=%llu pc=%s unique=%zu\n",
               static_cast<unsigned long long>(start), static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(i >= start ? i - start : 0),
               format_hex32(main_cpu.pc).c_str(), histogram.size());
  const auto rows = sorted_histogram(histogram);
  for (size_t r = 0; r < std::min<size_t>(rows.size(), 30); ++r) {
    std::fprintf(stderr, "[profile-window] %s count=%llu name=%s\n",
                 format_hex32(rows[r].first).c_str(), static_cast<unsigned long long>(rows[r].second),
                 name_of(*this, rows[r].first).c_str());
  }
  if (!stop_flag) stop("Dispatch profile window complete at " + format_hex32(main_cpu.pc));
}

void Runtime::run_diagnostic(uint64_t limit, bool strict_progress) {
  AllegrexContext& context = main_cpu;
  const bool profile = env_exists("TERVALO_PROFILE_DISPATCH");
  const bool trace_on_error = env_exists("TERVALO_TRACE_ON_ERROR");
  const std::optional<uint32_t> trace_pc = env_u32("TERVALO_TRACE_PC");
  const HookSlots& hooks = hook_slots();
  Histogram histogram;
  RecentRing ring;
  // Built once per run, so the probe switches are read once and the observed active value starts
  // empty.
  DiagnosticProbes probes(*this);

  uint64_t i = 0;
  for (; i < limit; ++i) {
    if (stop_flag) return;
    if (profile) ++histogram[context.pc];
    const uint32_t pc = context.pc;
    unwind_requested = false;
    GuestFunction fn = find_function(pc);
    const std::string name = name_of(*this, pc);
    if (fn == nullptr) {
      stop("No recompiled function registered at " + format_hex32(pc));
      return;
    }
    set_last_dispatch_pc(pc);
    // Pushed before the call, so a dispatch that throws is the newest record when the ring is
    // printed.
    ring.push(context, pc);
    const uint32_t uid_before = current_thread_uid();
    // The function at pc has not run yet, so the registers are still those at its entry.
    if (probes.before_call(pc)) return;  // a probe stopped the run
    if (trace_pc && pc == *trace_pc) write_trace_pc_line(*this, context, pc);
    if (env_exists("TERVALO_TRACE")) {
      std::ostringstream out;
      out << "[dispatch] " << format_hex32(pc) << ' ' << name;
      field(out, "a0", context.gpr[kA0]);
      field(out, "a1", context.gpr[kA1]);
      field(out, "a2", context.gpr[kA2]);
      field(out, "a3", context.gpr[kA3]);
      field(out, "sp", context.gpr[kSp]);
      field(out, "ra", context.gpr[kRa]);
      std::fprintf(stderr, "%s\n", out.str().c_str());
    }
    try {
      fn(this, &context);
    } catch (const Error& error) {
      // Must come before throw_decorated, which leaves this method by exception.
      if (trace_on_error) ring.print("[recent-dispatches] oldest-to-newest");
      throw_decorated(error, pc);
    }
    probes.after_call(pc, uid_before);
    if (!stop_flag && hooks.post_dispatch != nullptr) hooks.post_dispatch(*this, context, pc, uid_before);
    if (hooks.tick != nullptr) after_dispatch(context);
    if (!stop_flag && strict_progress && context.pc == pc) {
      if (trace_on_error) {
        std::ostringstream out;
        out << "[unchanged-pc] pc=" << format_hex32(pc) << " function=" << name;
        static constexpr std::pair<const char*, int> kRegs[] = {
            {"v0", kV0}, {"a0", kA0}, {"a1", kA1}, {"a2", kA2}, {"a3", kA3}, {"t0", kT0},
            {"t1", kT1}, {"t2", kT2}, {"t3", kT3}, {"sp", kSp}, {"ra", kRa}};
        for (const auto& [key, reg] : kRegs) field(out, key, context.gpr[reg]);
        std::fprintf(stderr, "%s\n", out.str().c_str());
      }
      // Only sets the stop; the loop leaves at the check on top of the next pass, or at the check
      // after the loop when this was the last one.
      stop_unchanged_pc(pc);
    }
  }
  // A stop in the last permitted dispatch arrives here, and its reason must not be replaced by the
  // limit text below. A limit of 0 returns without any stop.
  if (stop_flag || limit == 0) return;
  if (trace_on_error) ring.print("[recent-dispatches] dispatch-limit oldest-to-newest");
  if (profile) {
    std::fprintf(stderr, "[profile] dispatch limit pc=%s unique=%zu\n", format_hex32(context.pc).c_str(),
                 histogram.size());
    const auto rows = sorted_histogram(histogram);
    for (size_t r = 0; r < std::min<size_t>(rows.size(), 20); ++r) {
      std::fprintf(stderr, "[profile] %s count=%llu name=%s\n", format_hex32(rows[r].first).c_str(),
                   static_cast<unsigned long long>(rows[r].second), name_of(*this, rows[r].first).c_str());
    }
  }
  stop("Dispatch limit reached at " + format_hex32(context.pc));
}

}  // namespace tervalo

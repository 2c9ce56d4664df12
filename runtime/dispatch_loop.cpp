// Runtime::run: the start of a run, the choice of its mode, the plain loop,
// stops, traps and the decoration of errors that escape a dispatched function.

#include <cstdio>
#include <sstream>

#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Indexed by register number, so the order must match context.gpr: a0 is entry 4, sp 29 and ra 31.
constexpr const char* kRegisterNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The switches that select the diagnostic mode by their mere presence.
constexpr const char* kDiagnosticSwitches[] = {
    "TERVALO_TRACE_ON_ERROR", "TERVALO_WORLD_STREAM_DIAG", "TERVALO_REQUEST_ALLOC_DIAG",
    "TERVALO_WORLD_STREAM_STOP_AT_CALLBACK", "TERVALO_HEAP_DIAG", "TERVALO_FILE_OBJECT_DIAG",
    "TERVALO_FILE_OBJECT_STOP_ON_NULL", "TERVALO_TRACE"};

}  // namespace

void write_register_dump(std::ostream& out, const AllegrexContext& context) {
  out << "\n  gpr:";
  for (int i = 0; i < 32; ++i) {
    // Starts a new row at registers 0, 8, 16 and 24.
    if (i % 8 == 0) out << "\n   ";
    out << ' ' << kRegisterNames[i] << '=' << format_hex32(context.gpr[i]);
  }
  // The same caution covers a0 to a3, sp and ra in the first line of throw_decorated's message,
  // which come from the same context.
  out << "\n  (r2/r4-r7/r29/r31 may be stale: hot-register cache not flushed on unwind)";
}

// Only records the request; it neither throws nor unwinds, and the loops act on the flag once
// control returns to them. A second call replaces the first reason, which is why callers test
// stop_flag before stopping again.
void Runtime::stop(std::string reason) {
  stop_flag = true;
  stop_text = std::move(reason);
}

// Like the other trap, this stops instead of throwing, so the run ends once the calling function
// has returned to the dispatch loop.
void Runtime::trap_arithmetic_overflow(uint32_t pc, uint32_t word) {
  stop("Allegrex arithmetic overflow for " + format_hex32(word) + " at " + format_hex32(pc));
}

void Runtime::trap_unsupported_instruction(uint32_t pc, uint32_t word, const std::string& reason) {
  stop("Unsupported Allegrex instruction " + format_hex32(word) + " at " + format_hex32(pc) + ": " +
       reason);
}

// Throws a new Error with the original message and cause plus the guest state. `dispatch` is the
// address the loop called, while `guest_pc` is the context's pc at the time of the error.
void Runtime::throw_decorated(const Error& error, uint32_t pc) {
  const AllegrexContext& c = main_cpu;
  const FunctionEntry* entry = find_function_entry(pc);
  std::ostringstream out;
  out << error.what() << " while executing " << (entry ? entry->name : "unknown")
      << " dispatch=" << format_hex32(pc) << " guest_pc=" << format_hex32(c.pc)
      << " (a0=" << format_hex32(c.gpr[kA0]) << ", a1=" << format_hex32(c.gpr[kA1])
      << ", a2=" << format_hex32(c.gpr[kA2]) << ", a3=" << format_hex32(c.gpr[kA3])
      << ", sp=" << format_hex32(c.gpr[kSp]) << ", ra=" << format_hex32(c.gpr[kRa]) << ")";
  write_register_dump(out, c);
  throw Error(out.str(), error.cause());
}

void Runtime::stop_unchanged_pc(uint32_t pc) {
  const FunctionEntry* entry = find_function_entry(pc);
  stop("Recompiled function returned without changing PC: " +
       (entry ? entry->name : std::string("unknown")) + " at " + format_hex32(pc));
}

void Runtime::run(uint32_t start, uint64_t limit) {
  // Clears the result of an earlier run; a flag left set would make the loops end before their
  // first dispatch.
  stop_flag = false;
  stop_text.clear();
  main_cpu.pc = start;
  parse_count_pc();

  const bool profile = env_exists("TERVALO_PROFILE_DISPATCH");
  const uint64_t profile_start = env_u64("TERVALO_PROFILE_DISPATCH_START", 0);
  const uint64_t profile_count = env_u64("TERVALO_PROFILE_DISPATCH_COUNT", 0);
  bool diagnostic_switch = env_u32("TERVALO_TRACE_PC").has_value();
  for (const char* name : kDiagnosticSwitches) diagnostic_switch = diagnostic_switch || env_exists(name);
  const bool strict_progress = env_exists("TERVALO_STRICT_PC_PROGRESS");

  if (!profile && !diagnostic_switch) {
    run_plain(limit, strict_progress);
  } else if (profile && profile_start > 0 && !diagnostic_switch) {
    // The window needs a start above 0 and no diagnostic switch. Profiling with start 1000 runs
    // the window; with start 0, or with TERVALO_TRACE set too, run_diagnostic builds its histogram
    // over the whole run.
    run_profile_window(limit, profile_start, profile_count, strict_progress);
  } else {
    run_diagnostic(limit, strict_progress);
  }
}

// The loop of every normal run. Keep it free of text, allocation and
// environment reads: bench/dispatch_bench.cpp measures it.
void Runtime::run_plain(uint64_t limit, bool strict_progress) {
  AllegrexContext& context = main_cpu;
  const uint64_t progress_step = env_u64("TERVALO_PROGRESS_EVERY", 0);
  uint64_t next_progress = progress_step;
  const HookSlots& hooks = hook_slots();
  // The periodic and tick hooks are copied once, so replacing them during a run has no effect
  // here, whereas pre_dispatch and post_dispatch are read again at each dispatch.
  const PeriodicHook periodic = hooks.periodic;
  const uint64_t periodic_interval = hooks.periodic_interval;
  uint64_t next_periodic = periodic_interval;
  const TickHook tick = hooks.tick;

  uint64_t count = 0;
  while (count < limit && !stop_flag) {
    const uint32_t pc = context.pc;
    unwind_requested = false;
    const uint32_t uid = current_thread_uid();
    GuestFunction fn = find_unit_entry(pc);
    // The registry is only a fallback for addresses that find_unit_entry does not know.
    if (fn == nullptr) fn = find_function(pc);
    if (fn == nullptr) [[unlikely]] {
      stop("No recompiled function registered at " + format_hex32(pc));
      // Breaks instead of returning, so the dispatch count below is still reported; the failed
      // lookup is not counted.
      break;
    }
    set_last_dispatch_pc(pc);
    if (hooks.pre_dispatch != nullptr) hooks.pre_dispatch(*this, context, pc, uid);
    try {
      fn(this, &context);
    } catch (const Error& error) {
      throw_decorated(error, pc);
    }
    if (!stop_flag && hooks.post_dispatch != nullptr) hooks.post_dispatch(*this, context, pc, uid);
    // Counts a dispatch that stopped the run as well, since its function was called.
    ++count;
    if (progress_step != 0 && count >= next_progress) [[unlikely]] {
      std::fprintf(stderr, "[progress] dispatch=%llu pc=%s\n", static_cast<unsigned long long>(count),
                   format_hex32(context.pc).c_str());
      // With a step of 1000 the lines come at 1000, 2000 and so on; count grows by one, so no
      // threshold is passed over.
      next_progress += progress_step;
    }
    // Compares counts, not time. With a hook set and an interval of 0 the threshold stays 0, so
    // the hook is called after every dispatch.
    if (periodic != nullptr && count >= next_periodic) {
      periodic(count, context.pc);
      next_periodic += periodic_interval;
    }
    if (tick != nullptr) after_dispatch(context);
    // Tested after after_dispatch, so a pc changed there counts as progress.
    if (strict_progress && !stop_flag && context.pc == pc) stop_unchanged_pc(pc);
  }
  // Reached after a stop, a missing function or the limit, but not when an Error leaves the loop.
  // With 10 dispatches and 5 chained calls the total is 15.
  if (env_exists("TERVALO_REPORT_DISPATCH_COUNT")) {
    std::fprintf(stderr, "[dispatch-count] executed=%llu chained=%llu total=%llu pc=%s\n",
                 static_cast<unsigned long long>(count), static_cast<unsigned long long>(chained_calls),
                 static_cast<unsigned long long>(count + chained_calls),
                 format_hex32(context.pc).c_str());
  }
  // With a limit of 0 the loop does nothing and the run returns with no stop reason.
  if (!stop_flag && limit != 0) stop("Dispatch limit reached at " + format_hex32(context.pc));
}

}  // namespace tervalo

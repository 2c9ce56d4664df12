/*
 * Prints lines about watched guest calls to stderr. The dispatch hook reports a watched pc as it
 * is dispatched; the call hooks work as a pair around each chained call, the first pushing the
 * arguments on a shared stack and the second popping them to report the results. The stack also
 * carries the trace flag from caller to callee. install_collision_probes decides from the switches
 * which hooks are in place, so it has to run again after the enabling switches change.
 */
#include "diagnostics/collision_probes.h"

#include <sstream>
#include <string>

#include "diagnostics/collision_probe_switches.h"
#include "diagnostics/guest_record_dumps.h"
#include "hle/dispatch_hooks.h"
#include "hle/scheduler.h"
#include "runtime/hook_slots.h"
#include "runtime/runtime.h"
#include "runtime/stderr_line.h"

namespace tervalo {
namespace {

// One probe line: the tag and the vblank, then " key=value" pairs, written
// out whole by end().
class ProbeLine {
 public:
  explicit ProbeLine(const char* tag) { out_ << tag << " vblank=" << marl::vblank_count(); }

  ProbeLine& hex(const char* key, uint32_t value) { return text(key, format_hex32(value)); }
  ProbeLine& number(const char* key, uint64_t value) {
    out_ << ' ' << key << '=' << value;
    return *this;
  }
  // Printed as signed, so 0xFFFFFFFF shows as -1.
  ProbeLine& uid(uint32_t value) {
    out_ << " uid=" << static_cast<int32_t>(value);
    return *this;
  }
  ProbeLine& real(const char* key, float value) {
    out_ << ' ' << key << '=' << value;
    return *this;
  }
  ProbeLine& text(const char* key, const std::string& value) {
    out_ << ' ' << key << '=' << value;
    return *this;
  }

  // " a0= a1= a2= a3= sp= ra= f12= f13= f14=" of the context.
  ProbeLine& arguments(const AllegrexContext& context) {
    hex("a0", context.gpr[kA0]).hex("a1", context.gpr[kA1]);
    hex("a2", context.gpr[kA2]).hex("a3", context.gpr[kA3]);
    hex("sp", context.gpr[kSp]).hex("ra", context.gpr[kRa]);
    return real("f12", context.fpr[12]).real("f13", context.fpr[13]).real("f14", context.fpr[14]);
  }
  // " next= v0= v1= f0=" after a call.
  ProbeLine& results(const AllegrexContext& context) {
    hex("next", context.pc).hex("v0", context.gpr[kV0]).hex("v1", context.gpr[kV1]);
    return real("f0", context.fpr[0]);
  }

  // Nothing is written before this call, so a line abandoned by an exception leaves no partial
  // output.
  void end() {
    out_ << '\n';
    flush_to_stderr(out_);
  }

 private:
  std::ostringstream out_;
};

// " a0_words= a0_ptr70=" of an object pointer.
ProbeLine& object_dumps(ProbeLine& line, Runtime& runtime, uint32_t a0) {
  return line.text("a0_words", format_guest_record_words(runtime, a0))
      .text("a0_ptr70", format_guest_pointer_record(runtime, a0));
}

ProbeLine& a1_words(ProbeLine& line, Runtime& runtime, uint32_t a1) {
  return line.text("a1_words", format_guest_words4(runtime, a1));
}

// The two lines are independent, and one dispatch can print both. The a0 filter applies to the
// root line only. Nothing is pushed here: the stack holds chained calls, not dispatches.
void outer_enter(Runtime& runtime, const AllegrexContext& context, uint32_t pc, uint32_t uid) {
  const uint32_t a0 = context.gpr[kA0];
  const uint32_t a1 = context.gpr[kA1];
  if (collision_root_probe_max() && collision_root_probe_pc_in_range(pc) &&
      collision_probe_a0(a0)) {
    // Counted before the line is built, so a line that fails in formatting still uses up budget.
    // The root lines of call_enter draw on the same count.
    ++probe_line_counters().root_probe_lines;
    ProbeLine line("[collision-root-outer-enter]");
    line.uid(uid).hex("pc", pc).arguments(context);
    a1_words(object_dumps(line, runtime, a0), runtime, a1).end();
  }
  if (collision_chain_trace_active() && collision_chain_root_in_range(pc)) {
    ProbeLine line("[collision-outer-enter]");
    line.uid(uid).hex("pc", pc).arguments(context);
    a1_words(line, runtime, a1).end();
  }
}

// Pushes an entry for every call, watched or not, because call_exit pops one each time. The push
// comes before any line is built, so a failure in formatting still leaves the exit its entry.
void call_enter(Runtime& runtime, const AllegrexContext& context, uint32_t target,
                uint32_t depth) {
  ProbeCallStack& stack = probe_call_stack();
  const uint32_t a0 = context.gpr[kA0];
  const uint32_t a1 = context.gpr[kA1];
  const uint32_t ra = context.gpr[kRa];
  const uint32_t outer = last_dispatch_pc();
  // A traced caller makes its callees traced, without asking the window, the filter or the range
  // again: a root entered at vblank 100 in the window 100..100 still has its callees traced at
  // vblank 101. Otherwise the call starts a trace if it or the outer pc lies in the root range.
  const bool traced =
      (!stack.empty() && stack.back().traced) ||
      (collision_chain_trace_active() && collision_probe_a0(a0) &&
       (collision_chain_root_in_range(target) || collision_chain_root_in_range(outer)));
  stack.push_back({target, a0, a1, context.gpr[kA2], context.gpr[kA3], context.gpr[kSp], ra,
                   traced});
  const uint32_t census_ra = collision_probe_switches().census_ra;
  if (physics_census_active() && depth == 0 &&
      outer == collision_probe_switches().census_outer_pc && (census_ra == 0 || census_ra == ra)) {
    ++probe_line_counters().census_lines;
    ProbeLine line("[physics-vcall]");
    line.hex("target", target).hex("outer", outer);
    line.hex("a0", a0).hex("a1", a1).hex("a2", context.gpr[kA2]).hex("a3", context.gpr[kA3]);
    line.hex("ra", ra).text("a0_words", format_guest_record_words(runtime, a0)).end();
  }
  if (collision_root_probe_max() && collision_root_probe_pc_in_range(target) &&
      collision_probe_a0(a0)) {
    ++probe_line_counters().root_probe_lines;
    ProbeLine line("[collision-root-enter]");
    line.number("native_depth", depth).hex("target", target).hex("outer", outer);
    line.arguments(context);
    a1_words(object_dumps(line, runtime, a0), runtime, a1).end();
  }
  if (traced) {
    ProbeLine line("[collision-chain-enter]");
    // This call's own entry is already on the stack, hence the minus one: an outermost call has
    // level 0. At the exit the entry is gone, and the plain size gives the same level.
    line.number("level", stack.size() - 1).number("native_depth", depth);
    line.hex("target", target).hex("outer", outer).arguments(context);
    a1_words(line, runtime, a1).end();
  }
}

void call_exit(Runtime& runtime, const AllegrexContext& context, uint32_t target,
               uint32_t depth) {
  ProbeCallStack& stack = probe_call_stack();
  if (stack.empty()) return;
  const ProbeCallEntry entry = stack.back();
  stack.pop_back();
  // Asks for the window but not the budget, so exits go on printing after the enter lines stop.
  // The window is tested at the time of return, which may be later than the enter.
  if (collision_root_probe_active() && collision_root_probe_pc_in_range(entry.target) &&
      collision_probe_a0(entry.a0)) {
    ProbeLine line("[collision-root-exit]");
    line.number("native_depth", depth).hex("target", entry.target).results(context);
    line.hex("saved_a0", entry.a0);
    // The callee may have changed the argument registers, so the saved pointers are used; the
    // memory is read now and shows what the call left there.
    object_dumps(line, runtime, entry.a0).hex("saved_a1", entry.a1);
    a1_words(line, runtime, entry.a1).end();
  }
  if (!entry.traced) return;
  // Reached by traced calls only, so the point trace prints nothing without the chain trace.
  if (entry.target == kCollisionPointPc && collision_probe_switches().point_trace) {
    ProbeLine line("[collision-point]");
    line.hex("entity", entry.a0).hex("other", entry.a1).number("count", context.gpr[kV0]);
    line.text("col0", format_collision_point(runtime, entry.a2)).end();
  }
  ProbeLine line("[collision-chain-exit]");
  line.number("level", stack.size()).number("native_depth", depth).hex("target", target);
  line.results(context).hex("saved_a1", entry.a1);
  a1_words(line, runtime, entry.a1).end();
}

}  // namespace

ProbeCallStack& probe_call_stack() {
  static ProbeCallStack stack;
  return stack;
}

// The hooks swallow every error of their own (a failed allocation while a
// line is built): a probe never ends the run.
void collision_outer_enter_hook(Runtime& runtime, AllegrexContext& context, uint32_t pc,
                                uint32_t uid) {
  try {
    outer_enter(runtime, context, pc, uid);
  } catch (...) {
  }
}

void collision_call_enter_hook(Runtime& runtime, AllegrexContext& context, uint32_t target,
                               uint32_t depth) {
  try {
    call_enter(runtime, context, target, depth);
  } catch (...) {
  }
}

void collision_exit_hook(Runtime& runtime, AllegrexContext& context, uint32_t target,
                         uint32_t depth) {
  try {
    call_exit(runtime, context, target, depth);
  } catch (...) {
  }
}

// Clears the stack so that levels start from 0 again. With only the census on, the dispatch hook
// stays out and the two call hooks go in.
void install_collision_probes() {
  probe_call_stack().clear();
  set_pre_dispatch_hook(collision_probe_enabled() ? &collision_outer_enter_hook : nullptr);
  marl::DispatchProbeLinks& probes = marl::dispatch_probe_links();
  // Drops the links of an earlier install, which would otherwise stay when the probes are now off.
  probes = {};
  if (collision_probe_enabled()) {
    probes.collision_root_probe_active = &collision_root_probe_active;
    probes.collision_root_probe_pc_in_range = &collision_root_probe_pc_in_range;
    probes.collision_chain_trace_active = &collision_chain_trace_active;
    probes.collision_chain_root_in_range = &collision_chain_root_in_range;
    probes.format_guest_record_words = &format_guest_record_words;
    probes.format_guest_pointer_record = &format_guest_pointer_record;
    probes.format_guest_words4 = &format_guest_words4;
  }
  marl::SchedulerLinks& links = marl::scheduler_links();
  links.collision_root_probe_enabled = &collision_root_probe_enabled;
  links.collision_chain_trace_enabled = &collision_chain_trace_enabled;
  // One condition governs both hooks, as each push needs its pop.
  const bool chain = probe_hooks_wanted();
  set_pre_chain_hook(chain ? &collision_call_enter_hook : nullptr);
  set_post_chain_hook(chain ? &collision_exit_hook : nullptr);
}

}  // namespace tervalo

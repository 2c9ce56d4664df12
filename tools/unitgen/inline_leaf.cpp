// Leaf functions inlined into their callers (see inline_leaf.h).

#include "tools/unitgen/inline_leaf.h"

#include <string>

#include "tools/unitgen/function_writer.h"

namespace unitgen {
namespace {

// Longer leaves gain little from it and grow every caller.
constexpr uint32_t kMostInlinedWords = 24;
// Each branch doubles the ways through the leaf, which are written apart.
constexpr uint32_t kMostInlinedBranches = 3;

// The return jump of the leaf at `address` (its last one), or 0 when it is
// none: its transfers are branches and jumps forward inside it and returns
// through ra, and nothing in it writes ra.
uint32_t leaf_return(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks, uint32_t address) {
  if (!has_function_copy(image, plan, hooks, address)) return 0;
  const uint32_t jump = function_body_return(image, plan, hooks, address);
  if (jump == 0 || (jump - address) / 4 >= kMostInlinedWords) return 0;
  BodyWriter scan(image, plan, plan.unit_of(address), nullptr, BodyKind::kPageUnit, &hooks);
  uint32_t branches = 0;
  for (uint32_t at = address; at <= jump + 4; at += 4) {
    const Instruction i = decode(at, image.word(at));
    // An overflow trap would leave the caller at once, where the call would
    // still have counted itself on the way out.
    if (i.op == Op::kAdd || i.op == Op::kSub) return 0;
    if (!i.is_transfer()) {
      lower_instruction(i, scan);
      continue;
    }
    // (function_end keeps branches and jumps forward inside the function.)
    if (i.flow == Flow::kJumpRegister ? i.rs() != 31 : !i.has_direct_target() || i.target <= at) return 0;
    if (i.flow != Flow::kJump && i.flow != Flow::kJumpRegister && ++branches > kMostInlinedBranches) return 0;
    if (i.flow != Flow::kJumpRegister && i.flow != Flow::kJump && i.flow != Flow::kBranch &&
        i.flow != Flow::kBranchLikely) {
      return 0;
    }
  }
  if ((scan.cache_state().dirty & BodyWriter::gpr_bit(31)) != 0) return 0;
  return jump;
}

// The ways through a leaf end at its returns with different registers
// loaded and changed; each then loads what the others have loaded, so that
// all of them go on in one state: `merged`.
struct Ways {
  BodyWriter::CacheState merged{0, 0};
  bool writing = false;  // false: a first pass that only finds `merged`
};

void write_way(BodyWriter& out, uint32_t at, Ways& ways);

// The two ways on from `branch`: the taken one in the block just opened,
// which this closes, the other in an else, both from the cache state
// `before`.
void write_both_ways(BodyWriter& out, const Instruction& branch, BodyWriter::CacheState before, Ways& ways) {
  write_way(out, branch.target, ways);
  out.close_block();
  out.restore(before);
  out.open("else");
  write_way(out, branch.address + 8, ways);
  out.close_block();
}

// Writes the leaf's code from `at` on to its returns, one way per branch
// outcome (a branch's two ways in the two arms of an if).
void write_way(BodyWriter& out, uint32_t at, Ways& ways) {
  const GuestImage& image = out.image();
  for (;;) {
    const Instruction i = decode(at, image.word(at));
    if (!i.is_transfer()) {
      lower_instruction(i, out);
      at += 4;
      continue;
    }
    const Instruction slot = decode(at + 4, image.word(at + 4));
    switch (i.flow) {
      case Flow::kJumpRegister: {  // a return
        lower_instruction(slot, out);
        const BodyWriter::CacheState end = out.cache_state();
        if (ways.writing) {
          const std::string loads = out.load_text(ways.merged.loaded & ~end.loaded);
          if (!loads.empty()) out.code(loads);
        } else {
          ways.merged.loaded |= end.loaded;
          ways.merged.dirty |= end.dirty;
        }
        return;
      }
      case Flow::kJump:
        lower_instruction(slot, out);
        at = i.target;
        continue;
      case Flow::kBranch: {
        out.open_block("", i);
        out.code("const bool taken = " + branch_condition(i, out) + ";");
        lower_instruction(slot, out);
        const BodyWriter::CacheState before = out.cache_state();
        out.open("if (taken)");
        write_both_ways(out, i, before, ways);
        out.close_block();
        return;
      }
      default: {  // a likely branch: its delay slot only when taken
        const std::string test = branch_condition(i, out);
        const BodyWriter::CacheState before = out.cache_state();
        out.open_block("if (" + test + ")", i);
        lower_instruction(slot, out);
        write_both_ways(out, i, before, ways);
        return;
      }
    }
  }
}

}  // namespace

bool is_inline_leaf(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks, uint32_t address) {
  return leaf_return(image, plan, hooks, address) != 0;
}

bool inline_leaf_call(BodyWriter& out, const Instruction& call, uint32_t return_address) {
  const ProgramPlan& plan = out.plan();
  const uint32_t target = call.target;
  if (!out.register_cache() || out.hooks() == nullptr || out.callback_unit() ||
      plan.stub_addresses.count(target) != 0 || plan.case_of(target) == 0) {
    return false;
  }
  if (leaf_return(out.image(), plan, *out.hooks(), target) == 0) return false;
  {
    // The leaf returns to the call's return address only when the call's
    // delay slot leaves ra as the call set it.
    BodyWriter scan(out.image(), plan, out.unit(), nullptr, BodyKind::kPageUnit, out.hooks());
    lower_instruction(decode(call.address + 4, out.image().word(call.address + 4)), scan);
    if ((scan.cache_state().dirty & BodyWriter::gpr_bit(31)) != 0) return false;
  }
  const std::string back = BodyWriter::hex(return_address);
  // The state every way ends in, from a pass over the ways whose text is
  // dropped. Both passes start from the same state, with nothing known of
  // the registers' values, so they read and write the same registers.
  out.restore(out.cache_state());
  Ways ways;
  {
    BodyWriter scan(out.image(), plan, out.unit(), nullptr, BodyKind::kPageUnit, out.hooks());
    scan.restore(out.cache_state());
    write_way(scan, target, ways);
  }
  ways.writing = true;
  if (out.in_page(target)) {
    // A call inside the page jumps to the leaf's label, and its return is
    // an indirect jump of the unit body, counted toward the bound.
    write_way(out, target, ways);
    out.restore(ways.merged);
    out.open("if (++hops >= kMaxIndirectHops) [[unlikely]]");
    if (ways.merged.dirty != 0) out.code(out.flush_text());
    out.code("ctx.pc = " + back + ";");
    out.code("return 0;");
    out.close_block();
    out.restore(ways.merged);
    return true;
  }
  const std::string unit = std::to_string(plan.unit_of(target).index);
  // The call the direct path would not make: through the function body, the
  // registers written back before it and loaded again after it.
  const std::string entry_flush = out.flush_text();
  out.open("if (may_run_inline(*runtime, " + unit + ")) [[likely]]");
  write_way(out, target, ways);
  out.restore(ways.merged);
  const std::string reload = out.load_text(ways.merged.loaded);
  out.statement("ctx.pc = " + back + ";  // where the leaf returns", call);
  out.open("if (!count_inlined_call(*runtime)) [[unlikely]]");
  if (ways.merged.dirty != 0) out.code(out.flush_text());
  out.code("if (!after_inlined_call(*runtime, ctx) || ctx.pc != " + back + ") return 0;");
  if (!reload.empty()) out.code(reload);
  out.close_block();
  out.close_block();
  out.open("else");
  if (!entry_flush.empty()) out.code(entry_flush);
  out.code("if (!enter_unit<" + function_body_name(target) + ">(*runtime, ctx, view, " + unit + ", " +
           std::to_string(plan.case_of(target)) + ", " + BodyWriter::hex(target) + ")");
  out.code("        || ctx.pc != " + back + ") return 0;");
  if (!reload.empty()) out.code(reload);
  out.close_block();
  // Both ways end with the leaf's registers in their locals; what the leaf's
  // code showed about their values need not hold for an override's.
  out.restore(ways.merged);
  return true;
}

}  // namespace unitgen

// Lowering of branches, jumps and calls. The condition and a register target
// are read first, then the link register is written, then the delay slot
// runs, then control moves:
//   - to a resume point of this page: a host jump to its label;
//   - to an import stub: pc = the stub, return (the dispatcher runs its thunk);
//   - into another unit: enter_unit with the callee's body and case number
//     (or the function body of that case, see function_writer.h), or
//     enter_copy with a copy of that function body; a plain call of a
//     function body with an entry with arguments: enter_function;
//   - a call of a short leaf function in another unit: its code inlined
//     (inline_leaf.h);
//   - to an address in no unit, or through a register: call_by_address;
//     from a callback-entry unit every target that is none of its own
//     resume points goes this way;
//   - through a register as a jump: the indirect-jump lookup of this body.
// A call goes on after it only when the callee returned to its return address.
//
// Register cache: a jump to a label of this body makes the cache fit the
// label's state; control that leaves the body (and every call) flushes
// first, except the registers an entry with arguments takes unflushed, and
// everything loaded is forgotten after a call (it may change any
// register). A branch's taken path runs on a copy of the cache state, the
// not-taken path on the original.

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/function_writer.h"
#include "tools/unitgen/inline_leaf.h"

#include <cstdio>
#include <string>
#include <vector>

namespace unitgen {

std::string branch_condition(const Instruction& i, BodyWriter& out) {
  const bool uses_rs = !(i.op == Op::kBc1f || i.op == Op::kBc1fl || i.op == Op::kBc1t ||
                         i.op == Op::kBc1tl || i.op == Op::kBvf || i.op == Op::kBvfl ||
                         i.op == Op::kBvt || i.op == Op::kBvtl);
  const std::string vfpu_bit = std::to_string((i.word >> 18) & 7);
  const std::string rs = uses_rs ? out.read(i.rs()) : "";
  switch (i.op) {
    case Op::kBeq: case Op::kBeql: return rs + " == " + out.read(i.rt());
    case Op::kBne: case Op::kBnel: return rs + " != " + out.read(i.rt());
    case Op::kBlez: case Op::kBlezl: return "s32(" + rs + ") <= 0";
    case Op::kBgtz: case Op::kBgtzl: return "s32(" + rs + ") > 0";
    case Op::kBltz: case Op::kBltzl: case Op::kBltzal: case Op::kBltzall:
      return "s32(" + rs + ") < 0";
    case Op::kBgez: case Op::kBgezl: case Op::kBgezal: case Op::kBgezall:
      return "s32(" + rs + ") >= 0";
    case Op::kBc1f: case Op::kBc1fl: return "!fpu_condition(ctx.fcr31)";
    case Op::kBc1t: case Op::kBc1tl: return "fpu_condition(ctx.fcr31)";
    case Op::kBvf: case Op::kBvfl: return "!vfpu_condition_bit(ctx, " + vfpu_bit + ")";
    case Op::kBvt: case Op::kBvtl: return "vfpu_condition_bit(ctx, " + vfpu_bit + ")";
    default: return "true";
  }
}

namespace {

using R = BodyWriter;

std::string unit_name(uint32_t index) {
  char text[8];
  std::snprintf(text, sizeof text, "%04u", index);
  return text;
}

// Moves control to `target`. For a call, `return_address` is where the
// caller goes on. Returns true when control can come back here (a call that
// returned to its return address); the code then falls out of the move.
bool move_to(BodyWriter& out, uint32_t target, bool call, uint32_t return_address) {
  const ProgramPlan& plan = out.plan();
  const std::string on_return = call ? " || ctx.pc != " + R::hex(return_address) + ") return 0;" : "";
  if (out.local_case(target) != 0 && plan.stub_addresses.count(target) == 0) {
    const std::string preparation = out.prepare_jump(target);
    if (!preparation.empty()) out.code(preparation);
    out.code("goto " + out.label(target) + ";");
    return false;
  }
  out.flush();  // control leaves the body
  if (plan.stub_addresses.count(target) != 0) {
    out.code("ctx.pc = " + R::hex(target) + ";  // import stub");
    out.code("return 0;");
    return false;
  }
  // A callback-entry unit reaches everything else through the runtime.
  const uint16_t entry_case = out.callback_unit() ? 0 : plan.case_of(target);
  std::string transfer;
  if (entry_case != 0) {
    const uint32_t unit = plan.unit_of(target).index;
    // A function body of the target (or this unit's copy of it) stands in
    // for the unit body at its case.
    std::string enter = "enter_unit<unit_body_" + unit_name(unit) + ">";
    if (out.hooks() != nullptr && has_function_copy(out.image(), plan, *out.hooks(), target)) {
      enter = "enter_copy<" + function_copy_name(target) + ", " + function_body_name(target) + ">";
      out.note_copied_callee(target);
    } else if (out.hooks() != nullptr && has_function_body(out.image(), plan, *out.hooks(), target)) {
      enter = "enter_unit<" + function_body_name(target) + ">";
    }
    transfer = enter + "(*runtime, ctx, view, " + std::to_string(unit) + ", " + std::to_string(entry_case) +
               ", " + R::hex(target) + ")";
  } else {
    transfer = "call_by_address(*runtime, ctx, view, " + R::hex(target) + ")";
  }
  if (call) {
    out.code("if (!" + transfer + on_return);
    return true;
  }
  out.code(transfer + ";");
  out.code("return 0;");
  return false;
}

// A call of a function body's entry with arguments (see function_writer.h):
// the registers it takes go as values, unflushed; the rest is flushed as
// for any call. Returns false, writing nothing, when the target has no such
// entry.
bool call_with_arguments(BodyWriter& out, uint32_t target, uint32_t return_address) {
  const ProgramPlan& plan = out.plan();
  if (!out.register_cache() || out.hooks() == nullptr || out.callback_unit() || out.local_case(target) != 0 ||
      plan.stub_addresses.count(target) != 0 || plan.case_of(target) == 0) {
    return false;
  }
  const std::vector<uint32_t> arguments = function_arguments(out.image(), plan, *out.hooks(), target);
  if (arguments.empty()) return false;
  std::string indices;
  std::string values;
  BodyWriter::RegisterSet passed = 0;
  for (uint32_t index : arguments) {
    indices += ", " + std::to_string(index);
    values += ", " + out.read(index);
    passed |= BodyWriter::gpr_bit(index);
  }
  const BodyWriter::CacheState state = out.cache_state();
  out.restore({state.loaded, state.dirty & ~passed});
  out.flush();
  out.code("if (!enter_function<" + function_entry_name(target) + ", " + function_body_name(target) + indices +
           ">(*runtime, ctx, view, " + std::to_string(plan.unit_of(target).index) + ", " +
           std::to_string(plan.case_of(target)) + ", " + R::hex(target) + values + ")");
  out.code("        || ctx.pc != " + R::hex(return_address) + ") return 0;");
  // The callee wrote them back on its way out.
  out.restore({out.cache_state().loaded, 0});
  return true;
}

// After the transfer: continue at `next` (the word after the delay slot).
// Returns true when the code falls through to it.
bool continue_at(BodyWriter& out, const Instruction& i) {
  const uint32_t next = i.address + 8;
  if (!out.in_page(next)) {
    move_to(out, next, false, 0);
    return false;
  }
  // The delay-slot word has its own code after this one when it is a resume
  // point; then the continuation is reached by a jump.
  if (out.local_case(i.address + 4) != 0) {
    move_to(out, next, false, 0);  // a label in a page unit, where it is a resume point
    return false;
  }
  return true;
}

}  // namespace

bool lower_transfer(const Instruction& i, const Instruction& slot, BodyWriter& out) {
  const uint32_t return_address = i.address + 8;
  out.forget_multiples();  // control may arrive here, or go on, from elsewhere
  switch (i.flow) {
    case Flow::kJump:
      out.open_block("", i);
      lower_instruction(slot, out);
      move_to(out, i.target, false, 0);
      out.close_block();
      out.abandon();
      return false;
    case Flow::kBranch: {
      out.open_block("", i);
      out.code("const bool taken = " + branch_condition(i, out) + ";");
      lower_instruction(slot, out);
      const BodyWriter::CacheState not_taken = out.cache_state();
      out.open("if (taken)");
      move_to(out, i.target, false, 0);
      out.close_block();
      out.restore(not_taken);
      out.close_block();
      return continue_at(out, i);
    }
    case Flow::kBranchLikely: {
      const std::string test = branch_condition(i, out);
      const BodyWriter::CacheState not_taken = out.cache_state();
      out.open_block("if (" + test + ")", i);
      lower_instruction(slot, out);
      move_to(out, i.target, false, 0);
      out.close_block();
      out.restore(not_taken);
      return continue_at(out, i);
    }
    case Flow::kCall: {
      out.open_block("", i);
      out.code(out.write(31) + " = " + R::hex(return_address) + ";");
      lower_instruction(slot, out);
      if (inline_leaf_call(out, i, return_address)) {
        out.close_block();
        return continue_at(out, i);
      }
      const bool returns = call_with_arguments(out, i.target, return_address) ||
                           (out.flush(), move_to(out, i.target, true, return_address));
      out.close_block();
      out.forget();
      return returns && continue_at(out, i);
    }
    case Flow::kConditionalCall:
    case Flow::kConditionalCallLikely: {
      out.open_block("", i);
      out.code("const bool taken = " + branch_condition(i, out) + ";");
      out.code(out.write(31) + " = " + R::hex(return_address) + ";");
      if (i.flow == Flow::kConditionalCall) lower_instruction(slot, out);
      out.flush();
      out.open("if (taken)");
      if (i.flow == Flow::kConditionalCallLikely) {
        lower_instruction(slot, out);
        out.flush();
      }
      move_to(out, i.target, true, return_address);
      out.close_block();
      out.close_block();
      out.forget();
      return continue_at(out, i);
    }
    case Flow::kJumpRegister:
      out.open_block("", i);
      out.code("target = " + out.read(i.rs()) + ";");
      lower_instruction(slot, out);
      out.flush();
      out.code("goto indirect_jump;");
      out.close_block();
      out.abandon();
      out.mark_indirect_jump();
      return false;
    case Flow::kCallRegister: {
      out.open_block("", i);
      out.code("const uint32_t callee = " + out.read(i.rs()) + ";");
      if (i.rd() != 0) out.code(out.write(i.rd()) + " = " + R::hex(return_address) + ";");
      lower_instruction(slot, out);
      out.flush();
      out.code("if (!call_by_address(*runtime, ctx, view, callee) || ctx.pc != " +
               R::hex(return_address) + ") return 0;");
      out.close_block();
      out.forget();
      return continue_at(out, i);
    }
    case Flow::kNone:
      break;
  }
  return true;
}

}  // namespace unitgen

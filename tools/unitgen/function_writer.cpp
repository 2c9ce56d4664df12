// Function bodies: finding them and writing them (see function_writer.h).

#include "tools/unitgen/function_writer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "tools/unitgen/early_return.h"
#include "tools/unitgen/unit_writer.h"

namespace unitgen {
namespace {

// Longer functions gain little from skipping the unit body's entry.
constexpr uint32_t kMostFunctionWords = 64;

// Only where other units come in: call targets and targets of transfers
// from other pages (the first reason found).
bool entered_from_outside(const ResumePoint& point, uint32_t page_start) {
  if (point.kind == ResumeKind::kCallTarget) return true;
  return point.kind == ResumeKind::kBranchTarget &&
         (point.source < page_start || point.source >= page_start + kPageSize);
}

// Branches and jumps (no calls) that may stay inside a function body.
bool may_stay_inside(const Instruction& i) {
  return i.flow == Flow::kBranch || i.flow == Flow::kBranchLikely || i.flow == Flow::kJump;
}

// The address of the function's last indirect jump, or 0 when `point`
// starts no function body: from the point on, words that are no trap or
// hook site, whose transfers into the page are branches and jumps forward
// to no further than that jump, which nothing runs past. Transfers out
// of the page (calls among them) may stand anywhere.
uint32_t function_end(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                      const ResumePoint& point) {
  const uint32_t address = point.address;
  if (plan.stub_addresses.count(address) != 0) return 0;
  const uint32_t page_start = plan.unit_of(address).page_start;
  const uint32_t page_end = page_start + kPageSize;
  if (!entered_from_outside(point, page_start)) return 0;
  uint32_t furthest = address;  // the furthest target in the page so far
  for (uint32_t at = address, words = 0; at + 4 < page_end && words < kMostFunctionWords; at += 4, ++words) {
    if (hooks.count(at) != 0) return 0;
    const Instruction i = decode(at, image.word(at));
    if (i.is_trap()) return 0;
    if (!i.is_transfer()) continue;
    const Instruction slot = decode(at + 4, image.word(at + 4));
    if (slot.is_transfer() || slot.is_trap() || hooks.count(at + 4) != 0) return 0;
    if (i.flow == Flow::kJumpRegister) {
      if (furthest <= at) return at;
    } else {
      // A delay slot that is a resume point sends the unit body on by a
      // jump to the continuation, which a function body has no label for.
      if (plan.case_of(at + 4) != 0) return 0;
      if (i.has_direct_target() && i.target >= page_start && i.target < page_end) {
        // Loops stay in the unit body, whose label states are widened
        // until what its back edges bring stays unflushed; a function
        // body's labels, reached from above only, are not.
        if (!may_stay_inside(i) || i.target <= at || plan.stub_addresses.count(i.target) != 0) {
          return 0;
        }
        if (i.target > furthest) furthest = i.target;
      }
    }
    at += 4;  // past the delay slot
    ++words;
  }
  return 0;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

uint32_t function_body_return(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                              uint32_t address) {
  if (address < plan.range_start() || address >= plan.range_end()) return 0;
  const uint16_t case_number = plan.case_of(address);
  if (case_number == 0) return 0;
  return function_end(image, plan, hooks, plan.unit_of(address).resume_points[case_number - 1]);
}

bool has_function_body(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                       uint32_t address) {
  return function_body_return(image, plan, hooks, address) != 0;
}

std::vector<uint32_t> function_arguments(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                                         uint32_t address) {
  // Calls of copies take no such entry.
  if (!has_function_body(image, plan, hooks, address) || has_function_copy(image, plan, hooks, address)) return {};
  // The loads that the code up to its first jump or call starts with,
  // branches followed on their way not taken.
  BodyWriter scan(image, plan, plan.unit_of(address), nullptr, BodyKind::kPageUnit, &hooks);
  scan.set_register_cache(true);
  for (uint32_t at = address;;) {
    const Instruction i = decode(at, image.word(at));
    if (!i.is_transfer()) {
      lower_instruction(i, scan);
      at += 4;
      continue;
    }
    if (i.flow != Flow::kBranch && i.flow != Flow::kBranchLikely) break;
    if (!lower_transfer(i, decode(at + 4, image.word(at + 4)), scan)) break;
    at += 8;
  }
  const std::string text = scan.finish();
  std::vector<uint32_t> arguments;
  const std::string load = " = ctx.gpr[";
  for (size_t at = text.find(load); at != std::string::npos && arguments.size() < kMostArguments;
       at = text.find(load, at + 1)) {
    const uint32_t index = static_cast<uint32_t>(std::stoul(text.substr(at + load.size())));
    if (std::find(arguments.begin(), arguments.end(), index) == arguments.end()) arguments.push_back(index);
  }
  return arguments;
}

std::string function_entry_name(uint32_t address) { return function_body_name(address) + "_with_registers"; }

std::string function_body_name(uint32_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "unit_function_%08X", address);
  return text;
}

namespace {

// The registers live into each resume point of `unit` (none with the
// register cache off).
BodyWriter::LabelStates live_registers(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
                                       const OutputNames& names) {
  if (!names.register_cache) return {};
  BodyWriter planner(image, plan, unit, nullptr, BodyKind::kPageUnit, &names.hooks);
  return planner.compute_loaded_sets();
}

// The text of the function body at `point` of `unit` under `name`, or of
// its copy when `copy`. `live` holds the registers live into the unit's
// resume points.
std::string function_body_text(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
                               const OutputNames& names, const ResumePoint& point, uint32_t jump,
                               bool copy, const BodyWriter::LabelStates& live_in, std::set<uint32_t>* copies) {
  std::set<uint32_t> targets;  // of the branches and jumps inside
  for (uint32_t at = point.address; at < jump; at += 4) {
    const Instruction i = decode(at, image.word(at));
    if (i.has_direct_target() && unit.page_start <= i.target && i.target < unit.page_start + kPageSize) {
      targets.insert(i.target);
    }
  }
  // Each label keeps the registers live into it in locals, all of them
  // possibly unflushed: every jump there (forward, all of them) and the
  // code running into it write back what else they changed and load what
  // they lack. So the registers of the code after a branch stay in host
  // registers across it (bench/translated_bench: fibonacci).
  BodyWriter::LabelStates states;
  for (uint32_t at : targets) {
    const auto found = live_in.find(at);
    if (found != live_in.end()) states[at] = {found->second.loaded, found->second.loaded};
  }
  BodyWriter out(image, plan, unit, nullptr, BodyKind::kPageUnit, &names.hooks);
  out.set_register_cache(names.register_cache);
  out.set_label_states(&states);
  // The original's arguments arrive in locals, unflushed: every way out,
  // call-out and cold path writes them to the context like any register
  // the body changed.
  const std::vector<uint32_t> arguments =
      copy || !names.register_cache ? std::vector<uint32_t>{}
                                    : function_arguments(image, plan, names.hooks, point.address);
  BodyWriter::RegisterSet argument_bits = 0;
  for (uint32_t index : arguments) argument_bits |= BodyWriter::gpr_bit(index);
  out.take_arguments(argument_bits);
  // A copy reads the register its return jumps through before anything
  // else: the host compiler then sees it take the value the call just
  // stored (a guest store in between would hide that), and the return to
  // the call's continuation folds away (bench/translated_bench: calls).
  if (copy) out.read(decode(jump, image.word(jump)).rs());
  // As in the unit body, but with labels only at the branch targets.
  bool live = true;
  for (uint32_t at = point.address; at <= jump;) {
    if (at != point.address && targets.count(at) != 0) {
      if (live) {
        const std::string preparation = out.prepare_jump(at);
        if (!preparation.empty()) out.code(preparation);
      }
      out.place_label(at);
      const BodyWriter::LabelState state = out.label_state(at);
      out.restore({state.loaded, state.dirty});
      live = true;
    }
    if (!live) {
      at += 4;
      continue;
    }
    const Instruction i = decode(at, image.word(at));
    if (!i.is_transfer()) {
      lower_instruction(i, out);
      at += 4;
      continue;
    }
    live = lower_transfer(i, decode(at + 4, image.word(at + 4)), out);
    at += live ? 8 : 4;
  }
  if (copies != nullptr) copies->insert(out.copied_callees().begin(), out.copied_callees().end());
  std::string text = "// " + hex(point.address) + ", " + describe(point) + ", to its return at " + hex(jump) + ".\n";
  if (copy) text += "[[maybe_unused, gnu::always_inline]] static inline ";
  const std::string name = copy ? function_copy_name(point.address) : function_body_name(point.address);
  std::string prologue =
      body_prologue(function_body_name(point.address), std::to_string(plan.case_of(point.address)), copy);
  std::string wrapper;  // the original's own signature, over its entry with arguments
  std::string early;    // the entry with arguments trying the early way, if any
  if (!arguments.empty()) {
    const std::string entry = function_entry_name(point.address);
    wrapper = "uint64_t " + name + "(" + std::string(kBodyParameters) + ",\n";
    wrapper += "    [[maybe_unused]] uint16_t entry_case, tervalo::MemoryContext* view) {\n";
    wrapper += "  using namespace tervalo::unit;\n";
    wrapper += prologue.substr(0, prologue.find("  AllegrexContext& ctx"));
    wrapper += "  return " + entry + "(runtime, context, view";
    for (uint32_t index : arguments) wrapper += ", context->gpr[" + std::to_string(index) + "]";
    wrapper += ");\n}\n\n";
    // (It may call nothing that takes the runtime.) With an early way to
    // its return, the entry tries that and hands on to the whole body.
    early = early_return_text(image, plan, unit, names.hooks, point.address, jump, arguments, entry,
                              entry + "_in_full");
    if (!early.empty()) text += "[[gnu::noinline]] static ";
    text += "uint64_t " + (early.empty() ? entry : entry + "_in_full") + "([[maybe_unused]] " +
            std::string(kBodyParameters) + ",\n";
    text += "    tervalo::MemoryContext* view";
    for (uint32_t index : arguments) text += ", uint32_t in_r" + std::to_string(index);
    text += ") {\n";
    // Called from translated code only, always with a view.
    prologue = prologue.substr(prologue.find("  AllegrexContext& ctx"));
  } else {
    text += "uint64_t " + name + "(" + std::string(kBodyParameters) + ",\n";
    text += "    [[maybe_unused]] uint16_t entry_case, tervalo::MemoryContext* view) {\n";
  }
  text += "  using namespace tervalo;\n  using namespace tervalo::unit;\n";
  // Without a view the original runs under one of its own. A copy, entered
  // without the callee's level of chain_depth (enter_copy), takes it
  // wherever it calls out: there and into its unit body.
  text += prologue;
  text += out.local_declarations();
  for (uint32_t index : arguments) {
    text += "  r" + std::to_string(index) + " = in_r" + std::to_string(index) + ";\n";
  }
  if (out.has_indirect_jump()) text += "  uint32_t target;\n";
  text += out.finish();
  // (Every way out may leave before the return, through an import stub.)
  if (!out.has_indirect_jump()) return text + "}\n\n" + early + wrapper;
  // The body call's first indirect jump (far below kMaxIndirectHops): on
  // in the unit body when it stays in the page, else out.
  text += "indirect_jump:\n";
  const std::string on_in_unit = "return " + unit_jump_name(unit.index) + "(runtime, context, target, view);";
  text += "  if (target - " + hex(unit.page_start) + "u < 0x2000u) " +
          (copy ? "{\n    CallDepthGuard guard(*runtime);\n    " + on_in_unit + "\n  }\n" : on_in_unit + "\n");
  text += "  ctx.pc = target;\n  return 0;\n}\n\n";
  return text + early + wrapper;
}

// Copies are short functions that call nothing.
constexpr uint32_t kMostCopiedWords = 24;

}  // namespace

std::string unit_jump_name(uint32_t unit) { return "unit_jump_" + unit_number(unit); }

bool has_function_copy(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                       uint32_t address) {
  if (!has_function_body(image, plan, hooks, address)) return false;
  const uint16_t case_number = plan.case_of(address);
  const UnitPlan& unit = plan.unit_of(address);
  const uint32_t jump = function_end(image, plan, hooks, unit.resume_points[case_number - 1]);
  if ((jump - address) / 4 >= kMostCopiedWords) return false;
  for (uint32_t at = address; at < jump; at += 4) {
    const Instruction i = decode(at, image.word(at));
    if (!i.is_transfer() || i.flow == Flow::kJumpRegister) continue;
    // function_end lets only branches and jumps stay in the page.
    if (!i.has_direct_target() || i.target < unit.page_start || i.target >= unit.page_start + kPageSize) {
      return false;
    }
  }
  return true;
}

std::string function_copy_name(uint32_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "copy_of_%08X", address);
  return text;
}

std::string write_function_bodies(const GuestImage& image, const ProgramPlan& plan,
                                  const UnitPlan& unit, const OutputNames& names,
                                  std::set<uint32_t>* copies) {
  std::string text;
  BodyWriter::LabelStates live_in;
  bool planned = false;
  for (const ResumePoint& point : unit.resume_points) {
    const uint32_t jump = function_end(image, plan, names.hooks, point);
    if (jump == 0) continue;
    if (!planned) live_in = live_registers(image, plan, unit, names);
    planned = true;
    text += function_body_text(image, plan, unit, names, point, jump, false, live_in, copies);
  }
  if (text.empty()) return text;
  // The way back into the unit body for a function body's jump.
  const std::string body = "unit_body_" + unit_number(unit.index);
  text += "uint64_t " + unit_jump_name(unit.index) +
          "(tervalo::Runtime* runtime, tervalo::AllegrexContext* context, uint32_t target,\n"
          "    tervalo::MemoryContext* view) {\n";
  text += "  using namespace tervalo::unit;\n";
  text += "  if (const uint16_t entry = lookup_case(kCaseTable, std::size(kCaseTable), kFirstResumePoint, "
          "target); entry != 0) {\n";
  text += "    return " + body + "(runtime, context, static_cast<uint16_t>(entry | kArrivedByJump), view);\n  }\n";
  text += "  context->pc = target;\n  return 0;\n}\n\n";
  return text;
}

std::string write_function_copies(const GuestImage& image, const ProgramPlan& plan,
                                  const std::set<uint32_t>& copies, const OutputNames& names) {
  std::string text;
  std::map<uint32_t, BodyWriter::LabelStates> live_in;  // by unit
  for (uint32_t address : copies) {
    const UnitPlan& unit = plan.unit_of(address);
    const ResumePoint& point = unit.resume_points[plan.case_of(address) - 1];
    if (live_in.count(unit.index) == 0) live_in[unit.index] = live_registers(image, plan, unit, names);
    text += function_body_text(image, plan, unit, names, point, function_end(image, plan, names.hooks, point),
                               true, live_in[unit.index], nullptr);
  }
  if (text.empty()) return text;
  return "// Copies of short functions of other units that this unit calls, so that the\n"
         "// host compiler can inline them into the calls.\n" + text;
}

std::string function_body_declarations(const GuestImage& image, const ProgramPlan& plan,
                                       const UnitPlan& unit, const OutputNames& names) {
  std::string text;
  for (const ResumePoint& point : unit.resume_points) {
    if (function_end(image, plan, names.hooks, point) == 0) continue;
    text += "uint64_t " + function_body_name(point.address) +
            "(tervalo::Runtime*, tervalo::AllegrexContext*, uint16_t, tervalo::MemoryContext*);\n";
    if (!names.register_cache) continue;
    const std::vector<uint32_t> arguments = function_arguments(image, plan, names.hooks, point.address);
    if (arguments.empty()) continue;
    text += "uint64_t " + function_entry_name(point.address) +
            "(tervalo::Runtime*, tervalo::AllegrexContext*, tervalo::MemoryContext*";
    for (size_t n = 0; n < arguments.size(); ++n) text += ", uint32_t";
    text += ");\n";
  }
  if (text.empty()) return text;
  return text + "uint64_t " + unit_jump_name(unit.index) +
         "(tervalo::Runtime*, tervalo::AllegrexContext*, uint32_t, tervalo::MemoryContext*);\n";
}

}  // namespace unitgen

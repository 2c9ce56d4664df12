#pragma once

// Function bodies: a resume point entered from other units whose code
// reaches a return (`jr`) within a few dozen words, without a trap, a hook
// site, a call inside its own page or a loop, and whose branches inside the
// page go forward to no further than that return, gets, besides its case in the unit body, a host
// function of its own with the unit body's signature. A call or jump from
// another unit into it calls that function instead of the unit body:
// enter_unit's checks, depth and counting stay as they are; only the callee
// skips the unit body's switch and large frame. Calls and jumps out of the
// page inside it go as in the unit body.
//
// A function body does what the unit body does from that case: its first
// indirect jump ends it, as the body call's first; a target in its own page
// goes on in the unit body (entered through the unit's unit_jump_NNNN
// with kArrivedByJump, so the 2048-jump bound still counts that jump), any
// other target leaves with pc set.
//
// Function copies: a function body that is short and calls nothing is also
// written, as a static copy, into every unit that calls or jumps to it from
// outside its page, and those transfers use the copy, which the host
// compiler inlines into the call (calls of most such leaves are inlined
// at guest level instead, see inline_leaf.h; jumps to them and the other
// leaves' calls still use copies). The
// unit's flag, the chain limit, counting and tick stay as for any other
// transfer; the callee's level of chain_depth is taken only where it can
// be seen, on the copy's way into its unit body and around the tick
// (enter_copy). Copies of functions that call turned out slower
// (fibonacci) and are not made.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"

namespace unitgen {

struct OutputNames;

// Whether `address` (a resume point of a page unit) has a function body.
bool has_function_body(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                       uint32_t address);

// The address of the return jump that ends the function body at `address`,
// or 0 when it has none.
uint32_t function_body_return(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                              uint32_t address);

// "unit_function_08806000".
std::string function_body_name(uint32_t address);

// A function body that starts by reading registers has a second entry,
// for calls from translated code, that takes the first few of them as
// arguments in host registers (the caller neither stores them to the
// context nor the callee loads them back); the original with the unit
// body's signature loads them and calls it. The callee holds them as
// changed registers, so its call-outs, traps, cold paths and every way out
// write them to the context first, and the caller writes them itself
// before the checks of the call that may leave without entering the
// callee (bench/translated_bench: fibonacci).
// The registers passed, in order; none without such an entry.
inline constexpr size_t kMostArguments = 3;  // with runtime, context and view: the host's six
std::vector<uint32_t> function_arguments(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                                         uint32_t address);

// "unit_function_08806000_with_registers".
std::string function_entry_name(uint32_t address);

// Whether `address` has a function body that is copied into its callers.
bool has_function_copy(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
                       uint32_t address);

// "copy_of_08806000".
std::string function_copy_name(uint32_t address);

// "unit_jump_0003": the way from a function body of unit 3 back into the
// unit body at a resume point of its page.
std::string unit_jump_name(uint32_t unit);

// The function bodies of `unit` and its unit_jump function, for its
// source; "" when it has none. Adds the function copies they use to
// *copies.
std::string write_function_bodies(const GuestImage& image, const ProgramPlan& plan,
                                  const UnitPlan& unit, const OutputNames& names,
                                  std::set<uint32_t>* copies);

// The copies of the functions at `copies`, for the source of a unit that
// uses them (before its bodies).
std::string write_function_copies(const GuestImage& image, const ProgramPlan& plan,
                                  const std::set<uint32_t>& copies, const OutputNames& names);

// Their declarations, for the units header.
std::string function_body_declarations(const GuestImage& image, const ProgramPlan& plan,
                                       const UnitPlan& unit, const OutputNames& names);

}  // namespace unitgen

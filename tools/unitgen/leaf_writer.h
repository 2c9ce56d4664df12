#pragma once

// Leaf functions: a resume point entered from other units whose code
// reaches a `jr ra` within a few dozen words without a call, a trap or a
// hook site, its branches staying between the two, gets, besides its case
// in the unit body, a function of its own with the body's signature. A call or jump from another unit into it calls that function
// instead of the body: enter_unit's checks, depth and counting stay as they
// are; only the callee skips the body's switch and large frame.
//
// The leaf function does what the body does from that case: its one
// indirect jump counts as the body call's first, a return into its own page
// goes on in the body (entered with kArrivedByJump, so the 2048-jump bound
// still counts it), any other target leaves with pc set.

#include <cstdint>
#include <string>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"

namespace unitgen {

struct OutputNames;

// Whether `address` (a resume point of a page unit) starts a leaf.
bool is_leaf(const GuestImage& image, const ProgramPlan& plan, const HookMap& hooks,
             uint32_t address);

// "unit_leaf_08806000".
std::string leaf_name(uint32_t address);

// The leaf functions of `unit`, for its source; "" when it has none.
std::string write_leaf_functions(const GuestImage& image, const ProgramPlan& plan,
                                 const UnitPlan& unit, const OutputNames& names);

// Their declarations, for the units header.
std::string leaf_declarations(const GuestImage& image, const ProgramPlan& plan,
                              const UnitPlan& unit, const OutputNames& names);

}  // namespace unitgen

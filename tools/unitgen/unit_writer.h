#pragma once

// The C++ source of one translated unit (case table, entry, body,
// registration) and the header that declares every unit of a program.

#include <set>
#include <string>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"

namespace unitgen {

struct OutputNames {
  std::string name_space;   // the C++ namespace of everything generated
  std::string units_header; // include path of the declarations, e.g. "units.h"
  bool register_cache = true;  // keep general registers in locals within a block
  HookMap hooks{};             // the title's hook sites
};

// The guest code of a body, block after block, as BodyWriter wrote it.
struct BodyBlocks {
  std::string text;      // the case labels and their code
  std::string locals;    // declarations of the register locals used
  bool indirect = false; // some indirect jump needs the lookup after the switch
  std::set<uint32_t> copies;  // the function copies the blocks call
};
// Writes the blocks of out.unit(): from its first resume point to the end
// of its page, each resume point's code after its case label.
BodyBlocks write_body_blocks(BodyWriter& out);
// The blocks of a body with the register cache planned: the loaded set of
// every label first, then passes that widen the unflushed sets until they
// hold. Trap sites of the final pass go to *census.
BodyBlocks write_body(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
                      BodyKind kind, const OutputNames& names, TrapCensus* census);

// The first parameters of a body function. Neither pointer reaches what
// the other does: the runtime's fields the body touches (call depth,
// counters, flags) are none of the context's, and no body reads a context
// through the runtime. Telling the host compiler so lets it keep guest
// registers across the accounting of a call and forward the stores to the
// context that a call makes (bench/translated_bench: calls, fibonacci,
// n_body).
inline constexpr const char* kBodyParameters =
    "tervalo::Runtime* __restrict runtime, tervalo::AllegrexContext* __restrict context";

// The first statements of a body function after its `using` lines: the
// view check (`entry_case` names the case to run under its own view, with
// one more level of chain_depth when `raise_depth`) and the view's fields
// as locals.
std::string body_prologue(const std::string& body, const std::string& entry_case,
                          bool raise_depth = false);

// The statements of a body function after its `using` lines: the view
// check, the locals, the entry lookup (`lookup`, an expression of the
// uint32_t `target` giving a case number or 0), the switch with the
// blocks, and the indirect-jump lookup; ends with the closing brace.
std::string body_statements(const std::string& body, const std::string& lookup,
                            const BodyBlocks& blocks);

// The lines after the includes of a file holding unit bodies that turn off
// GCC's straight-line vectoriser for them (see unit_writer.cpp).
std::string no_store_packing();

// The declarations of the hook functions the units call (for units.h).
std::string hook_declarations(const HookMap& hooks);

// "unit_0003.cpp" and friends: the four-digit unit number.
std::string unit_number(uint32_t index);

std::string write_unit_source(const GuestImage& image, const ProgramPlan& plan,
                              const UnitPlan& unit, const OutputNames& names,
                              TrapCensus* census);

// A source for a unit number the build reserved but the range does not use.
std::string write_unused_unit_source(uint32_t index);

std::string write_units_header(const GuestImage& image, const ProgramPlan& plan,
                               const OutputNames& names);

}  // namespace unitgen

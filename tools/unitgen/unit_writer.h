#pragma once

// The C++ source of one translated unit (case table, entry, body,
// registration) and the header that declares every unit of a program.

#include <string>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"

namespace unitgen {

struct OutputNames {
  std::string name_space;   // the C++ namespace of everything generated
  std::string units_header; // include path of the declarations, e.g. "units.h"
  bool register_cache = true;  // keep general registers in locals within a block
};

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

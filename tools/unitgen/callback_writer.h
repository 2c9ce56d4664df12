#pragma once

// callback_entries.cpp: the callback-entry units the title lists and
// register_callback_entries, which binds each of their resume points under
// the unit's name where nothing is registered yet.

#include <string>
#include <vector>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"
#include "tools/unitgen/title_file.h"
#include "tools/unitgen/unit_writer.h"

namespace unitgen {

// REQUIRES: every callback has at least one resume point, all inside one
// page of the translated range (the generator checks this first).
std::string write_callback_source(const GuestImage& image, const ProgramPlan& plan,
                                  const std::vector<CallbackEntry>& callbacks,
                                  const OutputNames& names, TrapCensus* census);

}  // namespace unitgen

#pragma once

// Early returns. A function body that calls keeps a host stack frame and
// callee-saved registers for its calls, and pays for them on every entry,
// even where the guest function returns at once (the end of a recursion,
// a test of its argument). When such a function has a way from its entry to
// its return through plain integer code, loads and stores, forward
// branches and jumps only, its entry with arguments tries that way first,
// in a host function of its own that needs no frame:
//   - each branch on the way must go the way's direction, each load must
//     fall in RAM (a load of a word the way stored takes the stored value);
//   - stores are held back, in order, until the return, and must then all
//     fall in RAM below their end (0 under the write watch);
//   - when all of that holds, the stores are made in order, the registers
//     written back, and the return leaves as the function body's does;
//   - when anything does not hold, the unchanged arguments go to the whole
//     function body, which runs the call from its start. Nothing was
//     written before that decision, so the body sees the state the call
//     came in with, and its errors, the write watch and its exits stay
//     exactly as they are.
// bench/translated_bench: fibonacci (the way written inline into the
// callers instead, under enter_copy's accounting, was slower).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/unitgen/body_writer.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"

namespace unitgen {

// The host function `entry_name` with the early way of the function at
// `address` (whose return is the jump at `jump`), handing on to
// `full_name` (same parameters) when the way does not hold; "" when the
// function has no such way or calls nothing. `arguments` are the registers
// the entry takes as host arguments (in_rN).
std::string early_return_text(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
                              const HookMap& hooks, uint32_t address, uint32_t jump,
                              const std::vector<uint32_t>& arguments, const std::string& entry_name,
                              const std::string& full_name);

}  // namespace unitgen

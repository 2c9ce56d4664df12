#pragma once

// The draw path's link to the material audit: for every PRIM with a non-zero
// vertex count and an accepted vertex type, before any transform, on the
// emulation thread or the GE worker, the draw path calls it with the GE
// register file and the vertex count. Null by default, so a run without an
// audit pays one pointer test a draw. The program entry sets it before the
// run, while no list runs, and leaves it for the rest of the run.

#include <array>
#include <cstdint>

namespace tervalo {

using MaterialAuditLink = void (*)(const std::array<uint32_t, 256>& registers,
                                   uint32_t vertex_count);

inline MaterialAuditLink material_audit_link = nullptr;

}  // namespace tervalo

#pragma once

// The SPIR-V modules of the Vulkan renderer, compiled at build time from
// gpu/shaders/ge.vert (entry point "VSMain") and gpu/shaders/ge.frag
// ("PSMain") and checked by spirv-val.

#include <cstdint>
#include <span>

namespace tervalo {

std::span<const uint32_t> ge_vertex_spirv();
std::span<const uint32_t> ge_fragment_spirv();

}  // namespace tervalo

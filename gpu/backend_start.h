#pragma once

// How the program entry starts the GPU backend:
// - DirectX12 starts the Direct3D 12 side in the Windows build (its own
//   fallback and strict rules apply); in the Linux build, where Direct3D 12
//   does not exist, it starts Vulkan, after the line "[ge-backend] Direct3D
//   12 is not part of the Linux build; using Vulkan";
// - when Vulkan cannot start and nothing chose it (no Backend line in a
//   settings file, no TERVALO_GE_BACKEND before the start), or it stands in
//   for DirectX12, the software renderer starts after the line
//   "[ge-backend] Vulkan could not start (<reason>); using the software
//   renderer";
// - a Vulkan that was chosen and cannot start is fatal.
// The backend that starts is written back to host_settings().
//
// Main thread, during start-up.

#include <string>
#include <vector>

namespace tervalo {

// Starts the configured backend with the rules above. `lines` receives the
// lines to log, in order. False with the reason in `error` when the start is
// fatal.
bool gpu_start_backend(bool backend_chosen, std::string* error, std::vector<std::string>* lines);

}  // namespace tervalo

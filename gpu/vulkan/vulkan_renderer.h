#pragma once

// The Vulkan renderer's lifecycle and window: initialisation (loader,
// instance, device, long-lived objects), shutdown, the window surface and
// the swap chain. The state is vulkan_state() (gpu/vulkan/vulkan_state.h).
//
// Main thread only.

#include <cstdint>
#include <string>

namespace tervalo {

// Shuts down, then brings the renderer up from host_settings(). On failure
// shuts down again, leaves the reason in `error` and in the status message,
// with configured_backend 2, and returns false. Bring-up errors: "Vulkan
// loader missing: install the graphics card's Vulkan driver",
// "vkGetInstanceProcAddr unavailable", "Vulkan entry point missing: <name>",
// "No Vulkan graphics queue found", "No compatible Vulkan memory type" and the
// check_vk texts of the calls.
bool vulkan_initialize(std::string* error);
// The steps of vulkan_initialize; throws std::runtime_error.
void vulkan_bring_up();
// Destroys whatever exists, unloads the loader and resets the state to a
// freshly constructed one.
void vulkan_shutdown();

// Ready and not failed.
bool vulkan_native_active();

// Drops the swap chain and surface, remembers `window` (null detaches) and,
// when ready, makes the window's surface and swap chain. An error is
// reported (report_vulkan_error) and marks the renderer failed.
void vulkan_attach_window(void* window);
// Makes the swap chain for the window's current drawable size when it has
// none or its extent differs; nothing for a 0 side. Throws on errors.
void vulkan_ensure_swap_chain();
// The same for a given client size.
void vulkan_ensure_swap_chain_for(uint32_t client_width, uint32_t client_height);
// Destroys the swap chain, its images' semaphores and forgets its extent.
void vulkan_destroy_swap_chain();

}  // namespace tervalo

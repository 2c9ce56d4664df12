// A Vulkan loader that lacks one entry point: it forwards every lookup to the
// system's loader except vkCmdCopyImage, for which it has nothing.

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

namespace {

// vkGetInstanceProcAddr of the system's loader, null without one.
PFN_vkGetInstanceProcAddr system_lookup() {
#ifdef _WIN32
  const HMODULE real = LoadLibraryExW(L"vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return real ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(
                    reinterpret_cast<void*>(GetProcAddress(real, "vkGetInstanceProcAddr")))
              : nullptr;
#else
  void* real = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  return real ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(real, "vkGetInstanceProcAddr")) : nullptr;
#endif
}

}  // namespace

#ifdef _WIN32
#define PARTIAL_LOADER_EXPORT __declspec(dllexport)
#else
#define PARTIAL_LOADER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PARTIAL_LOADER_EXPORT PFN_vkVoidFunction vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  static const PFN_vkGetInstanceProcAddr lookup = system_lookup();
  if (lookup == nullptr || std::strcmp(name, "vkCmdCopyImage") == 0) return nullptr;
  return lookup(instance, name);
}

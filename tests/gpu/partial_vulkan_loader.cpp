// A Vulkan loader that lacks one entry point: it forwards every lookup to the
// system's loader except vkCmdCopyImage, for which it has nothing.

#include <dlfcn.h>

#include <cstring>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

extern "C" __attribute__((visibility("default"))) PFN_vkVoidFunction vkGetInstanceProcAddr(
    VkInstance instance, const char* name) {
  static void* real = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (real == nullptr || std::strcmp(name, "vkCmdCopyImage") == 0) return nullptr;
  static const auto lookup =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(real, "vkGetInstanceProcAddr"));
  return lookup(instance, name);
}

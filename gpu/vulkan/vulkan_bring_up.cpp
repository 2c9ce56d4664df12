// Loading the Vulkan loader, the instance, the device and the long-lived
// objects of the renderer; initialisation and shutdown.

#include <cstring>
#include <vector>

#include "gpu/shaders/ge_shaders.h"
#include "gpu/vulkan/vulkan_choices.h"
#include "gpu/vulkan/vulkan_draw.h"
#include "gpu/vulkan/vulkan_renderer.h"
#include "gpu/vulkan/vulkan_state.h"
#include "platform/platform.h"
#include "runtime/environment.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// The loader's file name (on Windows taken from the system directory only).
// TERVALO_VULKAN_LOADER, when set and not empty, names another library
// instead (tests name one that does not exist).
std::string loader_name() {
  const std::optional<std::string> name = env_value("TERVALO_VULKAN_LOADER");
#ifdef _WIN32
  return name && !name->empty() ? *name : "vulkan-1.dll";
#else
  return name && !name->empty() ? *name : "libvulkan.so.1";
#endif
}

// The exception ends bring-up; vulkan_initialize catches it and turns its text into the error
// message.
[[noreturn]] void throw_missing_entry_point(const char* name) {
  throw std::runtime_error(std::string("Vulkan entry point missing: ") + name);
}

// Looks up one function and stores it with the pointer type of the field passed in. A null
// instance is valid only for the few functions Vulkan offers before an instance exists. A missing
// name throws, so no null pointer is left behind by a completed bring-up.
template <typename Function>
void resolve(VkInstance instance, const char* name, Function& out) {
  VulkanGeState& s = vulkan_state();
  out = reinterpret_cast<Function>(s.vk.vkGetInstanceProcAddr(instance, name));
  if (out == nullptr) throw_missing_entry_point(name);
}

void load_loader() {
  VulkanGeState& s = vulkan_state();
  // Stored in the state before anything can throw, so the shutdown after a failed start finds the
  // handle and unloads the library.
  s.loader = kestrin::platform::load_library(loader_name());
  if (s.loader == nullptr) {
    throw std::runtime_error("Vulkan loader missing: install the graphics card's Vulkan driver");
  }
  // The one function taken from the library's own symbols; resolve() obtains the others through
  // it.
  s.vk.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
      kestrin::platform::library_symbol(s.loader, "vkGetInstanceProcAddr"));
  if (s.vk.vkGetInstanceProcAddr == nullptr) {
    throw std::runtime_error("vkGetInstanceProcAddr unavailable");
  }
}

// Asks for the count, then for the list. Failure of either call yields an empty list and no
// exception, leaving it to choose_instance_extensions to deal with having no offers.
std::vector<std::string> offered_instance_extensions() {
  VulkanGeState& s = vulkan_state();
  uint32_t count = 0;
  std::vector<VkExtensionProperties> properties;
  if (s.vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) == VK_SUCCESS) {
    properties.resize(count);
    if (s.vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, properties.data()) !=
        VK_SUCCESS) {
      // Also reached on VK_INCOMPLETE, when the list grew between the two calls; the partial list
      // is dropped.
      count = 0;
    }
  }
  std::vector<std::string> names;
  // Bounded by both numbers: the second call may lower count, and after a failed first call
  // properties is empty whatever count holds.
  for (uint32_t i = 0; i < count && i < properties.size(); ++i) {
    names.emplace_back(properties[i].extensionName);
  }
  return names;
}

void create_instance() {
  VulkanGeState& s = vulkan_state();
  // These two are needed before an instance exists, so they are looked up with a null instance.
  resolve(VK_NULL_HANDLE, "vkCreateInstance", s.vk.vkCreateInstance);
  resolve(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties",
          s.vk.vkEnumerateInstanceExtensionProperties);
  const std::vector<std::string> names = choose_instance_extensions(offered_instance_extensions());
  std::vector<const char*> extensions;
  // The pointers refer to the strings in names, which must stay alive and unchanged until the
  // instance has been created.
  for (const std::string& name : names) extensions.push_back(name.c_str());
  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Kestrin Vigil";
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
  auto ci = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  ci.ppEnabledExtensionNames = extensions.data();
  const PFN_vkCreateInstance create = s.vk.vkCreateInstance;
  check_vk(create(&ci, nullptr, &s.instance), "create(&ci, nullptr, &s.instance)");
// Expands to one resolve() per function in the list, now with the real instance. A single missing
// function fails the start, so code that runs with a device can count on the whole table.
#define KESTRIN_VULKAN_RESOLVE(name) resolve(s.instance, #name, s.vk.name);
  KESTRIN_VULKAN_FUNCTIONS(KESTRIN_VULKAN_RESOLVE)
#undef KESTRIN_VULKAN_RESOLVE
}

void choose_physical_device() {
  VulkanGeState& s = vulkan_state();
  uint32_t count = 0;
  check_vk(s.vk.vkEnumeratePhysicalDevices(s.instance, &count, nullptr),
           "vkEnumeratePhysicalDevices(s.instance, &count, nullptr)");
  std::vector<VkPhysicalDevice> gpus(count);
  check_vk(s.vk.vkEnumeratePhysicalDevices(s.instance, &count, gpus.data()),
           "vkEnumeratePhysicalDevices(s.instance, &count, gpus.data())");
  // The second call may report fewer devices than the first, so the tail that was not filled in is
  // cut off.
  gpus.resize(count);
  // gpus, candidates and names share one index: each pass of the loop adds exactly one entry to
  // both lists, because choice->device is used to look up all of them. Skipping a device in the
  // loop would break that.
  std::vector<VulkanDeviceCandidate> candidates;
  std::vector<std::string> names;
  for (VkPhysicalDevice gpu : gpus) {
    VkPhysicalDeviceProperties properties;
    s.vk.vkGetPhysicalDeviceProperties(gpu, &properties);
    uint32_t family_count = 0;
    s.vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    s.vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, families.data());
    VulkanDeviceCandidate c;
    c.discrete = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    for (uint32_t f = 0; f < family_count; ++f) {
      // Takes the first family with graphics support. A device without one is still added, with
      // graphics_family at its default, to keep the indices aligned.
      if (families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        c.graphics_family = f;
        break;
      }
    }
    candidates.push_back(c);
    names.emplace_back(properties.deviceName);
  }
  const std::optional<VulkanDeviceChoice> choice = choose_vulkan_device(candidates);
  if (!choice) throw std::runtime_error("No Vulkan graphics queue found");
  s.gpu = gpus[choice->device];
  s.family = choice->family;
  // Starts the status message with the device name; vulkan_bring_up appends its suffix later.
  s.status.message = names[choice->device];
  s.status.device_count = count;
}

void create_device() {
  VulkanGeState& s = vulkan_state();
  s.vk.vkGetPhysicalDeviceMemoryProperties(s.gpu, &s.memory_properties);
  VkPhysicalDeviceProperties properties;
  s.vk.vkGetPhysicalDeviceProperties(s.gpu, &properties);
  const VkPhysicalDeviceLimits& limits = properties.limits;
  // The limits are bit masks of sample counts, and colour, depth and stencil are all rendered at
  // the same count, so only counts present in all three qualify. For example 0x0F & 0x0F & 0x05 =
  // 0x05 leaves 1 and 4 samples to choose from.
  s.msaa = choose_vulkan_msaa(host_settings().Rendering.MSAA,
                              limits.framebufferColorSampleCounts &
                                  limits.framebufferDepthSampleCounts &
                                  limits.framebufferStencilSampleCounts);
  const float priority = 1.0f;
  auto qi = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  qi.queueFamilyIndex = s.family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  // The swap chain extension is requested unconditionally, so a device that lacks it fails at
  // vkCreateDevice.
  const char* extension = "VK_KHR_swapchain";
  auto di = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = 1;
  di.ppEnabledExtensionNames = &extension;
  check_vk(s.vk.vkCreateDevice(s.gpu, &di, nullptr, &s.device),
           "vkCreateDevice(s.gpu, &di, nullptr, &s.device)");
  s.vk.vkGetDeviceQueue(s.device, s.family, 0, &s.queue);

  auto cp = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets the single command buffer be reset and recorded again by itself, without resetting the
  // whole pool.
  cp.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  cp.queueFamilyIndex = s.family;
  check_vk(s.vk.vkCreateCommandPool(s.device, &cp, nullptr, &s.pool),
           "vkCreateCommandPool(s.device, &cp, nullptr, &s.pool)");
  auto ca = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ca.commandPool = s.pool;
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = 1;
  check_vk(s.vk.vkAllocateCommandBuffers(s.device, &ca, &s.cmd),
           "vkAllocateCommandBuffers(s.device, &ca, &s.cmd)");
}

void create_render_pass() {
  VulkanGeState& s = vulkan_state();
  const VkSampleCountFlagBits samples = static_cast<VkSampleCountFlagBits>(s.msaa);
  VkAttachmentDescription attachments[3] = {};
  // Attachment 0 is the colour image, 1 depth and stencil, 2 the single-sample resolve image.
  // Colour, depth and stencil are loaded and stored, so a pass can end and a later one can go on
  // drawing over the same contents.
  attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  attachments[0].samples = samples;
  attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  // Initial, subpass and final layouts are the same, so the pass makes no transition itself: the
  // images must already be in these layouts when it begins.
  attachments[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachments[1] = attachments[0];
  attachments[1].format = VK_FORMAT_D32_SFLOAT_S8_UINT;
  attachments[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  attachments[2] = attachments[0];
  attachments[2].samples = VK_SAMPLE_COUNT_1_BIT;
  // The resolve writes the whole render area, so the old contents need not be loaded.
  attachments[2].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color;
  subpass.pDepthStencilAttachment = &depth;
  // Vulkan allows a resolve only from a multisampled source. At one sample the pass has two
  // attachments instead of three, and framebuffers made for it must supply the matching number of
  // views.
  if (s.msaa != 1) subpass.pResolveAttachments = &resolve;
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  // Makes writes from any earlier work, such as copies or a previous pass, finish and become
  // visible before this pass tests depth or touches colour.
  dependency.srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  dependency.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstAccessMask =
      VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  auto rp = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = s.msaa != 1 ? 3 : 2;
  rp.pAttachments = attachments;
  rp.subpassCount = 1;
  rp.pSubpasses = &subpass;
  rp.dependencyCount = 1;
  rp.pDependencies = &dependency;
  check_vk(s.vk.vkCreateRenderPass(s.device, &rp, nullptr, &s.pass),
           "vkCreateRenderPass(s.device, &rp, nullptr, &s.pass)");
}

void create_layouts() {
  VulkanGeState& s = vulkan_state();
  VkDescriptorSetLayoutBinding bindings[2] = {};
  bindings[0].binding = 0;
  bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  bindings[0].descriptorCount = 1;
  bindings[0].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  // Image and sampler are separate descriptors, at bindings 0 and 1, both read by the fragment
  // stage only. The binding numbers have to agree with the fragment shader.
  bindings[1] = bindings[0];
  bindings[1].binding = 1;
  bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  auto sl = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  sl.bindingCount = 2;
  sl.pBindings = bindings;
  check_vk(s.vk.vkCreateDescriptorSetLayout(s.device, &sl, nullptr, &s.set_layout),
           "vkCreateDescriptorSetLayout(s.device, &sl, nullptr, &s.set_layout)");
  // Each set uses one image and one sampler, so 16384 of each is exactly enough for the 16384 sets
  // in maxSets.
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16384},
                                         {VK_DESCRIPTOR_TYPE_SAMPLER, 16384}};
  auto dp = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Allows single sets to be returned to the pool; without the flag only a reset of the whole pool
  // would release them.
  dp.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  dp.maxSets = 16384;
  dp.poolSizeCount = 2;
  dp.pPoolSizes = sizes;
  check_vk(s.vk.vkCreateDescriptorPool(s.device, &dp, nullptr, &s.descriptors),
           "vkCreateDescriptorPool(s.device, &dp, nullptr, &s.descriptors)");
  // 128 bytes is the push constant size that every Vulkan device must support. Both stages share
  // the one range, so updates must name both stage flags.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128};
  auto pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &s.set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &push;
  check_vk(s.vk.vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout),
           "vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout)");
}

void create_shader_modules() {
  VulkanGeState& s = vulkan_state();
  auto sm = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // codeSize counts bytes while pCode points to 32-bit words, hence size_bytes() and not size().
  sm.codeSize = ge_vertex_spirv().size_bytes();
  sm.pCode = ge_vertex_spirv().data();
  check_vk(s.vk.vkCreateShaderModule(s.device, &sm, nullptr, &s.vs),
           "vkCreateShaderModule(s.device, &sm, nullptr, &s.vs)");
  sm.codeSize = ge_fragment_spirv().size_bytes();
  sm.pCode = ge_fragment_spirv().data();
  check_vk(s.vk.vkCreateShaderModule(s.device, &sm, nullptr, &s.ps),
           "vkCreateShaderModule(s.device, &sm, nullptr, &s.ps)");
}

}  // namespace

// Builds the renderer in dependency order: loader, instance, physical device, device, then the
// objects made from the device. Failures leave by exception with the state half filled;
// vulkan_shutdown can take down such a state, so nothing is undone here.
void vulkan_bring_up() {
  VulkanGeState& s = vulkan_state();
  load_loader();
  create_instance();
  choose_physical_device();
  create_device();
  const PixelSize size = internal_render_size(host_settings().Rendering);
  // At least 1 x 1: Vulkan accepts no buffer of size 0, and VulkanBackend::present_rect divides by
  // both sides.
  s.render_width = std::max<uint32_t>(size.width, 1);
  s.render_height = std::max<uint32_t>(size.height, 1);
  // 0x2000000 bytes are 32 MiB for vertices.
  s.vertex_buffer = vulkan_create_buffer(0x2000000, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  // Four bytes per pixel, multiplied in 64 bits: a 960 x 544 render needs 2,088,960 bytes.
  s.readback_buffer = vulkan_create_buffer(uint64_t{s.render_width} * s.render_height * 4,
                                           VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  create_render_pass();
  create_layouts();
  create_shader_modules();
  GeDrawState white;
  white.clamp_s = 1;
  white.clamp_t = 1;
  // One texel of four 0xFF bytes, a 1 x 1 white image with a single level.
  s.default_texture.upload(white, 1, 1, 1, std::vector<uint8_t>(4, 0xFF));
  auto sem = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  check_vk(s.vk.vkCreateSemaphore(s.device, &sem, nullptr, &s.acquired),
           "vkCreateSemaphore(s.device, &sem, nullptr, &s.acquired)");

  // Set only once everything above has succeeded; until then display_framebuffer and
  // presented_framebuffer answer 0.
  s.ready = true;
  GeBackendStatus& st = s.status;
  st.configured_backend = 2;
  st.active_backend = 2;
  st.feature_flags[0] = st.feature_flags[1] = st.feature_flags[2] = st.feature_flags[5] = 1;
  st.render_width = s.render_width;
  st.render_height = s.render_height;
  st.queue_family = s.family;
  st.depth_attachment = 1;
  st.alpha_shader = 1;
  st.fog_shader = 1;
  st.msaa = s.msaa;
  // Appends to the device name that choose_physical_device stored, so it has to run after it.
  st.message += "; native Vulkan, GE vertex lighting";
}

bool vulkan_initialize(std::string* error) {
  // Starts from an empty state, so a second start does not overwrite, and so leak, the handles of
  // the first.
  vulkan_shutdown();
  try {
    vulkan_bring_up();
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    // Has to come before the status is written, because shutdown replaces the whole state and
    // would erase the message. active_backend keeps its default, which sets a failed start apart
    // from a running Vulkan renderer.
    vulkan_shutdown();
    VulkanGeState& s = vulkan_state();
    s.status.configured_backend = 2;
    s.status.message = *error;
    return false;
  }
}

// Takes down a complete or a half-built renderer, and finds no device or instance left if called
// again. Device objects go before the device, the surface before the instance, and the library
// last.
void vulkan_shutdown() {
  VulkanGeState& s = vulkan_state();
  if (s.device != VK_NULL_HANDLE) {
    // Nothing may be destroyed while the GPU still uses it. After this wait the unfinished
    // recording is simply abandoned.
    s.vk.vkDeviceWaitIdle(s.device);  // the result does not matter here
    s.recording = false;
    vulkan_destroy_swap_chain();
    for (auto& [key, pipeline] : s.pipelines) s.vk.vkDestroyPipeline(s.device, pipeline, nullptr);
    for (auto& [address, target] : s.targets) vulkan_destroy_target(target);
    // destroy() releases the GPU objects but leaves the map entries; the assignment at the end
    // empties the maps. This runs while the descriptor pool and the device still exist.
    for (auto& [key, texture] : s.textures) texture.destroy();
    s.default_texture.destroy();
    vulkan_destroy_buffer(s.vertex_buffer);
    vulkan_destroy_buffer(s.readback_buffer);
    // After a bring-up that stopped halfway, some handles are still null and are passed over.
    const auto destroy = [&](auto function, auto& handle) {
      if (handle != VK_NULL_HANDLE) function(s.device, handle, nullptr);
    };
    destroy(s.vk.vkDestroySemaphore, s.acquired);
    destroy(s.vk.vkDestroyShaderModule, s.vs);
    destroy(s.vk.vkDestroyShaderModule, s.ps);
    destroy(s.vk.vkDestroyPipelineLayout, s.layout);
    destroy(s.vk.vkDestroyDescriptorPool, s.descriptors);
    destroy(s.vk.vkDestroyDescriptorSetLayout, s.set_layout);
    destroy(s.vk.vkDestroyRenderPass, s.pass);
    // Destroying the pool also frees the command buffer allocated from it, so s.cmd needs no call
    // of its own.
    destroy(s.vk.vkDestroyCommandPool, s.pool);
    s.vk.vkDestroyDevice(s.device, nullptr);
  }
  // The surface belongs to the instance, so it is outside the device block. Its swap chain was
  // destroyed above, which Vulkan requires first.
  if (s.surface != VK_NULL_HANDLE) s.vk.vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
  // The instance can exist without this function pointer when create_instance threw while
  // resolving the table.
  if (s.instance != VK_NULL_HANDLE && s.vk.vkDestroyInstance != nullptr) {
    s.vk.vkDestroyInstance(s.instance, nullptr);
  }
  // The Vulkan function pointers lead into this library, so it can go only after the last Vulkan
  // call.
  kestrin::platform::unload_library(s.loader);
  // Nulls the handles and also forgets window, display_address and smooth_fog, so those have to be
  // set after vulkan_initialize, not before.
  s = VulkanGeState{};
}

}  // namespace tervalo

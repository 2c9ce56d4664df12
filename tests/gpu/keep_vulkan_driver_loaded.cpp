// Keeps the Vulkan loader and the driver that VK_ICD_FILENAMES names mapped
// until the process ends. The loader unloads the driver with the last
// instance, and the renderer and SDL unload the loader; what they keep for
// the life of the process (the shader compiler's caches, the loader's names)
// is then reported by the leak checker against an unnamed module, which no
// suppression can name. Kept loaded, that memory stays reachable.

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The "library_path" of the driver's manifest, as the loader opens it.
std::string driver_path() {
  const char* manifest = std::getenv("VK_ICD_FILENAMES");
  if (manifest == nullptr) return "";
  std::ifstream in(manifest);
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  const size_t key = json.find("\"library_path\"");
  if (key == std::string::npos) return "";
  const size_t open = json.find('"', json.find(':', key));
  const size_t close = json.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  return json.substr(open + 1, close - open - 1);
}

bool keep_loaded() {
  dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NODELETE);
  const std::string driver = driver_path();
  return !driver.empty() && dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
}

const bool kept = keep_loaded();

}  // namespace

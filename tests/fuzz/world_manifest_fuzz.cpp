// Fuzz target for the world-geometry manifest: the input is the manifest's
// text. Its model paths name writer-made models held in memory (by file
// name: "grid.msh", "hill.msh"; any other name fails to load). A manifest
// that reads is matched against strip draws through, beside and far from
// its grid. No input may crash; a refusal must come with a message and no
// geometry, success with no message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "overrides/world_manifest.h"
#include "tests/overrides/world_grid.h"

namespace {

using namespace kestrin::overrides;

world_grid::Grid fuzz_grid(bool hills) {
  world_grid::Grid g;
  g.columns = 6;
  g.rows = 3;
  g.spacing = 0.37f;
  g.hills = hills;
  g.diffuse = hills ? "hill.png" : "grid.png";
  return g;
}

const std::map<std::string, Model>& models() {
  static const std::map<std::string, Model> held = {
      {"grid.msh", world_grid::built_model(world_grid::grid_msh(fuzz_grid(false)))},
      {"hill.msh", world_grid::built_model(world_grid::grid_msh(fuzz_grid(true)))},
  };
  return held;
}

bool load_held(const std::filesystem::path& path, Model* model, std::string* error) {
  const auto it = models().find(path.filename().string());
  if (it == models().end()) {
    *error = "not held";
    return false;
  }
  *model = it->second;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error = "sentinel";
  const std::unique_ptr<WorldGeometry> geometry =
      read_world_geometry_text(text, "/nonexistent-world-fuzz/manifests", &error, &load_held);
  if (geometry == nullptr) {
    if (error.empty() || error == "sentinel") std::abort();
    return 0;
  }
  if (!error.empty() || geometry->model_count < 1 || geometry->model_count > kWorldMaxModels) std::abort();

  const world_grid::Grid g = fuzz_grid(false);
  std::vector<std::vector<std::array<float, 3>>> draws = {g.strip(0, 0, 6), g.strip(2, 1, 2), g.strip(1, 2, 1)};
  draws.push_back(draws[1]);
  for (auto& p : draws.back()) p[1] += 0.002f;
  draws.push_back({{1e9f, 0, 0}, {1e9f, 1, 0}, {1e9f, 0, 1}});
  draws.push_back({{std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 1, 0}, {0, 0, 1}});
  for (const auto& positions : draws) {
    try {
      const std::shared_ptr<const Model> model = build_converted_world_model(*geometry, positions);
      if (model != nullptr) {
        size_t vertices = 0;
        for (const ModelPart& part : model->parts) vertices += part.vertices.size();
        if (model->parts.empty() || vertices == 0 || vertices % 3 != 0 || vertices > 3 * positions.size()) {
          std::abort();
        }
      }
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "Invalid world coordinate") std::abort();
    }
  }
  WorldDrawCounters counters;
  take_world_draw_counters(*geometry, &counters);
  if (counters.attempted_draws != draws.size() || counters.matched_draws > counters.attempted_draws) std::abort();
  return 0;
}

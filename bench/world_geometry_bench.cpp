// Converted world geometry in the model replacement benchmark, one thread,
// on a generated world: 32 writer-made grid models of 125 x 125 quads
// (1,000,000 triangles) with spacing 0.2 and a height field, side by side.
// - build_converted_world_model for a frame of 300 strip draws of 20
//   triangles, nine in ten on the grid and one in ten beside it (target:
//   2 ms, an eighth of a vblank), beside the plain reference matcher of the
//   tests (27 ordered-map searches a triangle);
// - loading the world's manifest: the time, and the memory per indexed
//   triangle (the allocator's growth, and the index's own count of its
//   bytes).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "overrides/model_loader.h"
#include "overrides/world_manifest.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/world_grid.h"
#include "tests/overrides/world_reference.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrin::overrides;

constexpr uint32_t kModels = 32;

world_grid::Grid world_model(uint32_t m) {
  world_grid::Grid g;
  g.columns = 125;
  g.rows = 125;
  g.spacing = 0.2f;
  g.x0 = static_cast<float>(m) * 25.0f;
  g.hills = true;
  g.diffuse = "ground.png";
  return g;
}

// The world's files, written once: the models, their image and the manifest.
const fs::path& world_directory() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "kestrin-world-bench";
    fs::create_directories(d);
    const image_files::Bytes pixels(16, 0x80);
    image_files::write_file(d / "ground.png", image_files::png_rgba(2, 2, pixels));
    std::string manifest = "KV_WORLD 1 1 1 1 " + std::to_string(kModels) + "\n";
    for (uint32_t m = 0; m < kModels; ++m) {
      const std::string name = "part" + std::to_string(m) + ".msh";
      msh_writer::write(d / name, msh_writer::encode(world_grid::grid_msh(world_model(m))));
      manifest += name + "\n";
    }
    std::ofstream(d / "world.txt", std::ios::binary) << manifest;
    return d;
  }();
  return dir;
}

std::string manifest_text() {
  std::ifstream in(world_directory() / "world.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<WorldGeometry> load_world() {
  std::string error;
  std::unique_ptr<WorldGeometry> world = read_world_geometry_text(manifest_text(), world_directory(), &error);
  if (world == nullptr) throw std::runtime_error(error);
  return world;
}

// 300 strips of 10 quads (20 triangles); every tenth lifted 0.5 off the grid.
std::vector<std::vector<std::array<float, 3>>> frame_draws() {
  std::mt19937 random(300);
  std::vector<std::vector<std::array<float, 3>>> draws;
  for (int d = 0; d < 300; ++d) {
    const world_grid::Grid g = world_model(random() % kModels);
    auto strip = g.strip(random() % (g.columns - 10), random() % g.rows, 10);
    if (d % 10 == 9) {
      for (auto& p : strip) p[1] += 0.5f;
    }
    draws.push_back(std::move(strip));
  }
  return draws;
}

// Bytes the allocator has handed out and not taken back.
uint64_t allocated_bytes() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

void BM_WorldFrame(benchmark::State& state) {
  const std::unique_ptr<WorldGeometry> world = load_world();
  const auto draws = frame_draws();
  uint64_t matched = 0;
  for (auto _ : state) {
    for (const auto& positions : draws) matched += build_converted_world_model(*world, positions) != nullptr;
  }
  state.counters["matched_per_frame"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMillisecond);

void BM_WorldFrameReference(benchmark::State& state) {
  world_reference::World reference;
  std::vector<Model> models(kModels);
  for (uint32_t m = 0; m < kModels; ++m) {
    models[m] = world_grid::built_model(world_grid::grid_msh(world_model(m)));
    world_reference::build(reference, models[m], {1, 1, 1}, {0, 0, 0}, {});
  }
  const auto draws = frame_draws();
  uint64_t matched = 0;
  for (auto _ : state) {
    for (const auto& positions : draws) matched += world_reference::match(reference, positions) != nullptr;
  }
  state.counters["matched_per_frame"] = static_cast<double>(matched) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorldFrameReference)->Unit(benchmark::kMillisecond);

void BM_LoadWorldManifest(benchmark::State& state) {
  world_directory();
  double allocated_per_triangle = 0, index_per_triangle = 0;
  for (auto _ : state) {
    const uint64_t before = allocated_bytes();
    std::unique_ptr<WorldGeometry> world = load_world();
    const double triangles = static_cast<double>(world->records.size());
    allocated_per_triangle = static_cast<double>(allocated_bytes() - before) / triangles;
    // Records, materials and the cell table's slots.
    index_per_triangle = (static_cast<double>(world->records.capacity() * sizeof(WorldTriangle)) +
                          static_cast<double>(world->materials.size() * sizeof(ModelPart)) +
                          static_cast<double>(world->cells.capacity() * WorldCellTable::slot_bytes())) /
                         triangles;
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.counters["allocated_bytes_per_triangle"] = allocated_per_triangle;
  state.counters["index_bytes_per_triangle"] = index_per_triangle;
}
BENCHMARK(BM_LoadWorldManifest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

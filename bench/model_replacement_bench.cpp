// Replacement models, one thread. Models load on the draw thread the first
// time they are seen, so each case is one first sight:
// - parse_msh and build_override_model of a writer-made 20,000-triangle
//   model at the end of a 4-deep hierarchy (target: 10 ms, under a vblank);
// - the same for the 1,000,000-corner maximum (target: 300 ms);
// - load_msh_model of the 20,000-triangle model with two 1024 x 1024 PNG
//   images beside it, against the two decodes plus parse and build done
//   bare (target: at most 1.2x).
// Skinned models, which deform on the draw thread every frame:
// - SkinModel::apply_pose of 10 models of 5,001 vertices with four
//   influences each, model copies included (target: 2 ms per frame in all);
// - PoseStore::push_part, per part of a 16-part submission;
// - load_skin_files of a 20,001-vertex candidate from disk.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "overrides/image_decoder.h"
#include "overrides/model_builder.h"
#include "overrides/model_loader.h"
#include "overrides/msh_file.h"
#include "overrides/pose_store.h"
#include "overrides/skin_model.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/msh_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrin::overrides;

// `triangles` triangles on the deepest of four models in a chain.
msh_writer::Bytes hierarchy_model(uint32_t triangles, const std::string& diffuse = "",
                                  const std::string& normal = "") {
  msh_writer::File f = msh_writer::grid_file(triangles, diffuse);
  if (!normal.empty()) {
    f.materials[0].images[1] = normal;
    f.materials[0].render_type = 27;
  }
  msh_writer::Model deepest = f.models[0];
  f.models.clear();
  const char* names[4] = {"root", "hip", "arm", "hand"};
  for (uint32_t i = 0; i < 4; ++i) {
    msh_writer::Model m = i == 3 ? deepest : msh_writer::Model{};
    m.name = names[i];
    m.parent = i == 0 ? "" : names[i - 1];
    m.index = i + 1;
    m.tran = std::array<float, 10>{1.5f, 1.5f, 1.5f, 0.1f, 0.2f, 0.3f, 0.9f, 1.0f, 2.0f, 3.0f};
    f.models.push_back(m);
  }
  return msh_writer::encode(f);
}

void parse_and_build(const msh_writer::Bytes& bytes) {
  MshFile file;
  Model model;
  std::string error;
  if (!parse_msh(bytes, &file, &error) || !build_override_model(file, &model, &error)) {
    throw std::runtime_error(error);
  }
  benchmark::DoNotOptimize(model.parts.data());
}

void BM_ParseAndBuild(benchmark::State& state) {
  const msh_writer::Bytes bytes = hierarchy_model(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) parse_and_build(bytes);
  state.counters["corners"] = static_cast<double>(3 * state.range(0));
}
BENCHMARK(BM_ParseAndBuild)->Arg(20000)->Arg(333333)->Unit(benchmark::kMillisecond);

// A folder with the model and two 1024 x 1024 gradient PNGs.
const fs::path& model_folder() {
  static const fs::path folder = [] {
    const fs::path dir = fs::temp_directory_path() / "model_replacement_bench";
    fs::create_directories(dir);
    for (int k = 0; k < 2; ++k) {
      image_files::Bytes pixels(1024 * 1024 * 4);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i >> (k + 4)) ^ (i >> 12));
      image_files::write_file(dir / (k == 0 ? "diffuse.png" : "normal.png"), image_files::png_rgba(1024, 1024, pixels));
    }
    msh_writer::write(dir / "model.msh", hierarchy_model(20000, "diffuse.png", "normal.png"));
    return dir;
  }();
  return folder;
}

void BM_LoadMshModelTwoImages(benchmark::State& state) {
  const fs::path path = model_folder() / "model.msh";
  for (auto _ : state) {
    Model model;
    std::string error;
    if (!load_msh_model(path, &model, &error)) throw std::runtime_error(error);
    benchmark::DoNotOptimize(model.parts.data());
  }
}
BENCHMARK(BM_LoadMshModelTwoImages)->Unit(benchmark::kMillisecond);

// The same work done bare: the file read whole, parsed and built, the two
// images decoded and held until the model is dropped, as the load holds them.
void BM_BareTwoDecodesParseAndBuild(benchmark::State& state) {
  const fs::path folder = model_folder();
  for (auto _ : state) {
    std::ifstream in(folder / "model.msh", std::ios::binary);
    const msh_writer::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Texture textures[2];
    for (int k = 0; k < 2; ++k) {
      std::string error;
      if (!decode_override_image(folder / (k == 0 ? "diffuse.png" : "normal.png"), &textures[k], &error)) {
        throw std::runtime_error(error);
      }
    }
    parse_and_build(bytes);
    benchmark::DoNotOptimize(textures[0].pixels.data());
  }
}
BENCHMARK(BM_BareTwoDecodesParseAndBuild)->Unit(benchmark::kMillisecond);

// A grid of `triangles` triangles on model 1, every vertex weighted to the
// four bones 1 to 4 (models 2 to 4 carry no geometry), and its bindings:
// node n to pose slot n - 1, each with its own turn and move.
msh_writer::File skinned_grid(uint32_t triangles) {
  msh_writer::File f = msh_writer::grid_file(triangles);
  auto& segment = f.models[0].segments[0];
  for (size_t v = 0; v < segment.positions.size(); ++v) {
    const float a = 0.1f + 0.05f * static_cast<float>(v % 7);
    segment.weights.push_back({{{1, a}, {2, 0.3f}, {3, 0.6f - a}, {4, 0.1f}}});
  }
  for (uint32_t i = 2; i <= 4; ++i) {
    msh_writer::Model bone;
    bone.name = "bone" + std::to_string(i);
    bone.parent = "root";
    bone.index = i;
    bone.geom = false;
    f.models.push_back(bone);
  }
  return f;
}

const std::string kFourBindings =
    "KV_SKIN_BINDINGS 1 4\n"
    "1 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"
    "2 1 0 1 0 0 -1 0 0 0 0 0 1 0 1 0 0 1\n"
    "3 2 1 0 0 0 0 0.8 0.6 0 0 -0.6 0.8 0 0 2 0 1\n"
    "4 3 2 0 0 0 0 2 0 0 0 0 2 0 0 0 3 1\n";

std::array<float, 16> part_matrix(uint32_t part) {
  const float t = static_cast<float>(part);
  return {1, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, t, 2 * t, -t, 1};
}
const std::array<float, 16> kCamera{0.9f, 0, 0.1f, 0, 0, 1, 0, 0, -0.1f, 0, 0.9f, 0, 5, -3, 20, 1};

void BM_SkinTenModels(benchmark::State& state) {
  const msh_writer::Bytes bytes = msh_writer::encode(skinned_grid(1667));  // 5,001 corners
  MshFile file;
  std::vector<SkinBinding> bindings;
  std::string error;
  if (!parse_msh(bytes, &file, &error) || !parse_skin_bindings(kFourBindings, &bindings, &error)) {
    throw std::runtime_error(error);
  }
  std::vector<SkinModel> skins(10);
  for (SkinModel& skin : skins) {
    if (!compile_skin_bindings(file, bindings, &skin, &error)) throw std::runtime_error(error);
  }
  PoseStore store;
  std::shared_ptr<const PoseSnapshot> pose;
  for (uint32_t part = 0; part < 4; ++part) pose = store.push_part({}, 4, part, part_matrix(part), kCamera);
  for (auto _ : state) {
    for (const SkinModel& skin : skins) {
      Model out;
      if (!skin.apply_pose(*pose, &out, &error)) throw std::runtime_error(error);
      benchmark::DoNotOptimize(out.parts.data());
    }
  }
}
BENCHMARK(BM_SkinTenModels)->Unit(benchmark::kMillisecond);

void BM_PushPart(benchmark::State& state) {
  PoseStore store;
  uint32_t part = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.push_part({}, 16, part, part_matrix(part), kCamera));
    part = (part + 1) % 16;
  }
}
BENCHMARK(BM_PushPart);

void BM_LoadSkinCandidate(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "kestrin-skin-bench";
  fs::create_directories(dir);
  msh_writer::write(dir / "model.msh", msh_writer::encode(skinned_grid(6667)));  // 20,001 corners
  std::ofstream(dir / "model.bindings", std::ios::binary) << kFourBindings;
  for (auto _ : state) {
    SkinModel skin;
    std::string error;
    if (!load_skin_files(dir / "model.msh", dir / "model.bindings", &skin, &error)) {
      throw std::runtime_error(error);
    }
    benchmark::DoNotOptimize(skin.weights.data());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadSkinCandidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

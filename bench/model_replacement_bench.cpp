// Replacement models, one thread. Models load on the draw thread the first
// time they are seen, so each case is one first sight:
// - parse_msh and build_override_model of a writer-made 20,000-triangle
//   model at the end of a 4-deep hierarchy (target: 10 ms, under a vblank);
// - the same for the 1,000,000-corner maximum (target: 300 ms);
// - load_msh_model of the 20,000-triangle model with two 1024 x 1024 PNG
//   images beside it, against the two decodes plus parse and build done
//   bare (target: at most 1.2x).
// At every draw:
// - find_mesh_segment_for_draw for a frame of 2,000 triangle-strip draws
//   against 4,096 registered meshes of 64 segments (target: 1 ms a frame);
// - find_model_override answered from its cache, segment search included
//   (target: 2 us a strip draw).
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
#include <unistd.h>
#include <vector>

#include "overrides/guest_meshes.h"
#include "overrides/image_decoder.h"
#include "overrides/model_builder.h"
#include "overrides/model_loader.h"
#include "overrides/model_overrides.h"
#include "overrides/msh_file.h"
#include "runtime/runtime.h"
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

// 4,096 meshes of 64 segments (two triangles each) in guest memory, all
// registered, named m<k>.
struct MeshScene {
  static constexpr uint32_t kMeshes = 4096;
  static constexpr uint32_t kSegments = 64;
  static constexpr uint32_t kVertices = 4 * kSegments;
  tervalo::Runtime rt{0x2000000};
  MeshScene() {
    tervalo::GuestMemory& m = rt.memory;
    clear_guest_meshes();
    for (uint32_t k = 0; k < kMeshes; ++k) {
      GuestMesh mesh;
      mesh.name = "m" + std::to_string(k);
      mesh.record = 0x08010004 + 32 * k;
      mesh.key = 0xCAFE;
      mesh.vertex_base = vertex_base(k);
      mesh.index_base = index_base(k);
      mesh.vertex_count = kVertices;
      mesh.index_count = kVertices;
      mesh.stride = 24;
      const uint32_t table = 0x08040000 + 1024 * k;
      const uint32_t words[7] = {mesh.key, table, mesh.vertex_base, mesh.index_base, kSegments, kVertices,
                                 kVertices};
      for (uint32_t w = 0; w < 7; ++w) m.write32(mesh.record - 4 + 4 * w, words[w]);
      m.write8(mesh.record + 24, 1);
      for (uint32_t s = 0; s < kSegments; ++s) {
        m.write32(table + 16 * s + 4, 2);
        m.write32(table + 16 * s + 8, 4 * s);
        m.write32(table + 16 * s + 12, 4 * s);
      }
      if (!record_guest_mesh(rt, mesh)) throw std::runtime_error("mesh refused");
    }
  }
  static uint32_t vertex_base(uint32_t k) { return 0x08640000 + kVertices * 24 * k; }
  static uint32_t index_base(uint32_t k) { return 0x08440000 + kVertices * 2 * k; }
  struct Draw {
    uint32_t vertex, index;
  };
  // `count` draws of (mesh, segment) pairs picked by a fixed sequence among
  // `distinct` pairs.
  static std::vector<Draw> frame(uint32_t count, uint32_t distinct) {
    std::vector<Draw> pairs;
    uint32_t x = 12345;
    for (uint32_t n = 0; n < distinct; ++n) {
      x = x * 1103515245 + 12345;
      const uint32_t k = (x >> 8) % kMeshes;
      const uint32_t s = (x >> 20) % kSegments;
      pairs.push_back({vertex_base(k) + 4 * s * 24, index_base(k) + 8 * s});
    }
    std::vector<Draw> draws;
    for (uint32_t n = 0; n < count; ++n) draws.push_back(pairs[n % distinct]);
    return draws;
  }
};

void BM_SegmentSearchFrame(benchmark::State& state) {
  MeshScene scene;
  const auto draws = MeshScene::frame(2000, 2000);
  for (auto _ : state) {
    for (const auto& d : draws) {
      benchmark::DoNotOptimize(find_mesh_segment_for_draw(scene.rt, d.vertex, d.index, 0x40004));
    }
  }
  clear_guest_meshes();
}
BENCHMARK(BM_SegmentSearchFrame)->Unit(benchmark::kMillisecond);

// 2,000 draws over 200 segments that all have a part file, answered from
// the cache (the first frame, which loads them, is not timed).
void BM_CachedOverridePerDraw(benchmark::State& state) {
  MeshScene scene;
  const fs::path root = fs::temp_directory_path() / ("model_override_bench_" + std::to_string(::getpid()));
  const auto draws = MeshScene::frame(2000, 200);
  const msh_writer::Bytes bytes = msh_writer::encode(msh_writer::grid_file(2));
  for (const auto& d : draws) {
    const auto found = find_mesh_segment_for_draw(scene.rt, d.vertex, d.index, 0x40004);
    const fs::path dir = root / "models" / found->mesh.name;
    fs::create_directories(dir);
    msh_writer::write(dir / ("part-" + std::to_string(found->segment) + ".msh"), bytes);
  }
  setenv("KESTRIN_OVERRIDE_ROOT", root.c_str(), 1);
  reset_model_overrides();
  for (const auto& d : draws) {
    if (!find_model_override(scene.rt, d.vertex, d.index, 0x40004)) throw std::runtime_error("no model");
  }
  for (auto _ : state) {
    for (const auto& d : draws) {
      benchmark::DoNotOptimize(find_model_override(scene.rt, d.vertex, d.index, 0x40004));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(draws.size()));
  unsetenv("KESTRIN_OVERRIDE_ROOT");
  reset_model_overrides();
  clear_guest_meshes();
  fs::remove_all(root);
}
BENCHMARK(BM_CachedOverridePerDraw)->Unit(benchmark::kMicrosecond);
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

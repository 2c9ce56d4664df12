// Renders the busy frame of bench/raster_scene.h once and writes the colour
// buffer, the depth buffer and the tested and written counts to a file, so
// that runs under different TERVALO_RASTER_THREADS and
// TERVALO_RASTER_PARALLEL_PIXELS settings (each read once per process) can
// be compared byte for byte. Then the same frame in four large draws (3,000
// vertices each, so the pool transforms their vertices) goes through a
// display list (bench/raster_scene_lists.h), and its colour and depth
// buffers follow. With a second argument it also writes the visible
// 480 x 272 colour image of the first frame as a binary PPM. With --lists the
// frame comes from its display list through run_ge_list (whose draws keep no
// counts: the counts written are 0). Last come FNV-1a hashes of the EDRAM
// after each of the draws that read what they write
// (tests/ge/raster_hazard_scenes.h), drawn the ordinary way, inside a raster
// batch with --lists.
//
// Usage: ge_raster_scene_tool [--lists] <output> [image.ppm]

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/raster_scene.h"
#include "bench/raster_scene_lists.h"
#include "tests/ge/raster_hazard_scenes.h"

int main(int argc, char** argv) {
  const bool lists = argc > 1 && std::string_view(argv[1]) == "--lists";
  if (lists) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: ge_raster_scene_tool [--lists] <output> [image.ppm]\n");
    return 2;
  }
  tervalo::Runtime rt(0x2000000);
  const raster_scene::Frame frame = raster_scene::build_frame(rt, 7, true);
  tervalo::GeDrawStats stats;
  if (lists) {
    const raster_scene::ListFrame list = raster_scene::build_frame_list(rt, frame);
    if (!raster_scene::run_frame_list(rt, list)) {
      std::fprintf(stderr, "%s\n", rt.stop_reason().c_str());
      return 1;
    }
  } else {
    raster_scene::render_frame(rt, frame, stats);
  }
  std::vector<uint8_t> color(raster_scene::kStride * 272 * 4);
  std::vector<uint8_t> depth(raster_scene::kStride * 272 * 2);
  rt.memory.copy_out(raster_scene::kColor, color);
  rt.memory.copy_out(raster_scene::kDepth, depth);
  tervalo::Runtime list_rt(0x2000000);
  raster_scene::FrameShape large;
  large.opaque_draws = 3;
  large.blended_draws = 1;
  const raster_scene::Frame list_frame = raster_scene::build_frame(list_rt, 7, true, large);
  if (!raster_scene::run_frame_list(list_rt, raster_scene::build_frame_list(list_rt, list_frame))) {
    std::fprintf(stderr, "the list stopped: %s\n", list_rt.stop_reason().c_str());
    return 1;
  }
  std::vector<uint8_t> list_color(color.size());
  std::vector<uint8_t> list_depth(depth.size());
  list_rt.memory.copy_out(raster_scene::kColor, list_color);
  list_rt.memory.copy_out(raster_scene::kDepth, list_depth);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string counts =
      "tested=" + std::to_string(stats.tested) + " written=" + std::to_string(stats.written) + "\n";
  std::fwrite(counts.data(), 1, counts.size(), out);
  std::fwrite(color.data(), 1, color.size(), out);
  std::fwrite(depth.data(), 1, depth.size(), out);
  std::fwrite(list_color.data(), 1, list_color.size(), out);
  std::fwrite(list_depth.data(), 1, list_depth.size(), out);
  for (const raster_hazards::HazardCase& c : raster_hazards::kHazardCases) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const uint8_t byte : raster_hazards::render_hazard(c, false, lists)) {
      hash = (hash ^ byte) * 0x100000001B3ull;
    }
    std::fprintf(out, "%s %016llx\n", c.name, static_cast<unsigned long long>(hash));
  }
  if (std::fclose(out) != 0) return 1;
  if (argc > 2) {
    std::FILE* ppm = std::fopen(argv[2], "wb");
    if (ppm == nullptr) return 1;
    std::fprintf(ppm, "P6\n480 272\n255\n");
    for (int y = 0; y < 272; ++y) {
      for (int x = 0; x < 480; ++x) std::fwrite(&color[(y * raster_scene::kStride + x) * 4], 1, 3, ppm);
    }
    std::fclose(ppm);
  }
  std::printf("%s", counts.c_str());
  return 0;
}

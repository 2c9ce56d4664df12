// Runs random display lists through the interpreter and the software draw
// path and writes, per list, whether it finished and a hash of EDRAM after
// it. The lists are hostile on purpose: targets, depth buffers and textures
// share EDRAM in any combination (a draw may sample its own target or test
// depth inside its colour), scissors and masks are random, and every
// primitive kind draws random through-mode vertices. Run once per pool size
// (TERVALO_RASTER_THREADS is read once per process); the outputs must be
// equal byte for byte, since pooled and batched drawing must equal serial.
//
// Usage: ge_list_fuzz_tool <output> [lists, default 300] [seed, default 1]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/raster_scene.h"
#include "ge/display_list.h"
#include "ge/ge_state.h"
#include "guest/sdk/ge_list.h"

namespace {

constexpr uint32_t kList = 0x08800000;
constexpr uint32_t kVertices = 0x08900000;
constexpr uint32_t kVertexBytes = 0x10000;
// Targets, depth buffers and textures are taken from these EDRAM places, a
// few rows apart, so that they overlap one another.
constexpr uint32_t kPlaces[] = {0x04000000, 0x04004000, 0x04044000, 0x04088000, 0x040CC000};

class ListMaker {
 public:
  ListMaker(tervalo::Runtime& rt, raster_scene::Random& rng) : rt_(rt), rng_(rng) {
    ge_list_init(&b_, rt.memory.host_pointer(kList, 4), kList);
    ge_base(&b_, kList);
  }

  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_.next() % n); }
  uint32_t place() { return kPlaces[pick(sizeof(kPlaces) / sizeof(kPlaces[0]))]; }

  void random_command() {
    GeListBuilder* b = &b_;
    switch (pick(12)) {
      case 0: ge_frame_buffer(b, place(), 512, pick(4)); break;
      case 1:
        ge_depth_buffer(b, place(), pick(8) == 0 ? 256 : 512);
        ge_depth_test(b, pick(2), pick(8));
        ge_depth_mask(b, pick(2));
        break;
      case 2: {  // a texture level in EDRAM of 16 or 32-bit texels
        const uint32_t at = place();
        ge_cmd(b, 0xA0, at & 0xFFFFF0);
        ge_cmd(b, 0xA8, (((at >> 24) & 0xF) << 16) | 512);
        ge_cmd(b, 0xB8, (pick(4) + 6) | ((pick(4) + 6) << 8));
        ge_cmd(b, 0xC3, pick(4));
        ge_cmd(b, 0x1E, pick(2));
        ge_cmd(b, 0xC9, pick(8) | (pick(2) << 8) | (pick(2) << 16));
        ge_cmd(b, 0xC6, pick(2) | (pick(2) << 8));
        break;
      }
      case 3: ge_cmd(b, 0xD3, pick(2) | (pick(8) << 8)); break;  // clear mode
      case 4:
        ge_cmd(b, 0x21, pick(2));
        ge_cmd(b, 0xDF, pick(11) | (pick(11) << 4) | (pick(6) << 8));
        ge_cmd(b, 0xE0, static_cast<uint32_t>(rng_.next()) & 0xFFFFFF);
        break;
      case 5:
        ge_cmd(b, 0x22, pick(2));
        ge_cmd(b, 0xDB, pick(8) | (pick(256) << 8) | (0xFF << 16));
        break;
      case 6:
        ge_cmd(b, 0x24, pick(2));
        ge_cmd(b, 0xDC, pick(8) | (pick(256) << 8) | (0xFF << 16));
        ge_cmd(b, 0xDD, pick(8) | (pick(8) << 8) | (pick(8) << 16));
        break;
      case 7:
        ge_cmd(b, 0xD4, pick(300) | (pick(200) << 10));
        ge_cmd(b, 0xD5, (pick(300) + 180) | ((pick(200) + 72) << 10));
        break;
      case 8:
        ge_cmd(b, 0xE8, pick(4) == 0 ? static_cast<uint32_t>(rng_.next()) & 0xFFFFFF : 0);
        ge_cmd(b, 0xE9, pick(4) == 0 ? pick(256) : 0);
        break;
      case 9: ge_cmd(b, 0x50, pick(2)); break;  // shade model
      default: {  // a draw of any primitive kind
        // Through mode, 8888 colour, 16-bit texture coordinates and position.
        ge_vtype(b, 2u | (7u << 2) | (2u << 7) | (1u << 23));
        ge_vaddr(b, kVertices + 16 * pick(kVertexBytes / 16 - 64));
        const uint32_t kind = pick(7);
        ge_prim(b, kind, kind == 6 ? 2 * (pick(8) + 1) : pick(60) + 1);
        break;
      }
    }
  }

  void finish() { ge_finish(&b_, 0); }

 private:
  tervalo::Runtime& rt_;
  raster_scene::Random& rng_;
  GeListBuilder b_{};
};

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3ull;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ge_list_fuzz_tool <output> [lists] [seed]\n");
    return 2;
  }
  const int lists = argc > 2 ? std::atoi(argv[2]) : 300;
  raster_scene::Random rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  tervalo::Runtime rt(0x2000000);
  for (int n = 0; n < lists; ++n) {
    // EDRAM noise; vertices mostly on and around the screen.
    raster_scene::fill_edram_noise(rt, rng);
    for (uint32_t a = 0; a < kVertexBytes; a += 2) {
      const bool colour = (a % 16) >= 4 && (a % 16) < 8;
      rt.memory.write16(kVertices + a, static_cast<uint16_t>(colour ? rng.next() : rng.next() % 560));
    }
    tervalo::ge_state() = {};
    tervalo::reset_ge_matrices(tervalo::ge_state().matrices);
    ListMaker maker(rt, rng);
    const uint32_t commands = 10 + static_cast<uint32_t>(rng.next() % 60);
    for (uint32_t c = 0; c < commands; ++c) maker.random_command();
    maker.finish();
    tervalo::GeList list;
    list.id = 0x35000000;
    list.start = list.pc = kList;
    std::vector<tervalo::GeCallbackEntry> callbacks;
    const bool finished = tervalo::run_ge_list(rt, list, callbacks);
    std::fprintf(out, "%d %d %016llx\n", n, finished ? 1 : 0,
                 static_cast<unsigned long long>(fnv1a(rt.memory.edram())));
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

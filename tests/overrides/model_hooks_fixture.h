#pragma once

// Guest state for the model hooks: a runtime with 32 MiB of RAM, a context
// whose registers a test chooses, and writers for names, words and mesh
// records in guest memory.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace hook_test {

inline constexpr uint32_t kRamEnd = 0x0A000000;

struct HookRig {
  tervalo::Runtime rt{0x2000000};
  tervalo::AllegrexContext context;

  void bytes(uint32_t address, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) rt.memory.write8(address + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
  }
  // `text` and its 0 byte.
  void name(uint32_t address, const std::string& text) { bytes(address, text + std::string(1, '\0')); }
  void words(uint32_t address, const std::vector<uint32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) rt.memory.write32(address + 4 * static_cast<uint32_t>(i), values[i]);
  }
  uint32_t& reg(int number) { return context.gpr[number]; }
};

// A mesh record as the game keeps it: the key word before it, the segment
// table, buffers and counts, the vertex size byte (non-zero: 24 bytes).
struct MeshRecord {
  uint32_t record = 0x08500010;
  uint32_t key = 0xCAFE;
  uint32_t table = 0x08500100;
  uint32_t vertex_base = 0x08600000;
  uint32_t index_base = 0x08700000;
  uint32_t segments = 2;
  uint32_t vertex_count = 100;
  uint32_t index_count = 200;
  uint8_t size_byte = 1;

  uint32_t stride() const { return size_byte != 0 ? 24 : 32; }
  void write(HookRig& rig) const {
    rig.words(record - 4, {key, table, vertex_base, index_base, segments, vertex_count, index_count});
    rig.rt.memory.write8(record + 24, size_byte);
  }
  // Segment `s`: triangle count, first vertex, first index.
  void segment(HookRig& rig, uint32_t s, uint32_t triangles, uint32_t first_vertex, uint32_t first_index) const {
    rig.words(table + 16 * s, {0x100 + s, triangles, first_vertex, first_index});
  }
  // The registers the model-load hook reads: s4 = record, the key at sp.
  void pass_load_site(HookRig& rig, uint32_t sp = 0x08400000) const {
    rig.reg(20) = record;
    rig.reg(29) = sp;
    if (rig.rt.memory.is_mapped(sp, 4)) rig.words(sp, {key});
  }
};

inline std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace hook_test

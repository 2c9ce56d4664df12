#pragma once

// The GE register state every stage reads: the last word of each command,
// the matrices, the offset and the current vertex and index addresses.
// One process-wide instance; it changes on the thread that runs lists.

#include <array>
#include <cstdint>

namespace tervalo {

// The matrices and morph weights, as IEEE single bit patterns (the GE's
// 24-bit float argument shifted left by 8), with the upload cursors.
struct GeMatrixState {
  static constexpr uint32_t kBoneElements = 96;  // 8 bone matrices of 12
  static constexpr uint32_t kWordCount = 161;

  std::array<uint32_t, 96> bones{};       // words 0..95, upload order
  std::array<uint32_t, 12> world{};       // words 96..107
  std::array<uint32_t, 12> view{};        // words 108..119
  std::array<uint32_t, 16> projection{};  // words 120..135
  std::array<uint32_t, 12> texgen{};      // words 136..147
  std::array<uint32_t, 8> morph_weights{};  // words 148..155
  uint32_t bone_cursor = 0;        // 7 bits, 0..127
  uint32_t world_cursor = 0;       // 4 bits
  uint32_t view_cursor = 0;        // 4 bits
  uint32_t projection_cursor = 0;  // 4 bits
  uint32_t texgen_cursor = 0;      // 4 bits

  uint32_t* words() { return bones.data(); }
  const uint32_t* words() const { return bones.data(); }
};
static_assert(sizeof(GeMatrixState) == GeMatrixState::kWordCount * 4,
              "GeMatrixState must be 161 packed words");

// All words 0, then 1.0 on the diagonals of every matrix and morph weight 0.
void reset_ge_matrices(GeMatrixState& matrices);

struct GeState {
  // For each command number, the whole last word (command byte included)
  // a list executed with that number.
  std::array<uint32_t, 256> registers{};
  GeMatrixState matrices;
  uint32_t offset = 0;
  uint32_t vertex_address = 0;
  uint32_t index_address = 0;
  uint8_t bbox_inside = 0;  // last BBOX result; BJUMP jumps when 0
};

// The process-wide state; all zero at program start.
GeState& ge_state();

// Generation counters, only ever incremented. The draw reuses what it
// derived from the registers while the matching counter is unchanged.
// Not atomic: they change on the thread that runs lists and, while no list
// runs, in sceGeRestoreContext and the profile installer.
extern uint64_t render_state_generation;
extern uint64_t lighting_generation;
extern uint64_t transform_generation;

// Commands executed while TERVALO_GE_PHASE_DIAG is set (merged PRIM words
// included); the vblank hub prints it in its "[ge-phase]" line and sets it
// back to 0.
extern uint64_t ge_command_count;

}  // namespace tervalo

/*
 * Holds the process-wide register state and counters, and gives the matrices their reset values.
 */
#include "ge/ge_state.h"

namespace tervalo {

namespace {
constexpr uint32_t kOne = 0x3F800000;  // 1.0f

// Writes only the diagonal words; the caller zeroes the other nine first.
void identity_4x3(uint32_t* m) {
  m[0] = kOne;
  m[4] = kOne;
  m[8] = kOne;
}
}  // namespace

void reset_ge_matrices(GeMatrixState& matrices) {
  matrices = GeMatrixState{};
  for (uint32_t bone = 0; bone < 8; ++bone) identity_4x3(&matrices.bones[bone * 12]);
  identity_4x3(matrices.world.data());
  identity_4x3(matrices.view.data());
  identity_4x3(matrices.texgen.data());
  matrices.projection[0] = kOne;
  matrices.projection[5] = kOne;
  matrices.projection[10] = kOne;
  matrices.projection[15] = kOne;
  matrices.morph_weights[0] = kOne;
}

// The function-local static is built on the first call, so static initialisers elsewhere may use
// it.
GeState& ge_state() {
  static GeState state;
  return state;
}

uint64_t render_state_generation = 0;
uint64_t lighting_generation = 0;
uint64_t transform_generation = 0;
uint64_t ge_command_count = 0;

}  // namespace tervalo

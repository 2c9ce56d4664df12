#pragma once

// Verbs shared by the GE vertex and lighting tests.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ge/ge_math.h"
#include "ge/ge_state.h"

namespace tervalo::ge_test {

struct RegisterWrite {
  uint32_t command;
  uint32_t argument;  // 24 bits
};

// Registers as a list leaves them: the command byte above the argument.
template <typename Writes>
GeRegisters registers_from(const Writes& writes) {
  GeRegisters r{};
  for (const RegisterWrite& w : writes) r[w.command] = w.command << 24 | (w.argument & 0xFFFFFF);
  return r;
}

inline void set_register(GeRegisters& r, uint32_t command, uint32_t argument) {
  r[command] = command << 24 | (argument & 0xFFFFFF);
}

// A float register holding the top 24 bits of `value`.
inline void set_float_register(GeRegisters& r, uint32_t command, float value) {
  set_register(r, command, std::bit_cast<uint32_t>(value) >> 8);
}

inline GeMatrixState identity_matrices() {
  GeMatrixState m;
  reset_ge_matrices(m);
  return m;
}

template <size_t N>
void set_matrix(std::array<uint32_t, N>& words, const std::array<float, N>& values) {
  for (size_t i = 0; i < N; ++i) words[i] = std::bit_cast<uint32_t>(values[i]);
}

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace tervalo::ge_test

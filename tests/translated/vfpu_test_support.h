#pragma once

// Verbs shared by the VFPU test files. Registers are set and checked as bit
// patterns through element indices written out in the tests (a column
// vector's elements are adjacent: matrix m, column c starts at 16m + 4c).

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/allegrex_context.h"

namespace vfpu_test {

inline constexpr uint32_t kPositiveNan = 0x7FC00000;
inline constexpr uint32_t kNegativeNan = 0xFFC00000;
inline constexpr uint32_t kPositiveInfinity = 0x7F800000;
inline constexpr uint32_t kNegativeInfinity = 0xFF800000;
inline constexpr uint32_t kNegativeZero = 0x80000000;

constexpr uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Element index of matrix m, column c, row r.
constexpr uint32_t element(uint32_t m, uint32_t c, uint32_t r) { return 16 * m + 4 * c + r; }

// Writes patterns into consecutive elements from `first`.
inline void put(tervalo::AllegrexContext& context, uint32_t first,
                std::initializer_list<uint32_t> patterns) {
  for (uint32_t p : patterns) context.vfpu[first++] = std::bit_cast<float>(p);
}

// The patterns of `count` consecutive elements from `first`.
inline std::vector<uint32_t> get(const tervalo::AllegrexContext& context, uint32_t first,
                                 uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(std::bit_cast<uint32_t>(context.vfpu[first + i]));
  return out;
}

// The prefix words and condition code as one comparable value.
inline std::vector<uint32_t> control(const tervalo::AllegrexContext& context) {
  return {context.vfpu_control[0], context.vfpu_control[1], context.vfpu_control[2],
          context.vfpu_control[3]};
}

inline void set_prefixes(tervalo::AllegrexContext& context, uint32_t source, uint32_t target,
                         uint32_t destination) {
  context.vfpu_control[0] = source;
  context.vfpu_control[1] = target;
  context.vfpu_control[2] = destination;
}

}  // namespace vfpu_test

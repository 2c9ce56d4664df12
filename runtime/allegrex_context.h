#pragma once

#include <cstdint>

namespace tervalo {

// The guest register file. While translated code runs, every guest register
// lives here: instructions read their operands from it and write their results
// to it, and host code called from a unit body sees current values.
//
// A fresh context is all zero except the VFPU source and target prefixes,
// which start at their identity word 0xE4 so that the first vector
// instruction of a new context reads its operands unswizzled.
struct AllegrexContext {
  static constexpr uint32_t kPrefixIdentity = 0xE4;

  uint32_t gpr[32] = {};  // 2 = v0, 3 = v1, 4..7 = a0..a3, 29 = sp, 31 = ra
  uint32_t hi = 0;
  uint32_t lo = 0;
  uint32_t pc = 0;  // the dispatch loop runs the function registered here
  float fpr[32] = {};
  uint32_t fcr31 = 0;  // FPU control and condition word
  float vfpu[128] = {};
  // [0] source prefix, [1] target prefix, [2] destination prefix,
  // [3] condition code; the rest are kept but never used by translated code.
  uint32_t vfpu_control[16] = {kPrefixIdentity, kPrefixIdentity};
};

// Register numbers used by host code that reads guest arguments.
enum GuestRegister : unsigned {
  kZero = 0, kAt = 1, kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7,
  kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19,
  kGp = 28, kSp = 29, kFp = 30, kRa = 31,
};

}  // namespace tervalo

/*
 * Turns operand lanes into their prefixed form before an instruction computes, and stores its
 * result lanes through the destination word afterwards. Both writers end by resetting all three
 * prefix words, so operands must be prefixed before the write. The float functions at the end
 * touch none of that state.
 */
#include "translated/vfpu_state.h"

#include <cmath>

namespace tervalo {

void vfpu_apply_operand_prefix(VfpuLanes& lanes, uint32_t count, uint32_t word) {
  if (count > 4) count = 4;
  VfpuLanes original{};
  for (uint32_t i = 0; i < count; ++i) original[i] = lanes[i];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t swizzle = (word >> (2 * i)) & 3;
    const bool absolute = ((word >> (8 + i)) & 1) != 0;
    const bool constant = ((word >> (12 + i)) & 1) != 0;
    const bool negate = ((word >> (16 + i)) & 1) != 0;
    uint32_t bits;
    if (constant) {
      // Word 0x1101 gives lane 0 swizzle 1, absolute and constant: index 4 + 1 picks one third.
      bits = kVfpuPrefixConstants[(absolute ? 4 : 0) + swizzle];
    } else {
      bits = float_bits(original[swizzle]);  // lanes at or beyond count are 0.0
      if (absolute) bits &= 0x7FFFFFFF;
    }
    // Comes after the absolute step, so both bits together give -|x|.
    if (negate) bits ^= 0x80000000;
    lanes[i] = bits_float(bits);
  }
}

void vfpu_write_masked(AllegrexContext& context, const VfpuLanes& result, uint32_t vd,
                       uint32_t size) {
  const uint32_t destination = context.vfpu_control[kVfpuDestinationPrefix];
  for (uint32_t i = 0; i < size && i < 4; ++i) {
    if ((destination >> (8 + i)) & 1) continue;
    context.vfpu[vfpu_element_index(vd, size, i)] =
        vfpu_saturate(result[i], (destination >> (2 * i)) & 3);
  }
  vfpu_reset_prefixes(context);
}

void vfpu_write_masked_bits(AllegrexContext& context, const std::array<uint32_t, 4>& result,
                            uint32_t vd, uint32_t size) {
  const uint32_t destination = context.vfpu_control[kVfpuDestinationPrefix];
  for (uint32_t i = 0; i < size && i < 4; ++i) {
    if ((destination >> (8 + i)) & 1) continue;
    context.vfpu[vfpu_element_index(vd, size, i)] = bits_float(result[i]);
  }
  vfpu_reset_prefixes(context);
}

float sin_f32(float x) { return std::sin(x); }
float cos_f32(float x) { return std::cos(x); }
float ldexp_f32(float x, int e) {
  // Scaling in double keeps results in single's subnormal range exact, so only the cast rounds.
  return static_cast<float>(std::ldexp(static_cast<double>(x), e));
}

}  // namespace tervalo

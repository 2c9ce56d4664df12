/*
 * Carries out VFPU vector and matrix operations on an AllegrexContext for translated code. The
 * vector operations share one path: read the operand lanes, alter them by the source and target
 * prefix words in vfpu_control, compute in host floats or bit patterns, then store through a
 * masked write that also resets the prefixes. Anything that depends on a prefix word must
 * therefore read it before that write. The matrix operations send only their last vector through
 * the prefixes and reset them explicitly. An unsupported size or operation either returns with the
 * context unchanged or, in the sort, pack and partial-quad helpers, throws.
 */
#include "translated/vfpu_helpers.h"

#include <array>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "translated/vfpu_state.h"

namespace tervalo {
namespace {

// Callers test this before computing size - 1, which would wrap for 0 and then be used as an index
// or shift count.
bool valid_size(uint32_t size) { return size >= 1 && size <= 4; }

// The vfad rewrite of a target word: every lane the constant with swizzle
// 1 (1.0, or one third with the absolute bit), negate bits kept.
uint32_t sum_constant_prefix(uint32_t target) { return (target & ~0xAAu) | 0xF055u; }

// The destination word that keeps only lane 0's saturation and mask, moved
// to the last lane (vcrsp, vqmul, vtfm).
uint32_t last_lane_destination(uint32_t destination, uint32_t size) {
  // Saturation takes two bits per lane from bit 0 and the mask one bit per lane from bit 8. For
  // size 4, lane 0's saturation moves to bits 6-7 and its mask bit from 8 to 11.
  return ((destination & 3) << (2 * (size - 1))) | (((destination >> 8) & 1) << (size + 7));
}

// The additions run strictly left to right, because float addition is not associative and
// regrouping could change the last bits. With no leading zero, four products of -0.0 sum to -0.0.
float four_lane_dot(const VfpuLanes& s, const VfpuLanes& t) {
  return ((s[0] * t[0] + s[1] * t[1]) + s[2] * t[2]) + s[3] * t[3];
}

// Starting from +0.0 changes one result: when each product is -0.0 the sum is +0.0, where
// four_lane_dot gives -0.0.
float four_lane_dot_from_zero(const VfpuLanes& s, const VfpuLanes& t) {
  return (((0.0f + s[0] * t[0]) + s[1] * t[1]) + s[2] * t[2]) + s[3] * t[3];
}

float clear_nan_sign(float x) { return is_nan(x) ? fabs_f32(x) : x; }

// Lane i of a prefix word swizzles from outside the operand.
bool swizzles_outside(uint32_t word, uint32_t lane, uint32_t size) {
  // A constant lane takes nothing from the operand, so its swizzle bits select a constant and
  // cannot be out of range. With size 2, a non-constant lane with swizzle 3 counts as outside.
  const bool constant = ((word >> (12 + lane)) & 1) != 0;
  return !constant && ((word >> (2 * lane)) & 3) >= size;
}

// Expects the prefix words as the program set them, not a rewritten form such as
// sum_constant_prefix gives. It runs after the arithmetic, so the 0.0 replaces whatever was
// computed, even a NaN.
void apply_zero_rule(VfpuLanes& lanes, uint32_t size, uint32_t source, uint32_t target) {
  for (uint32_t i = 0; i < size; ++i) {
    if (swizzles_outside(source, i, size) || swizzles_outside(target, i, size)) lanes[i] = 0.0f;
  }
}

// True when the exponent is not all ones, that is, for anything but infinities and NaNs.
bool ordinary(uint32_t bits) { return (bits & 0x7F800000) != 0x7F800000; }

float lane_min(float a, float b) {
  const uint32_t x = float_bits(a);
  const uint32_t y = float_bits(b);
  if (ordinary(x) && ordinary(y)) return a < b ? a : b;
  // With both sign bits set, the larger unsigned pattern is the more negative value, so the test
  // is reversed here.
  if ((x & y) & 0x80000000) return x > y ? a : b;
  return static_cast<int32_t>(x) < static_cast<int32_t>(y) ? a : b;
}

// Mirror of lane_min with the same ordering, so for 1.0 and 0x7FC00000 the NaN is the maximum. A
// finite tie again returns b.
float lane_max(float a, float b) {
  const uint32_t x = float_bits(a);
  const uint32_t y = float_bits(b);
  if (ordinary(x) && ordinary(y)) return a > b ? a : b;
  if ((x & y) & 0x80000000) return x < y ? a : b;
  return static_cast<int32_t>(x) > static_cast<int32_t>(y) ? a : b;
}

// A pattern as a sign-magnitude number.
int64_t sign_magnitude(float x) {
  // Both zeros map to 0. The 64-bit result lets two such numbers be subtracted without overflow,
  // since the difference can reach twice 0x7FFFFFFF.
  const uint32_t bits = float_bits(x);
  const int64_t magnitude = bits & 0x7FFFFFFF;
  return (bits & 0x80000000) ? -magnitude : magnitude;
}

float sign_of(int64_t difference) {
  return difference > 0 ? 1.0f : (difference < 0 ? -1.0f : 0.0f);
}

// Lanes start at 0.0 so that operations which always work on four lanes find zeros past a shorter
// operand.
VfpuLanes read_zeroed(const AllegrexContext& context, uint32_t reg, uint32_t size) {
  VfpuLanes lanes{};
  vfpu_read_vector(context, lanes, reg, size);
  return lanes;
}

[[noreturn]] void throw_sorting_size() { throw Error("Invalid VFPU sorting size"); }
[[noreturn]] void throw_sort_operation() { throw Error("Invalid VFPU sort operation"); }
[[noreturn]] void throw_pack_form() { throw Error("Invalid VFPU integer pack form"); }
[[noreturn]] void throw_partial_outside(uint32_t address) {
  throw Error("VFPU partial memory outside mapped region at " + format_hex32(address));
}

}  // namespace

void vfpu_sum_lanes(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                    bool average) {
  if (!valid_size(size)) return;
  VfpuLanes s = read_zeroed(context, vs, size);
  vfpu_apply_prefix(context, s, 4, kVfpuSourcePrefix);
  // Indexed by size - 1; these bits replace the target's swizzle, absolute and constant bits,
  // leaving its negate bits in force. Size 3 uses swizzle 1 with the absolute bits, one third per
  // lane. Size 1 uses swizzle 0, so its weight is 0.0, not 1.0.
  static constexpr uint32_t kAverageConstants[4] = {0xF000, 0xF0FF, 0xFF55, 0xFFAA};
  const uint32_t target = context.vfpu_control[kVfpuTargetPrefix];
  const uint32_t word = average ? (target & ~0xFFFu) | kAverageConstants[size - 1]
                                : sum_constant_prefix(target);
  VfpuLanes t{};
  // Every lane of the word is a constant, so the zeroed t only supplies storage.
  vfpu_apply_operand_prefix(t, 4, word);
  vfpu_write_masked(context, {four_lane_dot_from_zero(s, t)}, vd, 1);
}

void vfpu_homogeneous_dot(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt,
                          uint32_t size) {
  if (!valid_size(size)) return;
  VfpuLanes s = read_zeroed(context, vs, size);
  VfpuLanes t = read_zeroed(context, vt, size);
  const uint32_t last = size - 1;
  const uint32_t source = context.vfpu_control[kVfpuSourcePrefix];
  // Makes the last source lane the constant with swizzle 1, so for size 3 and otherwise neutral
  // prefixes the result is s0*t0 + s1*t1 + t2. The lane's absolute and negate bits survive and can
  // still turn the 1.0 into one third or flip its sign.
  const uint32_t forced = (source & ~(3u << (2 * last))) | (1u << (2 * last)) | (1u << (12 + last));
  vfpu_apply_operand_prefix(s, 4, forced);
  vfpu_apply_prefix(context, t, 4, kVfpuTargetPrefix);
  const float result = clear_nan_sign(four_lane_dot_from_zero(s, t));
  vfpu_write_masked(context, {result}, vd, 1);
}

void vfpu_one_complement(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size) {
  if (!valid_size(size)) return;
  const uint32_t source = context.vfpu_control[kVfpuSourcePrefix];
  const uint32_t target = context.vfpu_control[kVfpuTargetPrefix];
  VfpuLanes s = read_zeroed(context, vs, size);
  // Negation is forced on with OR, not toggled, so a lane whose negate bit was already set is
  // still negated once. With a neutral prefix, 0.25 becomes -0.25, and adding 1.0 below gives
  // 0.75.
  vfpu_apply_operand_prefix(s, size, source | 0xF0000u);
  VfpuLanes t{};
  vfpu_apply_operand_prefix(t, size, sum_constant_prefix(target));
  VfpuLanes d{};
  // A NaN skips the addition and is passed on with its sign cleared.
  for (uint32_t i = 0; i < size; ++i) d[i] = is_nan(s[i]) ? fabs_f32(s[i]) : s[i] + t[i];
  // Uses the original words: a target swizzle outside the operand zeroes the lane even though the
  // target lanes were replaced by constants.
  apply_zero_rule(d, size, source, target);
  vfpu_write_masked(context, d, vd, size);
}

void vfpu_min_max(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt, uint32_t size,
                  bool max) {
  if (!valid_size(size)) return;
  VfpuLanes s = read_zeroed(context, vs, size);
  VfpuLanes t = read_zeroed(context, vt, size);
  vfpu_apply_prefix(context, s, size, kVfpuSourcePrefix);
  vfpu_apply_prefix(context, t, size, kVfpuTargetPrefix);
  VfpuLanes d{};
  for (uint32_t i = 0; i < size; ++i) d[i] = max ? lane_max(s[i], t[i]) : lane_min(s[i], t[i]);
  // Must come before the write, which resets the prefix words read here.
  apply_zero_rule(d, size, context.vfpu_control[kVfpuSourcePrefix],
                  context.vfpu_control[kVfpuTargetPrefix]);
  vfpu_write_masked(context, d, vd, size);
}

// Operation 5 gives the sign of s - t, 6 gives 1.0 for s >= t, and 7 gives 1.0 for s < t. A NaN
// makes both 6 and 7 yield 0.0, so they are not complements of each other.
void vfpu_compare_select(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt,
                         uint32_t size, uint32_t operation) {
  if (!valid_size(size) || operation < 5 || operation > 7) return;
  VfpuLanes s = read_zeroed(context, vs, size);
  VfpuLanes t = read_zeroed(context, vt, size);
  vfpu_apply_prefix(context, s, size, kVfpuSourcePrefix);
  vfpu_apply_prefix(context, t, size, kVfpuTargetPrefix);
  VfpuLanes d{};
  for (uint32_t i = 0; i < size; ++i) {
    const bool unordered = is_nan(s[i]) || is_nan(t[i]);
    if (operation == 5) {
      const float difference = s[i] - t[i];
      // The difference is NaN for a NaN operand or for equal infinities, and the patterns then
      // decide. Two +infinity lanes have equal patterns and give 0.0.
      d[i] = is_nan(difference)
                 ? sign_of(sign_magnitude(s[i]) - sign_magnitude(t[i]))
                 : (difference > 0.0f ? 1.0f : (difference < 0.0f ? -1.0f : 0.0f));
    } else if (operation == 6) {
      d[i] = !unordered && s[i] >= t[i] ? 1.0f : 0.0f;
    } else {
      d[i] = !unordered && s[i] < t[i] ? 1.0f : 0.0f;
    }
  }
  apply_zero_rule(d, size, context.vfpu_control[kVfpuSourcePrefix],
                  context.vfpu_control[kVfpuTargetPrefix]);
  vfpu_write_masked(context, d, vd, size);
}

// Operations 0 and 1 put the smaller value of each pair in the lower lane, 8 and 9 the larger; 0
// and 8 pair neighbours, 1 and 9 pair lanes 0-3 and 1-2. For {3, 1, 4, 2}, operation 0 gives {1,
// 3, 2, 4} and operation 1 gives {2, 1, 4, 3}. Only operation 10, the sign, applies the source
// prefix.
void vfpu_sort_sign(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                    uint32_t operation) {
  const bool sort = operation == 0 || operation == 1 || operation == 8 || operation == 9;
  if (!valid_size(size)) throw_sorting_size();
  if (!sort && operation != 10) throw_sort_operation();
  if (sort && size != 4) throw_sorting_size();
  VfpuLanes s = read_zeroed(context, vs, size);
  VfpuLanes d{};
  if (operation == 10) {
    vfpu_apply_prefix(context, s, size, kVfpuSourcePrefix);
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t bits = float_bits(s[i]);
      // Keeps the sign bit and forces the exponent of 1.0, so -2.0 (0xC0000000) becomes
      // 0xBF800000, -1.0. Either zero gives +0.0, and a NaN gives 1.0 or -1.0 by its sign bit.
      d[i] = (bits & 0x7FFFFFFF) == 0 ? 0.0f : bits_float((bits & 0xBF800000) | 0x3F800000);
    }
  } else if (operation == 0) {
    d = {lane_min(s[0], s[1]), lane_max(s[0], s[1]), lane_min(s[2], s[3]), lane_max(s[2], s[3])};
  } else if (operation == 1) {
    d = {lane_min(s[0], s[3]), lane_min(s[1], s[2]), lane_max(s[1], s[2]), lane_max(s[0], s[3])};
  } else if (operation == 8) {
    d = {lane_max(s[0], s[1]), lane_min(s[0], s[1]), lane_max(s[2], s[3]), lane_min(s[2], s[3])};
  } else {
    d = {lane_max(s[0], s[3]), lane_max(s[1], s[2]), lane_min(s[1], s[2]), lane_min(s[0], s[3])};
  }
  vfpu_write_masked(context, d, vd, size);
}

// The last lane is a four-lane dot through the prefixes, with the target word rewritten to supply
// the needed swizzle and signs; the lanes before it use the raw operands. Size 3 yields a cross
// product and size 4 a quaternion product with the real part in lane 3.
void vfpu_cross_product(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t vt,
                        uint32_t size) {
  if (!valid_size(size)) return;
  VfpuLanes s = read_zeroed(context, vs, size);
  VfpuLanes t = read_zeroed(context, vt, size);
  // A reference, because vfpu_apply_prefix takes the rewritten word from the context. The absolute
  // and constant bits are not cleared in any rewrite and still act on the last lane.
  uint32_t& target = context.vfpu_control[kVfpuTargetPrefix];
  uint32_t& destination = context.vfpu_control[kVfpuDestinationPrefix];
  VfpuLanes d{};
  if (size == 1) {
    destination = 0;
  } else {
    if (size == 3) {
      // These lanes must be computed before the prefixes are applied, since that changes s and t
      // in place.
      d[0] = s[1] * t[2] - s[2] * t[1];
      d[1] = s[2] * t[0] - s[0] * t[2];
      target = (target & ~0xD004Eu) | 0x200B1u;  // swizzle (1, 0, 3, 2), lane 1 negated
    } else if (size == 4) {
      d[0] = ((s[0] * t[3] + s[1] * t[2]) - s[2] * t[1]) + s[3] * t[0];
      d[1] = ((s[1] * t[3] - s[0] * t[2]) + s[2] * t[0]) + s[3] * t[1];
      d[2] = ((s[0] * t[1] - s[1] * t[0]) + s[2] * t[3]) + s[3] * t[2];
      target = (target & ~0x8001Bu) | 0x700E4u;  // identity swizzle, lanes 0..2 negated
    } else {
      target = target & ~0xF00FFu;  // every lane from lane 0, no negation
    }
    // The rewritten target word stays until the write resets it.
    vfpu_apply_prefix(context, s, 4, kVfpuSourcePrefix);
    vfpu_apply_prefix(context, t, 4, kVfpuTargetPrefix);
    d[size - 1] = size == 2 ? s[2] * t[2] : four_lane_dot(s, t);
    // Rewritten before the write, so that lane 0's saturation and mask govern the last lane and
    // the other lanes are stored plainly.
    destination = last_lane_destination(destination, size);
  }
  vfpu_write_masked(context, d, vd, size);
}

// Operation 3 writes the identity, 6 zeros and 7 ones.
void vfpu_matrix_fill(AllegrexContext& context, uint32_t md, uint32_t side, uint32_t operation) {
  if (!valid_size(side) || (operation != 3 && operation != 6 && operation != 7)) return;
  VfpuMatrix old{};
  vfpu_read_matrix(context, old, md, side);
  VfpuMatrix fresh{};
  for (uint32_t i = 0; i < side; ++i) {
    for (uint32_t j = 0; j < side; ++j) {
      fresh[4 * i + j] = (operation == 7 || (operation == 3 && i == j)) ? 1.0f : 0.0f;
    }
  }
  // The last vector through the source prefix, every lane a constant:
  // swizzle 1 (1.0) where the fill puts 1.0, swizzle 0 (0.0) elsewhere.
  const uint32_t last = side - 1;
  // Keeps the program's absolute and negate bits, so the last vector can differ from the plain
  // fill; a 1.0 with the absolute bit becomes one third.
  uint32_t word = (context.vfpu_control[kVfpuSourcePrefix] & 0xF0F00u) | 0xF000u;
  for (uint32_t j = 0; j < side; ++j) {
    if (fresh[4 * last + j] == 1.0f) word |= 1u << (2 * j);
  }
  VfpuLanes lanes{};
  vfpu_apply_operand_prefix(lanes, 4, word);
  const uint32_t destination = context.vfpu_control[kVfpuDestinationPrefix];
  for (uint32_t j = 0; j < side; ++j) {
    // The mask covers only the last vector. A masked lane gets its old value back because the
    // whole matrix is written below.
    const bool masked = ((destination >> (8 + j)) & 1) != 0;
    fresh[4 * last + j] = masked ? old[4 * last + j] : lanes[j];
  }
  vfpu_write_matrix(context, fresh, md, side);
  vfpu_reset_prefixes(context);
}

void vfpu_matrix_move(AllegrexContext& context, uint32_t md, uint32_t ms, uint32_t side) {
  if (!valid_size(side)) return;
  VfpuMatrix source{};
  VfpuMatrix old{};
  vfpu_read_matrix(context, source, ms, side);
  // Both matrices are read before anything is written, so md may overlap ms and masked lanes still
  // have their old contents.
  vfpu_read_matrix(context, old, md, side);
  const uint32_t last = side - 1;
  VfpuLanes lanes = {source[4 * last], source[4 * last + 1], source[4 * last + 2],
                     source[4 * last + 3]};
  vfpu_apply_prefix(context, lanes, 4, kVfpuSourcePrefix);
  const uint32_t destination = context.vfpu_control[kVfpuDestinationPrefix];
  for (uint32_t j = 0; j < side; ++j) {
    const bool masked = ((destination >> (8 + j)) & 1) != 0;
    source[4 * last + j] =
        masked ? old[4 * last + j] : vfpu_saturate(lanes[j], (destination >> (2 * j)) & 3);
  }
  vfpu_write_matrix(context, source, md, side);
  vfpu_reset_prefixes(context);
}

void vfpu_pack_int(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                   uint32_t operation) {
  const bool bytes = operation == 28 || operation == 29;
  const bool halfwords = operation == 30 || operation == 31;
  // Bytes need four source lanes to fill one word; halfwords need two or four, filling one or two
  // words.
  if (!(bytes && size == 4) && !(halfwords && (size == 2 || size == 4))) throw_pack_form();
  const VfpuLanes raw = read_zeroed(context, vs, size);
  const uint32_t source = context.vfpu_control[kVfpuSourcePrefix];
  std::array<uint32_t, 4> words{};
  const uint32_t lanes_per_word = bytes ? 4 : 2;
  for (uint32_t i = 0; i < size; ++i) {
    // Of the source prefix only the swizzle counts here; absolute, constant and negate bits have
    // no effect. A swizzle past the operand gives 0.
    const uint32_t swizzle = (source >> (2 * i)) & 3;
    const uint32_t x = swizzle < size ? float_bits(raw[swizzle]) : 0;
    const bool negative = static_cast<int32_t>(x) < 0;
    uint32_t part = 0;
    switch (operation) {
      // Lanes are treated as integers. Operations 28 and 30 clamp negatives to 0 and take the bits
      // just below the sign, so 0x40000000 packs to byte 0x80; 29 and 31 keep the top bits, sign
      // included.
      case 28: part = negative ? 0 : (x >> 23) & 0xFF; break;
      case 29: part = (x >> 24) & 0xFF; break;
      case 30: part = negative ? 0 : (x >> 15) & 0xFFFF; break;
      default: part = (x >> 16) & 0xFFFF; break;
    }
    // Lane 0 lands in the lowest bits. Halfword lane 3 goes to word 1, shifted by 16.
    words[i / lanes_per_word] |= part << ((i % lanes_per_word) * (32 / lanes_per_word));
  }
  vfpu_write_masked_bits(context, words, vd, size / lanes_per_word);
}

void vfpu_unpack_int(AllegrexContext& context, uint32_t vd, uint32_t vs, uint32_t size,
                     uint32_t operation) {
  if (!valid_size(size) || operation > 3) return;
  VfpuLanes s = read_zeroed(context, vs, size);
  vfpu_apply_prefix(context, s, size, kVfpuSourcePrefix);
  std::array<uint32_t, 4> out{};
  uint32_t count = 4;
  if (operation <= 1) {
    const uint32_t c = float_bits(s[0]);
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t byte = (c >> (8 * k)) & 0xFF;
      // Operation 0 repeats the byte through the word and drops one bit to keep the result
      // non-negative: 0xFF becomes 0x7FFFFFFF and 0x80 becomes 0x40404040. Packing that with
      // operation 28 returns the same byte. Operation 1 puts the byte at the top, so 0x80 becomes
      // negative.
      out[k] = operation == 0 ? (byte * 0x01010101u) >> 1 : byte << 24;
    }
  } else {
    // Halfword forms use at most two source lanes and write two results for each, whereas the byte
    // forms read only lane 0 and write four whatever the size.
    const uint32_t sources = size < 2 ? size : 2;
    count = 2 * sources;
    for (uint32_t j = 0; j < sources; ++j) {
      const uint32_t h = float_bits(s[j]);
      out[2 * j] = operation == 2 ? (h & 0xFFFF) << 15 : (h & 0xFFFF) << 16;
      out[2 * j + 1] = operation == 2 ? (h >> 1) & 0x7FFF8000u : h & ~0xFFFFu;
    }
  }
  VfpuLanes lanes{};
  for (uint32_t k = 0; k < count; ++k) lanes[k] = bits_float(out[k]);
  vfpu_write_masked(context, lanes, vd, count);
}

// Moves the part of a quad lying on one side of an address within its 16-byte block. For an
// address 8 bytes into the block (k = 2), right moves the words at +8 and +12 with lanes 0 and 1,
// and left moves +0, +4 and +8 with lanes 1 to 3. Right at A and left at A + 12 together cover all
// four lanes of an unaligned quad.
void vfpu_partial_quad(GuestMemory& memory, AllegrexContext& context, uint32_t address,
                       uint32_t reg, bool right, bool store) {
  const uint32_t word_address = address & ~3u;
  const uint32_t k = (word_address >> 2) & 3;
  const uint32_t count = right ? 4 - k : k + 1;
  const uint32_t start = right ? word_address : word_address & ~0xFu;
  const uint32_t first_lane = right ? 0 : 3 - k;
  // The whole range is checked before the first word moves, so this failure leaves memory and
  // registers untouched.
  if (!memory.is_mapped(start, 4ull * count)) throw_partial_outside(start);

  uint32_t words[4] = {};
  if (store) {
    for (uint32_t w = 0; w < count; ++w) {
      words[w] = float_bits(context.vfpu[vfpu_element_index(reg, 4, first_lane + w)]);
    }
  }
  for (uint32_t w = 0; w < count; ++w) {
    const uint32_t guest = start + 4 * w;
    // Unsigned subtraction: an address below kRamStart wraps to a large offset, so the single
    // comparison with limit32 also covers the lower bound.
    const uint32_t offset = (guest & GuestMemory::kAddressMask) - GuestMemory::kRamStart;
    if (store) {
      // write_slow sends stores through write32 even within the limit; loads depend on the limit
      // alone.
      if (!memory.write_slow && offset <= memory.limit32) {
        std::memcpy(memory.ram_base + offset, &words[w], 4);
      } else {
        memory.write32(guest, words[w]);
      }
    } else if (offset <= memory.limit32) {
      std::memcpy(&words[w], memory.ram_base + offset, 4);
    } else {
      words[w] = memory.read32(guest);
    }
  }
  if (store) return;
  // Registers change only after every word has been read, and lanes outside the transferred part
  // keep their values.
  for (uint32_t w = 0; w < count; ++w) {
    context.vfpu[vfpu_element_index(reg, 4, first_lane + w)] = bits_float(words[w]);
  }
}

}  // namespace tervalo

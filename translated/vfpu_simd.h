#pragma once

// Host four-lane vectors over the VFPU register file, for the inline forms
// whose lanes are independent sums (vmmul, vtfm) when their register
// numbers are fixed at generation: operands gathered from element indices
// known at compile time (one host load where four elements are adjacent),
// matrices transposed in host registers so that one vector holds lane k of
// every vector, and the sums formed lane-wise in the order the scalar
// definitions fix. Each lane goes through exactly the single-precision
// operations of the scalar form, so the results are the same bits; only the
// number of host instructions changes.
//
// Products with a subnormal operand or result take a slow path in the host
// multiplier (measured here at about 40 ns per instruction, whatever the
// number of such lanes; additions have none). bench/translated_bench's vfpu
// kernel runs into it: its matrices decay into subnormals. When an operand
// may lead there the products are formed in double precision instead and
// rounded once to single: a product of two singles is exact in double, so
// the rounding gives the single-precision product's bits (NaNs, infinities
// and signed zeros included), and conversions and double products run at
// full speed whatever the values.
//
// Built on SSE2, which every x86-64 host has; elsewhere TERVALO_VFPU_SSE is 0
// and the fixed forms call the scalar ones. Main (emulation) thread only.

#include <cstdint>
#include <utility>

#include "runtime/allegrex_context.h"
#include "translated/vfpu_state.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define TERVALO_VFPU_SSE 1
#include <emmintrin.h>
#else
#define TERVALO_VFPU_SSE 0
#endif

#if TERVALO_VFPU_SSE
namespace tervalo::vfpu_simd {

// Element indices of the lanes of one operand; lanes at and beyond its size
// are unused (0).
struct Elements {
  uint32_t at[4] = {};
};

// Vector `vector` of the matrix `reg` with side `side`.
constexpr Elements matrix_vector(uint32_t reg, uint32_t side, uint32_t vector) {
  Elements e;
  for (uint32_t j = 0; j < side; ++j) e.at[j] = vfpu_matrix_element_index(reg, side, vector, j);
  return e;
}

// Lane `lane` of every vector of the matrix `reg`: a vector of its transpose.
constexpr Elements matrix_lane(uint32_t reg, uint32_t side, uint32_t lane) {
  Elements e;
  for (uint32_t i = 0; i < side; ++i) e.at[i] = vfpu_matrix_element_index(reg, side, i, lane);
  return e;
}

// The vector `reg` read with `size`.
constexpr Elements vector_of(uint32_t reg, uint32_t size) {
  Elements e;
  for (uint32_t i = 0; i < size; ++i) e.at[i] = vfpu_element_index(reg, size, i);
  return e;
}

constexpr bool adjacent(const Elements& e) {
  return e.at[1] == e.at[0] + 1 && e.at[2] == e.at[0] + 2 && e.at[3] == e.at[0] + 3;
}

// Calls f(std::integral_constant<uint32_t, i>) for i = 0..Count-1.
template <uint32_t Count, typename F>
inline void for_each_index(F&& f) {
  [&]<uint32_t... I>(std::integer_sequence<uint32_t, I...>) {
    (f(std::integral_constant<uint32_t, I>{}), ...);
  }(std::make_integer_sequence<uint32_t, Count>{});
}

// Lanes 0..Size-1 from the elements E, lanes Size..3 zero.
template <Elements E, uint32_t Size>
inline __m128 load(const AllegrexContext& context) {
  if constexpr (Size == 4 && adjacent(E)) {
    return _mm_loadu_ps(&context.vfpu[E.at[0]]);
  } else {
    return _mm_setr_ps(context.vfpu[E.at[0]], Size > 1 ? context.vfpu[E.at[1]] : 0.0f,
                       Size > 2 ? context.vfpu[E.at[2]] : 0.0f,
                       Size > 3 ? context.vfpu[E.at[3]] : 0.0f);
  }
}

// Stores lanes 0..Size-1 into the elements E.
template <Elements E, uint32_t Size>
inline void store(AllegrexContext& context, __m128 lanes) {
  if constexpr (Size == 4 && adjacent(E)) {
    _mm_storeu_ps(&context.vfpu[E.at[0]], lanes);
  } else {
    alignas(16) float values[4];
    _mm_store_ps(values, lanes);
    for_each_index<Size>([&](auto i) { context.vfpu[E.at[i]] = values[i]; });
  }
}

// Every lane set to lane K of v.
template <uint32_t K>
inline __m128 broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, K * 0x55);
}

// out[k] holds lane k of vectors 0..Side-1 of the matrix Reg (zero beyond
// Side); out[k] for k >= Side is not set. A 4 x 4 matrix whose vectors are
// adjacent elements (no transpose, first row 0) is loaded by vectors and
// transposed in registers.
template <uint32_t Reg, uint32_t Side>
inline void load_transposed(const AllegrexContext& context, __m128 (&out)[4]) {
  if constexpr (Side == 4 && adjacent(matrix_vector(Reg, 4, 0)) &&
                adjacent(matrix_vector(Reg, 4, 1)) && adjacent(matrix_vector(Reg, 4, 2)) &&
                adjacent(matrix_vector(Reg, 4, 3))) {
    for_each_index<4>([&](auto i) { out[i] = load<matrix_vector(Reg, 4, decltype(i)::value), 4>(context); });
    _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
  } else {
    for_each_index<Side>(
        [&](auto k) { out[k] = load<matrix_lane(Reg, Side, decltype(k)::value), Side>(context); });
  }
}

// Whether some lane of v lies strictly between 0 and 2^-63 in magnitude:
// a product of two lanes without such a lane has no subnormal operand and
// no subnormal or underflowing result. Integer operations, free of the slow
// path themselves: with the sign shifted out, a lane is tiny when
// 0 < bits << 1 < 0x40000000, an unsigned test made signed by adding
// 0x7FFFFFFF (0 wraps to the largest value, the tiny ones to the smallest).
inline __m128i tiny_lanes(__m128 v) {
  const __m128i biased =
      _mm_add_epi32(_mm_slli_epi32(_mm_castps_si128(v), 1), _mm_set1_epi32(0x7FFFFFFF));
  return _mm_cmplt_epi32(biased, _mm_set1_epi32(static_cast<int32_t>(0xBFFFFFFFu)));
}

// The tiny lanes of vectors 0..Count-1 of a.
template <uint32_t Count>
inline __m128i tiny_lanes(const __m128 (&a)[4]) {
  __m128i tiny = _mm_setzero_si128();
  for_each_index<Count>([&](auto i) { tiny = _mm_or_si128(tiny, tiny_lanes(a[i])); });
  return tiny;
}

inline bool none(__m128i lanes) { return _mm_movemask_epi8(lanes) == 0; }

// vmmul's sums with the products formed in double (see above): d[i] lane j
// = ((0 + t[i][0] s[0][j]) + t[i][1] s[1][j]) + ... over k < side, t[i]
// holding T[i][k] in lane k and s[k] holding S[j][k] in lane j.
void matrix_product_wide(const __m128 (&t)[4], const __m128 (&s)[4], uint32_t side,
                         __m128 (&d)[4]);

// vtfm4's sums with the products formed in double: lane i =
// (((0 + v0 m[0][i]) + v1 m[1][i]) + v2 m[2][i]) + v3 m[3][i].
__m128 transform_wide(const __m128 (&m)[4], __m128 v);

}  // namespace tervalo::vfpu_simd
#endif

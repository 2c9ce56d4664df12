#include "translated/vfpu_simd.h"

#if TERVALO_VFPU_SSE
namespace tervalo::vfpu_simd {
namespace {

// Four single lanes as two pairs of doubles (exact).
struct Wide {
  __m128d low;
  __m128d high;
};

Wide widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }

// Lane-wise a * b rounded once to single precision: the bits of
// _mm_mul_ps(a, b), operand order kept.
__m128 product(const Wide& a, const Wide& b) {
  const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(a.low, b.low));
  const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(a.high, b.high));
  return _mm_movelh_ps(low, high);
}

// Every lane lane K of the four lanes held by w.
template <uint32_t K>
Wide broadcast_wide(const Wide& w) {
  const __m128d pair = K < 2 ? w.low : w.high;
  const __m128d lane = (K & 1) == 0 ? _mm_unpacklo_pd(pair, pair) : _mm_unpackhi_pd(pair, pair);
  return {lane, lane};
}

template <uint32_t Side>
void matrix_product_wide_sized(const __m128 (&t)[4], const __m128 (&s)[4], __m128 (&d)[4]) {
  Wide s_wide[4];
  for_each_index<Side>([&](auto k) { s_wide[k] = widen(s[k]); });
  for_each_index<Side>([&](auto i) {
    const Wide t_wide = widen(t[i]);
    __m128 sum = _mm_setzero_ps();
    for_each_index<Side>([&](auto k) {
      sum = _mm_add_ps(sum, product(broadcast_wide<decltype(k)::value>(t_wide), s_wide[k]));
    });
    d[i] = sum;
  });
}

}  // namespace

void matrix_product_wide(const __m128 (&t)[4], const __m128 (&s)[4], uint32_t side,
                         __m128 (&d)[4]) {
  switch (side) {
    case 2: matrix_product_wide_sized<2>(t, s, d); return;
    case 3: matrix_product_wide_sized<3>(t, s, d); return;
    default: matrix_product_wide_sized<4>(t, s, d); return;
  }
}

__m128 transform_wide(const __m128 (&m)[4], __m128 v) {
  const Wide v_wide = widen(v);
  __m128 sum = _mm_setzero_ps();
  for_each_index<4>([&](auto k) {
    sum = _mm_add_ps(sum, product(broadcast_wide<decltype(k)::value>(v_wide), widen(m[k])));
  });
  return sum;
}

}  // namespace tervalo::vfpu_simd
#endif

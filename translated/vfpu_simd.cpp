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

// Every lane lane k of the four lanes held by w.
Wide broadcast_wide(const Wide& w, uint32_t k) {
  const __m128d pair = k < 2 ? w.low : w.high;
  const __m128d lane = (k & 1) == 0 ? _mm_unpacklo_pd(pair, pair) : _mm_unpackhi_pd(pair, pair);
  return {lane, lane};
}

}  // namespace

void matrix_product_wide(const __m128 (&t)[4], const __m128 (&s)[4], uint32_t side,
                         __m128 (&d)[4]) {
  Wide s_wide[4];
  for (uint32_t k = 0; k < side; ++k) s_wide[k] = widen(s[k]);
  for (uint32_t i = 0; i < side; ++i) {
    const Wide t_wide = widen(t[i]);
    __m128 sum = _mm_setzero_ps();
    for (uint32_t k = 0; k < side; ++k) {
      sum = _mm_add_ps(sum, product(broadcast_wide(t_wide, k), s_wide[k]));
    }
    d[i] = sum;
  }
}

__m128 transform_wide(const __m128 (&m)[4], __m128 v) {
  const Wide v_wide = widen(v);
  __m128 sum = _mm_setzero_ps();
  for (uint32_t k = 0; k < 4; ++k) sum = _mm_add_ps(sum, product(widen(m[k]), broadcast_wide(v_wide, k)));
  return sum;
}

}  // namespace tervalo::vfpu_simd
#endif

#pragma once

// The small vector algebra of the GE's vertex stages: three-component
// vectors, the 12-element matrices of the GE (four rows of three: a point
// (x, y, z) maps to x·m0 + y·m3 + z·m6 + m9, and so on), and the reading of
// float registers and matrix words. Every sum is written left to right in
// single precision; the build forbids contraction into fused multiply-adds, so
// results do not depend on the compiler.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tervalo {

// The GE command registers as GeState holds them (whole last words).
using GeRegisters = std::array<uint32_t, 256>;
using Matrix12 = std::array<float, 12>;

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A float register: the 24-bit argument shifted left by 8, as an IEEE single.
inline float float_register(const GeRegisters& registers, uint32_t command) {
  return std::bit_cast<float>(registers[command] << 8);
}

// A matrix of GeMatrixState (IEEE single bit patterns) as floats.
template <std::size_t N>
inline std::array<float, N> matrix_floats(const std::array<uint32_t, N>& words) {
  std::array<float, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = std::bit_cast<float>(words[i]);
  return out;
}

inline Vec3 transform_point(const float* m, Vec3 p) {
  return {p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9],
          p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
          p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]};
}

inline Vec3 transform_direction(const float* m, Vec3 d) {
  return {d.x * m[0] + d.y * m[3] + d.z * m[6],
          d.x * m[1] + d.y * m[4] + d.z * m[7],
          d.x * m[2] + d.y * m[5] + d.z * m[8]};
}

// The projection: (x, y, z) to clip coordinates (x, y, z, w).
inline std::array<float, 4> project_point(const float* p, Vec3 v) {
  return {v.x * p[0] + v.y * p[4] + v.z * p[8] + p[12],
          v.x * p[1] + v.y * p[5] + v.z * p[9] + p[13],
          v.x * p[2] + v.y * p[6] + v.z * p[10] + p[14],
          v.x * p[3] + v.y * p[7] + v.z * p[11] + p[15]};
}

}  // namespace tervalo

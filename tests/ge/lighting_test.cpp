/*
 * Feeds register images to the lighting code and compares the packed colours, vectors and shader
 * rows that come back with known values. Most tests write registers, let build_light_set decode
 * them into a GeLightSet, and pass that set to the per-vertex path, the scale and bias reduction,
 * the GPU block or the trace line. The per-vertex path is then used as the yardstick for the
 * reduction. The shadow switch is state shared by the whole process, so the test that turns it on
 * must turn it off again.
 */
#include "ge/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "tests/ge/ge_test_support.h"

namespace tervalo {
namespace {

using namespace ge_test;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Colours are compared as text so that a failure shows the channels: red is the lowest byte and
// alpha the highest.
std::string hex(uint32_t v) { return format_hex32(v); }

// Lit colours computed independently by tests/ge/lighting_reference.py.
TEST(LightVertex, MatchesTheReferenceBytes) {
  // The writes are applied to a register image, and lit is the packed colour expected from both
  // entry points.
  struct Case {
    const char* name;
    std::vector<RegisterWrite> writes;
    uint32_t color;
    bool has_color;
    Vec3 position;
    Vec3 normal;
    uint32_t lit;
  };
  const std::vector<Case> cases = {
#include "tests/ge/lighting_reference_colors.inc"
  };
  // An empty include would make the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GeRegisters registers = registers_from(c.writes);
    EXPECT_EQ(hex(c.lit), hex(light_vertex_from_registers(c.color, c.has_color, c.position,
                                                          c.normal, registers)));
    // The per-draw light set gives the same bytes.
    const GeLightSet set = build_light_set(registers, c.has_color);
    // light_vertex normalises its normal argument in place when the last argument is false, so it
    // needs a copy of the const case.
    Vec3 normal = c.normal;
    EXPECT_EQ(hex(c.lit), hex(light_vertex(c.color, c.position, normal, set, false)));
  }
}

// A lighting base: material and global ambient white, one light 0.
GeRegisters lit_registers() {
  // No light is enabled until set_light is called, and 0x5C stays 0. A case whose light
  // contributes nothing therefore gives 0xFF000000: black, with the alpha from 0x58 and 0x5D.
  GeRegisters r{};
  set_register(r, 0x17, 1);
  set_register(r, 0x58, 0xFF);
  set_register(r, 0x5D, 0xFF);
  set_register(r, 0x55, 0xFFFFFF);
  set_register(r, 0x56, 0xFFFFFF);
  set_register(r, 0x57, 0xFFFFFF);
  return r;
}

// The vector is a direction for type 0 and a position for types 1 and 2. Light 2 uses 0x1A, 0x61
// and 0x69 to 0x6B. The index must stay in 0..3: with 4, the type write would land on 0x63, the
// vector x of light 0. Colours, attenuation and spot values are left to the caller.
void set_light(GeRegisters& r, uint32_t i, uint32_t type, uint32_t computation, Vec3 vector) {
  set_register(r, 0x18 + i, 1);
  set_register(r, 0x5F + i, computation | type << 8);
  set_float_register(r, 0x63 + 3 * i, vector.x);
  set_float_register(r, 0x64 + 3 * i, vector.y);
  set_float_register(r, 0x65 + 3 * i, vector.z);
}

TEST(LightVertex, EdgeCases) {
  struct Case {
    const char* name;
    void (*setup)(GeRegisters&);
    bool has_color;
    uint32_t color;
    Vec3 position;
    Vec3 normal;
    uint32_t lit;
  };
  // Each setup changes a fresh lit_registers() image, so the cases don't depend on their order.
  const Case cases[] = {
      {"lighting off passes the colour, also with environment mapping",
       [](GeRegisters& r) {
         set_register(r, 0x17, 0);
         set_register(r, 0xC0, 2);
       },
       true, 0x12345678, {}, {0, 0, 1}, 0x12345678},
      {"no vertex colour: the material stays the source",
       [](GeRegisters& r) {
         // 7 selects the vertex colour for all three material terms, but has_color is false. The
         // result is global ambient 0x40 times the red material 0xFF, and the green vertex colour
         // leaves no trace.
         set_register(r, 0x53, 7);
         set_register(r, 0x5C, 0x404040);
         set_register(r, 0x55, 0x0000FF);
       },
       false, 0xFF00FF00, {}, {0, 0, 1}, 0xFF000040},
      {"point light with attenuation (0, 0, 0) contributes nothing",
       [](GeRegisters& r) {
         // The three attenuation registers from 0x7B stay 0, so the divisor is 0 at distance 2.
         // Both the white ambient and the white diffuse must drop out.
         set_light(r, 0, 1, 0, {0, 0, 2});
         set_register(r, 0x8F, 0xFFFFFF);
         set_register(r, 0x90, 0xFFFFFF);
       },
       true, 0xFFFFFFFF, {}, {0, 0, 1}, 0xFF000000},
      {"attenuation 2 is clamped to 1",
       [](GeRegisters& r) {
         // The constant term 0.5 gives 1 / 0.5 = 2. Without the clamp the diffuse 0x80 would
         // double and saturate to 0xFF.
         set_light(r, 0, 1, 0, {0, 0, 2});
         set_float_register(r, 0x7B, 0.5f);
         set_register(r, 0x90, 0x000080);
       },
       true, 0xFFFFFFFF, {}, {0, 0, 1}, 0xFF000080},
      {"spot cosine 0.4 under cutoff 0.5: not even ambient",
       [](GeRegisters& r) {
         // The direction written is (0, 0.9165151, 0.4). Its dot product with the light vector (0,
         // 0, 1) is 0.4, which is below the cutoff.
         set_light(r, 0, 2, 0, {0, 0, 1});
         set_float_register(r, 0x7B, 1.0f);
         set_float_register(r, 0x6F, 0.0f);  // spot direction (0, 0.4, sqrt(0.84))
         set_float_register(r, 0x70, 0.9165151f);
         set_float_register(r, 0x71, 0.4f);
         set_float_register(r, 0x8B, 0.5f);
         set_register(r, 0x8F, 0xFFFFFF);
         set_register(r, 0x90, 0xFFFFFF);
       },
       true, 0xFFFFFFFF, {}, {0, 0, 1}, 0xFF000000},
      {"computation 2 with power 0: factor 1 whatever the angle",
       [](GeRegisters& r) {
         // 0x5B is left at 0, so the power function returns 1 although the light lies opposite the
         // normal, and the diffuse colour arrives unchanged.
         set_light(r, 0, 0, 2, {0, 0, -1});  // behind the surface
         set_register(r, 0x90, 0x204060);
       },
       true, 0xFFFFFFFF, {}, {0, 0, 1}, 0xFF204060},
      {"specular power -1 becomes 0: k = 1",
       [](GeRegisters& r) {
         set_float_register(r, 0x5B, -1.0f);
         set_light(r, 0, 0, 1, {1, 0, 0});  // perpendicular: no diffuse
         set_register(r, 0x91, 0x102030);
       },
       true, 0xFFFFFFFF, {}, {0, 0, 1}, 0xFF102030},
      {"a channel of 1.2 becomes 255",
       [](GeRegisters& r) {
         // 255 / 255 + 51 / 255 = 1.2, which has to saturate and must not carry into the green
         // byte.
         set_register(r, 0x54, 0x0000FF);
         set_light(r, 0, 0, 0, {0, 0, 1});
         set_register(r, 0x90, 0x000033);  // 0.2 on top of emissive 1.0
       },
       true, 0xFFFFFFFF, {}, {0, 0, 1}, 0xFF0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeRegisters r = lit_registers();
    c.setup(r);
    EXPECT_EQ(hex(c.lit),
              hex(light_vertex_from_registers(c.color, c.has_color, c.position, c.normal, r)));
  }
}

TEST(LightVertex, HalfStepRoundsAwayFromZero) {
  // Channels of 254.5 / 255 and 0.5 / 255 (both exact after the scaling).
  GeLightSet set;
  set.enabled = true;
  set.emissive = {254.5f / 255.0f, 0.5f / 255.0f, 1.2f, 0.0f};
  set.ambient = {0, 0, 0, 1};
  set.material_ambient = {0, 0, 0, 1};
  Vec3 n{0, 0, 1};
  EXPECT_EQ(hex(0xFFFF01FF), hex(light_vertex(0, {}, n, set, true)));
}

// (0, 3, 4) has length 5 and comes back as (0, 0.6, 0.8). With the ready flag set, the caller
// vouches for the length and the vector is left alone.
TEST(LightVertex, NormalisesAndWritesBackUnlessReady) {
  GeLightSet set = build_light_set(lit_registers(), true);
  Vec3 n{0, 3, 4};
  light_vertex(0xFFFFFFFF, {}, n, set, false);
  EXPECT_FLOAT_EQ(0.6f, n.y);
  EXPECT_FLOAT_EQ(0.8f, n.z);
  Vec3 ready{0, 3, 4};
  light_vertex(0xFFFFFFFF, {}, ready, set, true);
  EXPECT_EQ(3.0f, ready.y);
}

// Non-finite register and vertex values are absorbed: the documented
// replacement, never a crash or a NaN colour.
TEST(LightVertex, NonFiniteInputsAreAbsorbed) {
  struct Case {
    const char* name;
    void (*setup)(GeRegisters&);
    Vec3 position;
    Vec3 normal;
    uint32_t lit;
  };
  // The colours are chosen so that the replacement value shows. Where (0, 0, 1) stands in for a
  // bad vector, it faces the light or the normal squarely, the factor is 1 and 0x80 comes through
  // whole.
  const Case cases[] = {
      {"NaN directional vector reads as (0, 0, 1)",
       [](GeRegisters& r) {
         set_light(r, 0, 0, 0, {kNan, 0, 0});
         set_register(r, 0x90, 0x000080);
       },
       {}, {0, 0, 1}, 0xFF000080},
      {"infinite specular power reads as 0",
       [](GeRegisters& r) {
         set_float_register(r, 0x5B, kInf);
         set_light(r, 0, 0, 1, {1, 0, 0});
         set_register(r, 0x91, 0x000040);
       },
       {}, {0, 0, 1}, 0xFF000040},
      {"NaN attenuation switches the light off",
       [](GeRegisters& r) {
         // Unlike an attenuation above 1, which is clamped to 1, a NaN one counts as 0, so the
         // white diffuse disappears.
         set_light(r, 0, 1, 0, {0, 0, 1});
         set_float_register(r, 0x7B, kNan);
         set_register(r, 0x90, 0xFFFFFF);
       },
       {}, {0, 0, 1}, 0xFF000000},
      {"NaN spot cutoff and exponent read as 0",
       [](GeRegisters& r) {
         // The spot points straight along the light vector, cosine 1, which passes a cutoff of 0.
         // An exponent of 0 then leaves the factor at 1.
         set_light(r, 0, 2, 0, {0, 0, 1});
         set_float_register(r, 0x7B, 1.0f);
         set_float_register(r, 0x71, 1.0f);
         set_float_register(r, 0x8B, kNan);
         set_float_register(r, 0x87, kNan);
         set_register(r, 0x90, 0x000080);
       },
       {}, {0, 0, 1}, 0xFF000080},
      {"NaN spot direction reads as (0, 0, 1)",
       [](GeRegisters& r) {
         set_light(r, 0, 2, 0, {0, 0, 1});
         set_float_register(r, 0x7B, 1.0f);
         set_float_register(r, 0x6F, kNan);
         set_register(r, 0x90, 0x000080);
       },
       {}, {0, 0, 1}, 0xFF000080},
      {"infinite light position: distance 0, direction (0, 0, 1)",
       [](GeRegisters& r) {
         // The constant attenuation of 1 keeps the light at full strength at the replacement
         // distance 0.
         set_light(r, 0, 1, 0, {kInf, 0, 0});
         set_float_register(r, 0x7B, 1.0f);
         set_register(r, 0x90, 0x000080);
       },
       {}, {0, 0, 1}, 0xFF000080},
      {"NaN normal reads as (0, 0, 1)",
       [](GeRegisters& r) {
         set_light(r, 0, 0, 0, {0, 0, 1});
         set_register(r, 0x90, 0x000080);
       },
       {}, {kNan, kNan, kNan}, 0xFF000080},
      {"NaN vertex position: distance 0",
       [](GeRegisters& r) {
         set_light(r, 0, 1, 0, {0, 0, 1});
         set_float_register(r, 0x7B, 1.0f);
         set_register(r, 0x90, 0x000080);
       },
       {kNan, 0, 0}, {0, 0, 1}, 0xFF000080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeRegisters r = lit_registers();
    c.setup(r);
    EXPECT_EQ(hex(c.lit), hex(light_vertex_from_registers(0xFFFFFFFF, true, c.position,
                                                          c.normal, r)));
  }
}

// Both functions reject the same inputs and differ only in what they return then. The test is on
// the squared length, so 1e-16 counts as zero length, and 1e20 fails because 2e40 doesn't fit in a
// float.
TEST(Normalize, DegenerateVectors) {
  struct Case {
    Vec3 v;
    Vec3 or_z;
    Vec3 or_zero;
  };
  const Case cases[] = {
      {{0, 3, 4}, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}},
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
      {{1e-16f, 0, 0}, {0, 0, 1}, {0, 0, 0}},  // v·v = 1e-32
      {{kNan, 1, 0}, {0, 0, 1}, {0, 0, 0}},
      {{kInf, 0, 0}, {0, 0, 1}, {0, 0, 0}},
      {{1e20f, 1e20f, 0}, {0, 0, 1}, {0, 0, 0}},  // v·v overflows
  };
  for (const Case& c : cases) {
    const Vec3 z = normalize_or_z(c.v);
    const Vec3 zero = normalize_or_zero(c.v);
    EXPECT_FLOAT_EQ(c.or_z.x, z.x);
    EXPECT_FLOAT_EQ(c.or_z.y, z.y);
    EXPECT_FLOAT_EQ(c.or_z.z, z.z);
    EXPECT_FLOAT_EQ(c.or_zero.x, zero.x);
    EXPECT_FLOAT_EQ(c.or_zero.y, zero.y);
    EXPECT_FLOAT_EQ(c.or_zero.z, zero.z);
  }
}

// colour = saturate(vertex colour × scale + bias), as the GPU applies it.
uint32_t apply_scale_bias(uint32_t color, const Color4& scale, const Color4& bias) {
  // Byte 0x80 with scale 0.5 and bias 0.25 gives 64 + 63.75 = 127.75, so 128. Clamping before the
  // shift keeps each result within its own 8 bits.
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const float v = static_cast<float>((color >> (8 * c)) & 0xFF) / 255.0f;
    const float x = std::clamp(v * scale[c] + bias[c], 0.0f, 1.0f);
    out |= static_cast<uint32_t>(std::lround(x * 255.0f)) << (8 * c);
  }
  return out;
}

// With a fixed normal and directional lights, the lit colour is linear in the vertex colour until
// it saturates. One scale and bias pair can thus replace the per-vertex work, and random register
// images check that both routes agree.
TEST(ConstantNormalLighting, AgreesWithLightVertexForDirectionalLights) {
  // The fixed seed repeats the same cases on every run, so the case number in a failure message
  // can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  auto color = [&] { return byte(rng) | byte(rng) << 8 | byte(rng) << 16; };
  for (int i = 0; i < 2000; ++i) {
    GeRegisters r{};
    set_register(r, 0x17, 1);
    // Covers the eight combinations of material terms taken from the vertex colour. The masks on
    // the ambient and emissive colours below keep sums lower, since a saturated channel reads 255
    // on both routes and would hide a difference.
    set_register(r, 0x53, byte(rng) & 7);
    set_register(r, 0x54, color() & 0x3F3F3F);
    set_register(r, 0x55, color());
    set_register(r, 0x56, color());
    set_register(r, 0x57, color());
    set_register(r, 0x58, byte(rng));
    set_register(r, 0x5C, color() & 0x7F7F7F);
    set_register(r, 0x5D, byte(rng));
    // Powers run from -2 to 21, so the replacement of negative powers by 0 is exercised too.
    set_float_register(r, 0x5B, static_cast<float>(byte(rng) % 24) - 2.0f);
    for (uint32_t l = 0; l < 4; ++l) {
      // About half of the lights stay off. The others must be type 0, because a positional light
      // makes constant_normal_lighting return false and would fail the assertion below.
      if (byte(rng) & 1) continue;
      set_light(r, l, 0, byte(rng) % 3, {unit(rng), unit(rng), unit(rng)});
      set_register(r, 0x8F + 3 * l, color() & 0x3F3F3F);
      set_register(r, 0x90 + 3 * l, color());
      set_register(r, 0x91 + 3 * l, color());
    }
    const GeLightSet set = build_light_set(r, true);
    const Vec3 normal{unit(rng), unit(rng), unit(rng)};
    const uint32_t vertex = color() | byte(rng) << 24;
    Color4 scale, bias;
    ASSERT_TRUE(constant_normal_lighting(set, normal, &scale, &bias));
    Vec3 n = normal;
    // The position is random because directional lights must not depend on it. The normal is
    // copied, as this call overwrites it.
    const uint32_t lit = light_vertex(vertex, {unit(rng), unit(rng), unit(rng)}, n, set, false);
    const uint32_t reduced = apply_scale_bias(vertex, scale, bias);
    for (int c = 0; c < 4; ++c) {
      const int a = (lit >> (8 * c)) & 0xFF;
      const int b = (reduced >> (8 * c)) & 0xFF;
      // The two routes order their float operations differently, so a value close to a half step
      // may round to neighbouring bytes.
      ASSERT_LE(std::abs(a - b), 1) << "case " << i << " channel " << c << ": " << hex(lit)
                                    << " vs " << hex(reduced);
    }
  }
}

TEST(ConstantNormalLighting, AnswersForOffAndPositionalLights) {
  Color4 scale, bias;
  // A default light set has lighting off, which reduces to the identity: scale 1 and bias 0 leave
  // the vertex colour as it is.
  GeLightSet off;
  ASSERT_TRUE(constant_normal_lighting(off, {0, 0, 1}, &scale, &bias));
  EXPECT_EQ((Color4{1, 1, 1, 1}), scale);
  EXPECT_EQ((Color4{0, 0, 0, 0}), bias);

  GeRegisters r = lit_registers();
  // The point light is light 2, with lights 0 and 1 off, so the answer can't come from looking at
  // the first light alone. Its direction and distance vary with the vertex, so no constant pair
  // exists.
  set_light(r, 2, 1, 0, {0, 0, 1});
  EXPECT_FALSE(constant_normal_lighting(build_light_set(r, true), {0, 0, 1}, &scale, &bias));
}

// The matrix holds three rotation rows followed by the translation. The scale 2 case needs a true
// inverse: -4 / 2 = -2, while multiplying by the transpose would give -8. Views that can't be
// inverted yield the origin.
TEST(CameraPosition, InvertsTheView) {
  struct Case {
    Matrix12 view;
    Vec3 camera;
  };
  const Case cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0}},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -5}, {0, 0, 5}},
      // 90° about z, then translated: the camera sits where p·R + t = 0.
      {{0, 1, 0, -1, 0, 0, 0, 0, 1, 2, 3, 4}, {-3, 2, -4}},
      {{2, 0, 0, 0, 2, 0, 0, 0, 2, 4, 0, 0}, {-2, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, {0, 0, 0}},        // singular
      {{kNan, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}, {0, 0, 0}},     // not finite
  };
  for (const Case& c : cases) {
    const Vec3 p = camera_position(c.view);
    EXPECT_NEAR(c.camera.x, p.x, 1e-6);
    EXPECT_NEAR(c.camera.y, p.y, 1e-6);
    EXPECT_NEAR(c.camera.z, p.z, 1e-6);
  }
}

// Each light takes six rows starting at 7 + 6 x its index, so light 1 fills 13 to 18 and light 2
// starts at 19. Light 1 gets a different value in nearly every register, which exposes swapped
// rows.
TEST(GpuLightBlock, RowsFollowTheShaderLayout) {
  GeRegisters r = lit_registers();
  set_register(r, 0x53, 5);
  set_float_register(r, 0x5B, 4.0f);
  set_light(r, 1, 2, 1, {1, 2, 3});  // spot at (1, 2, 3)
  set_float_register(r, 0x7E, 0.5f);
  set_float_register(r, 0x72, 1.0f);  // spot direction (1, 0, 0)
  set_float_register(r, 0x8C, 0.25f);
  set_float_register(r, 0x88, 2.0f);
  set_register(r, 0x92, 0x0000FF);
  set_register(r, 0x93, 0x00FF00);
  set_register(r, 0x94, 0xFF0000);
  set_light(r, 2, 0, 0, {0, 2, 0});  // directional along y
  GeMatrixState m = identity_matrices();
  // View: 90° about z (x -> y, y -> -x), translated by (0, 0, -5).
  set_matrix(m.view, {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, -5});
  // The flag is read while the block is built. Leaving it on would add kLightBlockShadows to
  // blocks built by later tests.
  set_shadow_lighting(true);
  const GpuLightBlock block = build_gpu_light_block(build_light_set(r, true), m);
  set_shadow_lighting(false);
  using Row = std::array<float, 4>;
  EXPECT_EQ((Row{1, 1, 1, 1}), block.rows[0]);
  EXPECT_EQ((Row{0, 0, 0, 4}), block.rows[5]);
  // Row 6 carries integers in float slots, so the bit patterns are compared and not the float
  // values.
  EXPECT_EQ(5u, bits(block.rows[6][0]));
  EXPECT_EQ(kLightBlockCameraEye | kLightBlockShadows, bits(block.rows[6][1]));
  EXPECT_EQ((Row{0, 0, 1, 0}), block.rows[7]);  // light 0 disabled
  EXPECT_EQ((Row{0, 0, 0, 0}), block.rows[11]);
  // (1, 2, 3) turns to (-2, 1, 3), and the translation by -5 makes z -2. Directions take the
  // rotation alone and are normalised, so (0, 2, 0) of light 2 ends as (-1, 0, 0).
  EXPECT_EQ((Row{-2, 1, -2, 2}), block.rows[13]);  // position through the view
  EXPECT_EQ((Row{0.5f, 0, 0, 1}), block.rows[14]);
  EXPECT_EQ((Row{0, 1, 0, 0.25f}), block.rows[15]);  // direction through the view
  EXPECT_EQ((Row{1, 0, 0, 2}), block.rows[16]);
  EXPECT_EQ((Row{0, 1, 0, 1}), block.rows[17]);
  EXPECT_EQ((Row{0, 0, 1, 0}), block.rows[18]);
  EXPECT_EQ((Row{-1, 0, 0, 0}), block.rows[19]);  // light 2: y turned to -x
  EXPECT_EQ((Row{0, 0, 0, 0}), block.rows[31]);
}

// The line reports the camera as the inverted view, so a translation of -5 reads as z = 5, and
// 0x33 prints as 51 / 255 = 0.2.
TEST(LightTrace, WritesEachConfigurationOnceAndAtMost399) {
  GeMatrixState m = identity_matrices();
  set_matrix(m.view, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -5});
  set_matrix(m.world, {1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
  GeRegisters r = lit_registers();
  set_light(r, 1, 1, 2, {1, 2, 3});
  set_register(r, 0x92, 0x000033);
  set_register(r, 0x93, 0x0000FF);
  set_register(r, 0x5C, 0x000000);
  // A local record of what has been written keeps this test apart from traces made elsewhere in
  // the process.
  LightTraceSeen seen;
  const GeLightSet set = build_light_set(r, true);
  EXPECT_EQ(
      "[light-set] L1 type=1 comp=2 vec=(1,2,3) diff=(1,0,0) amb=(0.2,0,0)"
      " global_amb=(0,0,0) camera=(0,0,5) world_t=(7,8,9)",
      light_trace_line(set, m, seen).value_or("(none)"));
  EXPECT_FALSE(light_trace_line(set, m, seen));

  // Counts the line written above. The loop adds 449 more configurations, with x from 2 to 450, so
  // none repeats the first one, whose x is 1.
  int written = 1;
  for (int i = 1; i < 450; ++i) {
    GeLightSet other = set;
    other.lights[1].vector.x = static_cast<float>(i + 1);
    if (light_trace_line(other, m, seen)) ++written;
  }
  // Of 450 configurations, 399 give a line while the record stops at 400 hashes, one more than was
  // written. The cap bounds both the output and the memory.
  EXPECT_EQ(399, written);
  EXPECT_EQ(400u, seen.hashes.size());
}

}  // namespace
}  // namespace tervalo

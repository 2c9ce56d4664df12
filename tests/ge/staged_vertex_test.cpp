/*
 * Checks the decoding of guest vertices into staged records, from the settings that decide how
 * many threads share the work to the values stored in each record. The first two tests are pure
 * arithmetic on settings. The others use a fixture that owns guest memory, registers and matrices:
 * a test writes vertex bytes and register values first, then calls the decoder, which sees that
 * state through pointers or references. Equivalence tests decode the same bytes along two routes
 * and compare the records byte for byte, while the last tests compare single vertices with
 * hand-computed results.
 */
#include "ge/staged_vertex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ge/raster_thread_pool.h"
#include "runtime/runtime.h"
#include "tests/ge/ge_test_support.h"

namespace tervalo {
namespace {

using namespace ge_test;

// Lies 3 MiB into the 32 MiB of guest RAM, which ends at 0x0A000000, so the draws placed here stay
// well clear of the end.
constexpr uint32_t kVertices = 0x08300000;

TEST(ParallelVertexDecodeSettings, ParseTheirVariables) {
  struct Case {
    std::optional<std::string_view> decode, threshold, workers;
    bool enabled;
    uint32_t parsed_threshold, parsed_workers;
  };
  // Out-of-range or malformed numbers fall back to the defaults 256 and 6 and are not clamped:
  // threshold 1048576 is kept but 1048577 gives 256, and 32 workers are kept but 33 gives 6.
  // Signs, leading spaces and trailing letters count as malformed. The off words match by exact
  // spelling, so "False" enables decoding.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, 256, 6},
      {"", "abc", "0", false, 256, 6},
      {"0", "2000000", "33", false, 256, 6},
      {"false", "0", "32", false, 0, 32},
      {"FALSE", "1048576", "1", false, 1048576, 1},
      {"off", "1048577", "4x", false, 256, 6},
      {"OFF", "-1", "", false, 256, 6},
      {"1", "100", "4", true, 100, 4},
      {"on", " 100", "+4", true, 256, 6},
      {"False", std::nullopt, std::nullopt, true, 256, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decode ? std::string(*c.decode) : "unset");
    const ParallelVertexDecodeSettings s =
        parallel_vertex_decode_settings_from(c.decode, c.threshold, c.workers);
    EXPECT_EQ(c.enabled, s.enabled);
    EXPECT_EQ(c.parsed_threshold, s.threshold);
    EXPECT_EQ(c.parsed_workers, s.max_workers);
  }
}

TEST(ParallelVertexDecodeSettings, ThresholdsAndParticipants) {
  struct Case {
    uint32_t threshold;
    uint32_t pool_threads;
    uint32_t count;
    bool heavy;
    uint32_t participants;
  };
  // A draw that reaches its threshold asks for at least two participants even when it fills only
  // one block: 64 heavy vertices make ceil(64 / 64) = 1 block but expect 2. The caps come
  // afterwards, as with 1000 vertices, where ceil(1000 / 128) = 8 drops to 6.
  const Case cases[] = {
      {256, 16, 255, false, 1},   // under the threshold
      {256, 16, 256, false, 2},   // ceil(256 / 128) = 2
      {256, 16, 1000, false, 6},  // at most 6 workers
      {256, 16, 128, true, 2},    // heavy: half the threshold, blocks of 64
      {256, 16, 127, true, 1},
      {0, 16, 1, false, 1},       // never more participants than vertices
      {0, 16, 2, false, 2},
      {0, 16, 63, true, 1},       // a heavy draw still needs 64
      {0, 16, 64, true, 2},
      {100, 16, 70, true, 2},     // heavy threshold max(50, 64)
      {0, 3, 5000, false, 3},     // no more than the pool's threads
      {0, 1, 5000, false, 1},     // a one-thread pool decodes serially
  };
  for (const Case& c : cases) {
    ParallelVertexDecodeSettings s;
    s.enabled = true;
    s.threshold = c.threshold;
    EXPECT_EQ(c.participants, staged_decode_participants(s, c.pool_threads, c.count, c.heavy))
        << c.threshold << " " << c.count << " " << c.heavy;
  }
  ParallelVertexDecodeSettings off;
  EXPECT_EQ(1u, staged_decode_participants(off, 16, 100000, false));
  // The unreadable "abc" leaves the threshold at 256, and a heavy draw halves it to 128, still
  // above the floor of 64.
  EXPECT_EQ(128u, staged_decode_threshold(parallel_vertex_decode_settings_from(
                                              "1", "abc", std::nullopt),
                                          true));
}

class StagedVertexTest : public ::testing::Test {
 protected:
  // A bad type is reported without ending the test, because the fatal ASSERT macros cannot be used
  // in a function that returns a value.
  GeVertexFormat format(uint32_t vtype) {
    GeVertexFormat f;
    std::string error;
    EXPECT_TRUE(decode_vertex_type(vtype, &f, &error)) << error;
    return f;
  }

  // The same seed gives the same bytes on each run, so a mismatch can be reproduced.
  void fill_random(uint32_t address, uint32_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < bytes; ++i) {
      runtime_.memory.write8(address + i, static_cast<uint8_t>(rng()));
    }
  }

  // Lighting on: two directional lights and a point light.
  void light_registers() {
    // The fixed seed makes the register values repeatable, but they depend on the order of the
    // rng() calls below. The mask 0x7F7F7F holds each of the three bytes to at most 127.
    std::mt19937 rng(3);
    set_register(registers_, 0x17, 1);
    set_register(registers_, 0x53, 3);
    for (uint32_t c : {0x54u, 0x55u, 0x56u, 0x57u, 0x58u, 0x5Cu, 0x5Du}) {
      set_register(registers_, c, rng() & 0x7F7F7F);
    }
    set_float_register(registers_, 0x5B, 6.0f);
    for (uint32_t i = 0; i < 3; ++i) {
      set_register(registers_, 0x18 + i, 1);
      // Gives 0, 1 and 0x100 for the three lights; only the last, the point light, has bit 8 set.
      set_register(registers_, 0x5F + i, (i == 2 ? 1u << 8 : 0u) | (i & 1));
      for (uint32_t k = 0; k < 3; ++k) {
        // Light 0 gets (0.5, 0.75, 1), light 1 (0, 0.25, 0.5) and light 2 (-0.5, -0.25, 0), so
        // none is a zero vector.
        set_float_register(registers_, 0x63 + 3 * i + k, 0.5f + 0.25f * k - 0.5f * i);
        set_register(registers_, 0x8F + 3 * i + k, rng() & 0x7F7F7F);
      }
      set_float_register(registers_, 0x7B + 3 * i, 1.0f);
    }
    for (int e = 0; e < 12; ++e) {
      // Entries 0, 4 and 8 are the diagonal and gain 1; the small extra terms keep the matrix from
      // being the identity, so a skipped world transform would show.
      matrices_.world[e] = bits(0.1f * static_cast<float>(e % 5) + (e % 4 == 0 ? 1.0f : 0.0f));
    }
    for (int e = 0; e < 96; ++e) matrices_.bones[e] = bits(0.05f * static_cast<float>(e % 7));
  }

  // A draw of `count` vertices at kVertices, every slot at the defaults.
  void prepare(GeStagedDecode* d, const GeVertexFormat& f, std::vector<GeStagedVertex>* out,
               uint32_t count) {
    // The count is passed on only as the size of the output. The decode keeps bare pointers to the
    // output, the format and the fixture's state, so these must outlive it.
    out->assign(count, GeStagedVertex{});
    d->runtime = &runtime_;
    d->vertex_address = kVertices;
    d->format = &f;
    d->matrices = &matrices_;
    d->registers = &registers_;
    d->output = out;
  }

  Runtime runtime_{32 << 20};
  GeRegisters registers_{};
  GeMatrixState matrices_ = identity_matrices();
};

// Comparing bytes is stricter than comparing floats: 0 and -0 differ, while equal NaN patterns
// match. A failed ASSERT leaves only this helper, not the calling test.
void expect_same_records(const std::vector<GeStagedVertex>& a,
                         const std::vector<GeStagedVertex>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(0, std::memcmp(&a[k], &b[k], sizeof a[k])) << "slot " << k;
  }
}

// The 0x0115 fast path against the general path: the same vertex as a draw
// with two morph targets weighted 1 and 0 goes the general way.
TEST_F(StagedVertexTest, FastPathEqualsTheGeneralPathBitForBit) {
  light_registers();
  const GeVertexFormat fast = format(0x0115);
  const GeVertexFormat morphed = format(0x40115);
  matrices_.morph_weights[1] = 0;
  const GeLightSet lights = build_light_set(registers_, true);
  std::mt19937 rng(5);
  for (int i = 0; i < 400; ++i) {
    const uint32_t at = kVertices + 20 * i;
    // The 20 bytes hold both morph targets of the second format, 10 bytes each, so the weight of 0
    // has random data to cancel.
    fill_random(at, 20, rng());
    // Variant 0 stays in model space, 1 applies the world matrix on the CPU, and 2 also lights the
    // vertex.
    for (int variant = 0; variant < 3; ++variant) {
      const bool cpu_world = variant != 0;
      const GeLightSet* set = variant == 2 ? &lights : nullptr;
      GeStagedVertex a, b;
      std::string error;
      ASSERT_TRUE(stage_vertex(runtime_, at, fast, matrices_, registers_, cpu_world, set, 0, &a,
                               &error, false));
      ASSERT_TRUE(stage_vertex(runtime_, at, morphed, matrices_, registers_, cpu_world, set, 0,
                               &b, &error, false));
      ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "vertex " << i << " variant " << variant;
    }
  }
}

TEST_F(StagedVertexTest, SerialAndPooledDecodesAreIdentical) {
  light_registers();
  RasterThreadPool pool(4);
  ParallelVertexDecodeSettings pooled;
  pooled.enabled = true;
  // With no threshold, 1500 vertices ask for ceil(1500 / 128) = 12 participants by the rule tested
  // above, more than the pool of 4 can give.
  pooled.threshold = 0;
  struct Case {
    const char* name;
    uint32_t vtype;
    bool cpu_world;
    bool unique;
  };
  const Case cases[] = {
      {"skinned, lit on the CPU", 0x8322 | 7 << 2, true, false},
      {"morphed, model space, unique vertices", 0x4011F, false, true},
      {"0x0115 from host bytes", 0x0115, true, false},
  };
  const uint32_t count = 1500;
  std::vector<uint32_t> unique(count);
  // 7 and 1500 share no factor, so this is a permutation: each index appears once, but out of
  // order (0, 7, 14, and 5 at k = 215).
  for (uint32_t k = 0; k < count; ++k) unique[k] = (k * 7) % count;
  const GeLightSet lights = build_light_set(registers_, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GeVertexFormat f = format(c.vtype);
    fill_random(kVertices, f.stride * count, c.vtype);
    std::vector<GeStagedVertex> serial_out, pooled_out;
    GeStagedDecode serial, parallel;
    prepare(&serial, f, &serial_out, count);
    prepare(&parallel, f, &pooled_out, count);
    // Both decodes get identical inputs, which leaves the settings as the only difference between
    // them.
    for (GeStagedDecode* d : {&serial, &parallel}) {
      d->cpu_world = c.cpu_world;
      d->lights = &lights;
      if (c.unique) {
        d->contiguous = false;
        d->unique_vertices = &unique;
      }
      if (c.vtype == 0x0115) {
        d->host_bytes = runtime_.memory.host_pointer_read(kVertices, f.stride * count);
      }
    }
    std::string error;
    ASSERT_TRUE(decode_staged_vertices(serial, ParallelVertexDecodeSettings{}, pool, &error))
        << error;
    ASSERT_TRUE(decode_staged_vertices(parallel, pooled, pool, &error)) << error;
    expect_same_records(serial_out, pooled_out);
  }
}

TEST_F(StagedVertexTest, FailuresNameTheVertex) {
  const GeVertexFormat f = format(0x011F);  // 20 bytes
  // The last of 300 vertices crosses the end of RAM.
  const uint32_t base = 0x0A000000 - 20 * 300 + 4;
  RasterThreadPool pool(4);
  ParallelVertexDecodeSettings pooled;
  pooled.enabled = true;
  pooled.threshold = 0;
  for (const ParallelVertexDecodeSettings& settings : {ParallelVertexDecodeSettings{}, pooled}) {
    std::vector<GeStagedVertex> out;
    GeStagedDecode d;
    prepare(&d, f, &out, 300);
    // Vertex 299 starts at base + 5980 = 0x0A000000 - 16, so 16 of its 20 bytes fit; vertex 298
    // ends exactly there and is still readable.
    d.vertex_address = base;
    std::string error;
    EXPECT_FALSE(decode_staged_vertices(d, settings, pool, &error));
    // The message gives the address of the failing vertex, not the start of the draw, and must be
    // the same for serial and pooled decodes.
    EXPECT_EQ("GE hardware-transform vertex lies outside guest memory at " +
                  format_hex32(base + 20 * 299),
              error);
  }
  GeStagedVertex v;
  std::string error;
  // Only 8 bytes remain before the end of RAM, fewer than this format needs.
  EXPECT_FALSE(stage_vertex_0115(runtime_, 0x09FFFFF8, format(0x0115), matrices_, registers_,
                                 false, nullptr, &v, &error, nullptr, nullptr));
  EXPECT_EQ("GE hardware-transform vertex lies outside guest memory at 0x09FFFFF8", error);
}

TEST_F(StagedVertexTest, PerPixelGivesViewSpacePositionAndNormal) {
  const GeVertexFormat f = format(0x01E0);  // float normal, float position
  // The normal (0, 3, 4) comes first in memory and has length 5, so it normalises to (0, 0.6,
  // 0.8). The view translation moves the position (1, 2, 3) to (11, 22, 33) but must leave the
  // normal alone.
  const float vertex[6] = {0, 3, 4, 1, 2, 3};
  for (int i = 0; i < 6; ++i) runtime_.memory.write32(kVertices + 4 * i, bits(vertex[i]));
  set_matrix(matrices_.view, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30});
  GeStagedVertex v;
  std::string error;
  ASSERT_TRUE(stage_vertex(runtime_, kVertices, f, matrices_, registers_, true, nullptr, 0, &v,
                           &error, true));
  EXPECT_EQ(11.0f, v.x);
  EXPECT_EQ(22.0f, v.y);
  EXPECT_EQ(33.0f, v.z);
  EXPECT_FLOAT_EQ(0.6f, v.normal[1]);
  EXPECT_FLOAT_EQ(0.8f, v.normal[2]);
  EXPECT_EQ(0u, v.color);  // unlit: the material colour of the zero registers
}

TEST_F(StagedVertexTest, TextureCoordinateGeneration) {
  const GeVertexFormat f = format(0x0183);  // float texcoords, float position
  const float vertex[5] = {0.25f, 0.5f, 1, 2, 3};
  for (int i = 0; i < 5; ++i) runtime_.memory.write32(kVertices + 4 * i, bits(vertex[i]));
  // Scales by (2, 4, 1), then adds (1, 1, 0.5). From (0.25, 0.5, 0) that gives (1.5, 3, 0.5), and
  // from the position (1, 2, 3) it gives (3, 9, 3.5); u and v are expected undivided by q.
  set_matrix(matrices_.texgen, {2, 0, 0, 0, 4, 0, 0, 0, 1, 1, 1, 0.5f});
  struct Case {
    const char* name;
    uint32_t c0;
    uint32_t mode;
    float u, v, q;
  };
  const Case cases[] = {
      {"mode 0 passes the decoded coordinates", 0, 0, 0.25f, 0.5f, 1},
      {"projection from (u, v, 0)", 1 | 1 << 8, 1, 1.5f, 3.0f, 0.5f},
      {"projection from the position", 1, 1, 3.0f, 9.0f, 3.5f},
      {"environment map with zero light vectors", 2, 2, 1.0f, 1.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bit 8 of this register picks the projection source, while the mode is also passed as an
    // argument, so both are set for each case.
    set_register(registers_, 0xC0, c.c0);
    GeStagedVertex v;
    std::string error;
    ASSERT_TRUE(stage_vertex(runtime_, kVertices, f, matrices_, registers_, false, nullptr,
                             c.mode, &v, &error, false));
    EXPECT_FLOAT_EQ(c.u, v.u);
    EXPECT_FLOAT_EQ(c.v, v.v);
    EXPECT_FLOAT_EQ(c.q, v.q);
    EXPECT_EQ(1.0f, v.x);  // model space
  }
}

}  // namespace
}  // namespace tervalo

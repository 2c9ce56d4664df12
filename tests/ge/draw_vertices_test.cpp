/*
 * Checks that transforming a draw's vertices over a thread pool gives the same vertices,
 * statistics and errors as one thread does. The fixture owns the guest memory, registers and
 * matrices; a test fills vertex and index memory, sets registers, then calls draw(), which decodes
 * the vertex type, builds a pool of the wanted size and collects the outcome, an exception's text
 * included. one_by_one() computes reference vertices from the same memory and registers, so
 * nothing may change between it and the draws compared with it. A separate table test pins how
 * many threads take part.
 */
#include "ge/draw_vertices.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ge/raster_thread_pool.h"
#include "ge/vertex_decode.h"
#include "runtime/error.h"
#include "runtime/runtime.h"
#include "tests/ge/ge_test_support.h"

namespace tervalo {
namespace {

using namespace ge_test;

// The tests write at most 2000 x 64 = 128000 bytes of vertices, well short of the indices 3 MiB
// further on.
constexpr uint32_t kVertices = 0x08300000;
constexpr uint32_t kIndices = 0x08600000;
// Must match the 32 MiB the fixture gives its runtime: one error test expects a message naming
// exactly this address.
constexpr uint32_t kRamEnd = 0x0A000000;
constexpr uint32_t kCount = 2000;  // enough for every pool below
// One thread is listed too, so the serial result is also checked against a second serial run.
const uint32_t kPoolSizes[] = {1, 2, 7, 16};

// Sets this thread's render-trace flag, so that clip-space vertices are
// counted too, and restores it.
class TracedScope {
 public:
  TracedScope() : saved_(render_trace_flag) { render_trace_flag = 1; }
  ~TracedScope() { render_trace_flag = saved_; }

 private:
  uint8_t saved_;
};

// When the transform throws, ok stays false because the assignment never happens, while stats keep
// what was counted up to then. The index stream test relies on both.
struct DrawResult {
  bool ok = false;
  std::string error;  // the decoder's text, or an exception's
  std::vector<RasterVertex> vertices;
  GeDrawStats stats;
};

void expect_same_stats(const GeDrawStats& a, const GeDrawStats& b) {
  EXPECT_EQ(a.clip_vertices, b.clip_vertices);
  EXPECT_EQ(a.nonfinite, b.nonfinite);
  EXPECT_EQ(a.screen_vertices, b.screen_vertices);
  EXPECT_EQ(a.has_clip_bounds, b.has_clip_bounds);
  EXPECT_EQ(a.has_screen_bounds, b.has_screen_bounds);
  // Bit patterns: -0 and 0 count as different bounds.
  EXPECT_EQ(0, std::memcmp(a.clip_min, b.clip_min, sizeof a.clip_min));
  EXPECT_EQ(0, std::memcmp(a.clip_max, b.clip_max, sizeof a.clip_max));
  EXPECT_EQ(0, std::memcmp(a.screen_min, b.screen_min, sizeof a.screen_min));
  EXPECT_EQ(0, std::memcmp(a.screen_max, b.screen_max, sizeof a.screen_max));
  // Compared as bits like the bounds, and because a float comparison would call two identical NaNs
  // different.
  EXPECT_EQ(std::bit_cast<uint32_t>(a.minabsw), std::bit_cast<uint32_t>(b.minabsw));
  EXPECT_EQ(std::bit_cast<uint32_t>(a.maxscreen), std::bit_cast<uint32_t>(b.maxscreen));
}

class DrawVerticesTest : public ::testing::Test {
 protected:
  DrawVerticesTest() : runtime_(32 << 20), matrices_(identity_matrices()) {
    const std::array<float, 12> world = {0.9f, 0.1f, 0, -0.1f, 0.9f, 0, 0, 0, 1, 1, 2, 3};
    const std::array<float, 12> view = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -10};
    const std::array<float, 16> projection = {1.2f, 0, 0, 0, 0, 2.1f, 0, 0,
                                              0, 0, -1.002f, -1, 0, 0, -2, 0};
    set_matrix(matrices_.world, world);
    set_matrix(matrices_.view, view);
    set_matrix(matrices_.projection, projection);
    set_float_register(registers_, 0x48, 1.0f);
    set_float_register(registers_, 0x49, 1.0f);
    // The shift binds tighter than the or, so this is 0x0808.
    set_register(registers_, 0xB8, 8 | 8 << 8);
  }

  // `bytes` random bytes at the vertex address; float formats get values in
  // -2..2 with a zero of either sign, infinities and NaNs among them.
  void fill_vertices(uint32_t bytes, bool floats) {
    // The fixed seed makes every call write the same bytes, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint32_t a = 0; a < bytes; a += 4) {
      uint32_t word = rng();
      if (floats) {
        const uint32_t pick = rng() % 64;
        // Each special value comes up for one pick in 64. For the rest word % 4001 is 0..4000, so
        // a remainder of 500 becomes 0.5 - 2 = -1.5.
        const float value = pick == 0   ? std::numeric_limits<float>::infinity()
                            : pick == 1 ? std::numeric_limits<float>::quiet_NaN()
                            : pick == 2 ? -0.0f
                            : pick == 3 ? 0.0f
                                        : static_cast<float>(word % 4001) / 1000.0f - 2.0f;
        word = std::bit_cast<uint32_t>(value);
      }
      runtime_.memory.write32(kVertices + a, word);
    }
  }

  void fill_indices(uint32_t count) {
    std::mt19937 rng(11);
    // Vertices are reached out of order and some more than once. The highest index is 1999, so
    // strides up to 64 bytes stay inside the kCount * 64 bytes that fill_vertices writes.
    for (uint32_t k = 0; k < count; ++k) runtime_.memory.write16(kIndices + 2 * k, rng() % kCount);
  }

  void light_two() {
    set_register(registers_, 0x17, 1);
    set_register(registers_, 0x53, 2);
    set_register(registers_, 0x56, 0xC08040);
    set_register(registers_, 0x58, 0xFF);
    set_register(registers_, 0x5C, 0x202020);
    set_register(registers_, 0x51, 1);  // reverse normals
    // Each light has three consecutive registers per vector, hence the step of three: light 0 gets
    // (0.5, 1, 2) at 0x63..0x65 and light 1 gets (1.5, 1, 2) at 0x66..0x68.
    for (uint32_t i = 0; i < 2; ++i) {
      set_register(registers_, 0x18 + i, 1);
      set_register(registers_, 0x5F + i, i << 8);  // directional, point
      set_float_register(registers_, 0x63 + 3 * i, 0.5f + i);
      set_float_register(registers_, 0x64 + 3 * i, 1.0f);
      set_float_register(registers_, 0x65 + 3 * i, 2.0f);
      set_float_register(registers_, 0x7B + 3 * i, 1.0f);
      set_register(registers_, 0x90 + 3 * i, 0x806040);
    }
  }

  DrawResult draw(uint32_t vtype, uint32_t pool_threads, uint32_t index_address = kIndices,
                  uint32_t count = kCount) {
    GeVertexFormat format;
    std::string error;
    EXPECT_TRUE(decode_vertex_type(vtype, &format, &error)) << error;
    RasterThreadPool pool(pool_threads);
    DrawResult result;
    // The road reuses its list: start from slots an earlier draw filled.
    RasterVertex stale;
    // A field the transform forgets to write keeps its 0x5A bytes and then differs from the
    // value-initialised reference in the memory comparison.
    std::memset(static_cast<void*>(&stale), 0x5A, sizeof stale);
    result.vertices.assign(count + 3, stale);
    TracedScope traced;
    try {
      result.ok = transform_draw_vertices(runtime_, registers_, matrices_, format, kVertices,
                                          index_address, count, result.vertices, result.stats,
                                          result.error, pool);
    } catch (const Error& e) {
      // Turning the exception into text lets one comparison serve both ways of failing. Only Error
      // is caught; another exception type fails the test.
      result.error = e.what();
    }
    return result;
  }

  // The vertices as the one-vertex decoders give them (no pool, no set-up).
  std::vector<RasterVertex> one_by_one(uint32_t vtype) {
    GeVertexFormat format;
    std::string error;
    EXPECT_TRUE(decode_vertex_type(vtype, &format, &error)) << error;
    const GeIndexStream indices =
        GeIndexStream::open(runtime_, kIndices, format.index_format, kCount);
    std::vector<RasterVertex> out(kCount);
    for (uint32_t k = 0; k < kCount; ++k) {
      // Slot k takes the vertex named by index k, the same order in which the draws fill their
      // list.
      EXPECT_TRUE(transform_vertex(runtime_, kVertices + format.stride * indices.index_at(k),
                                   format, registers_, matrices_, &out[k], &error));
    }
    return out;
  }

  Runtime runtime_;
  GeRegisters registers_{};
  GeMatrixState matrices_;
};

TEST(DrawTransformParticipants, OnePerBlockOfVerticesUpToThePool) {
  struct Case {
    uint32_t pool, count;
    bool from_host_view;
    uint32_t participants;
  };
  // The figures fit one participant per full 64 vertices, or per full 256 from a host view, with
  // at least one for a non-empty draw and the pool size as the limit: 300 / 64 gives 4, 300 / 256
  // gives 1 and 3000 / 256 gives 11.
  const Case cases[] = {
      {16, 0, false, 0},    {16, 127, false, 1},  {16, 128, false, 2},  {16, 300, false, 4},
      {16, 300, true, 1},   {16, 511, true, 1},   {16, 512, true, 2},   {16, 3000, true, 11},
      {16, 65535, true, 16}, {1, 65535, false, 1}, {7, 2000, false, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.participants, draw_transform_participants(c.pool, c.count, c.from_host_view))
        << c.pool << " threads, " << c.count << " vertices, host view " << c.from_host_view;
  }
}

// Every pool size gives the serial loop's vertices, bit for bit, and its
// statistics; the serial loop gives what the one-vertex decoders give.
TEST_F(DrawVerticesTest, PooledTransformEqualsTheSerialLoop) {
  struct Case {
    const char* name;
    uint32_t vtype;
    bool floats;
    bool lit;
  };
  const Case cases[] = {
      {"0x115 from one host view", 0x000115, false, false},
      {"0x115 through 16-bit indices", 0x001115, false, false},
      {"float, normals, lit", 0x0001FF, true, true},
      {"8-bit skinning and two morph targets", 0x04C335, false, false},
      {"through mode", 0x80011E, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the lights of the lit case would leak into the cases after it. It also
    // wipes what the constructor set, so those registers are written again.
    registers_ = GeRegisters{};
    set_float_register(registers_, 0x48, 1.0f);
    set_float_register(registers_, 0x49, 1.0f);
    set_register(registers_, 0xB8, 8 | 8 << 8);
    set_register(registers_, 0x1F, 1);  // fog
    set_float_register(registers_, 0xCD, 20.0f);
    set_float_register(registers_, 0xCE, 0.05f);
    if (c.lit) light_two();
    fill_vertices(kCount * 64, c.floats);
    fill_indices(kCount);

    // Taken before the draws and from the same memory, so a mismatch below lies in the transform
    // and not in the input.
    const std::vector<RasterVertex> expected = one_by_one(c.vtype);
    const DrawResult serial = draw(c.vtype, 1);
    ASSERT_TRUE(serial.ok) << serial.error;
    ASSERT_EQ(0, std::memcmp(expected.data(), serial.vertices.data(),
                             kCount * sizeof(RasterVertex)));
    EXPECT_EQ(kCount, serial.stats.clip_vertices);
    for (uint32_t threads : kPoolSizes) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const DrawResult pooled = draw(c.vtype, threads);
      ASSERT_TRUE(pooled.ok) << pooled.error;
      // A non-fatal check, so the remaining pool sizes still run and show whether just one of them
      // differs.
      EXPECT_EQ(0, std::memcmp(serial.vertices.data(), pooled.vertices.data(),
                               kCount * sizeof(RasterVertex)));
      expect_same_stats(serial.stats, pooled.stats);
    }
  }
}

// Indices 700, 1500 and 1900 point past the end of RAM: every pool size
// reports vertex 700's address and counts the 700 vertices before it.
TEST_F(DrawVerticesTest, FirstFailingVertexIsTheOneReported) {
  fill_vertices(kCount * 64, false);
  // 0x01D00000 / 10 = 3040870. At a stride of 10 that vertex starts 4 bytes before the end of RAM
  // and runs over it; the next one starts beyond it.
  const uint32_t far = (kRamEnd - kVertices) / 10;  // a vertex past RAM for every stride here
  for (uint32_t k = 0; k < kCount; ++k) {
    // The three bad indices differ, so their messages do too. Vertex 1500 has the lowest address
    // of them, so reporting the lowest address instead of the first in draw order would fail.
    const uint32_t n = k == 700 ? far + 1 : k == 1500 ? far : k == 1900 ? far + 3 : k;
    runtime_.memory.write32(kIndices + 4 * k, n);
  }
  for (uint32_t vtype : {0x001915u, 0x0019BFu}) {  // 0x115 and floats, 32-bit indices
    SCOPED_TRACE(vtype);
    GeVertexFormat format;
    std::string error;
    ASSERT_TRUE(decode_vertex_type(vtype, &format, &error));
    const std::string message =
        vertex_outside_memory_message(kVertices + format.stride * (far + 1));
    for (uint32_t threads : kPoolSizes) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const DrawResult result = draw(vtype, threads);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(message, result.error);
      // Other threads may have finished vertices after 700 by then; the count must leave them out,
      // as the serial loop never reaches them.
      EXPECT_EQ(700u, result.stats.clip_vertices);
    }
  }
}

// An index stream that runs off the end of RAM: the first index that
// cannot be read throws from the index stream, and every pool size passes
// the same exception on after counting the vertices before it.
TEST_F(DrawVerticesTest, IndexStreamErrorReachesTheCallerAsFromTheSerialLoop) {
  fill_vertices(kCount * 64, false);
  // 1200 indices of two bytes fill the last 2400 bytes, from 0x09FFF6A0, so index 1200 would be
  // read at kRamEnd itself.
  const uint32_t index_address = kRamEnd - 2 * 1200;  // indices 1200.. are unmapped
  // Each index names a vertex that exists, which leaves the index read as the one thing that can
  // fail.
  for (uint32_t k = 0; k < 1200; ++k) runtime_.memory.write16(index_address + 2 * k, k);
  const std::string message =
      "Guest memory access outside PSP RAM/EDRAM at " + format_hex32(kRamEnd);
  for (uint32_t threads : kPoolSizes) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const DrawResult result = draw(0x001115, threads, index_address);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(message, result.error);
    EXPECT_EQ(1200u, result.stats.clip_vertices);
  }
}

}  // namespace
}  // namespace tervalo

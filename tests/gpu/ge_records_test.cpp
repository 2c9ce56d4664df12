/*
 * Pins the byte layout and the default values of the records that the GPU code passes around, so
 * that a moved field, changed padding or a lost default fails here. The layout test reads only
 * sizes and offsets; the other two build records without arguments and compare their fields. The
 * tests share no state and need no backend.
 */
#include "gpu/ge_records.h"

#include <gtest/gtest.h>

namespace tervalo {
namespace {

TEST(GeRecords, VertexLayoutsHaveTheirFixedSizesAndOffsets) {
  EXPECT_EQ(68u, sizeof(GeStagedVertex));
  EXPECT_EQ(16u, offsetof(GeStagedVertex, color));
  EXPECT_EQ(20u, offsetof(GeStagedVertex, u));
  EXPECT_EQ(40u, offsetof(GeStagedVertex, fog_factor));
  EXPECT_EQ(48u, offsetof(GeStagedVertex, q));
  // Words are four bytes and are counted from one: offset 32 is 32 / 4 + 1 = word 9, and offset 52
  // is word 14.
  EXPECT_EQ(32u, offsetof(GeStagedVertex, texfunc_word));  // word 9
  EXPECT_EQ(52u, offsetof(GeStagedVertex, flags_word));    // word 14
  EXPECT_EQ(10u, sizeof(GePacked0115Vertex));
  EXPECT_EQ(2u, offsetof(GePacked0115Vertex, color));
  EXPECT_EQ(4u, offsetof(GePacked0115Vertex, x));
  EXPECT_EQ(6u, offsetof(GePacked0115Vertex, y));
  EXPECT_EQ(8u, offsetof(GePacked0115Vertex, z));
}

TEST(GeRecords, ValueInitialisedVertexHasTheNeutralWords) {
  const GeStagedVertex v{};
  EXPECT_EQ(1.0f, v.w);
  EXPECT_EQ(0xFFFFFFFFu, v.color);
  EXPECT_EQ(0xFF000100u, v.alpha_word);
  EXPECT_EQ(0u, v.texfunc_word);
  EXPECT_EQ(1.0f, v.fog_factor);
  EXPECT_EQ(1.0f, v.q);
  EXPECT_EQ(0.0f, v.x + v.y + v.z + v.u + v.v + v.normal[0] + v.normal[1] + v.normal[2]);
}

TEST(GeRecords, DefaultsOfTheStateRecords) {
  // A const object without an initialiser compiles only if its type supplies the defaults, through
  // member initialisers or a constructor of its own.
  const GeDrawState state;
  EXPECT_EQ(0u, state.scissor_x1);
  EXPECT_EQ(0u, state.scissor_y1);
  EXPECT_EQ(479u, state.scissor_x2);
  EXPECT_EQ(271u, state.scissor_y2);
  EXPECT_EQ(0u, state.texture_key);

  const GeNativeDraw draw;
  EXPECT_EQ(1.0f, draw.uv_scale[0]);
  EXPECT_EQ(1.0f, draw.uv_scale[1]);
  EXPECT_EQ(3u, draw.primitive);
  EXPECT_EQ(1u, draw.draw_count);
  for (float m : draw.color_mul) EXPECT_EQ(1.0f, m);
  for (float a : draw.color_add) EXPECT_EQ(0.0f, a);

  const GeBackendStatus status;
  EXPECT_EQ(0xFFFFFFFFu, status.queue_family);
  EXPECT_EQ(0xFFFFFFFFu, status.queue_index);
  EXPECT_EQ(1u, status.mode);
  EXPECT_EQ(1u, status.msaa);
  EXPECT_EQ(32u, status.depth_bits);
  EXPECT_EQ(0u, status.active_backend);
  EXPECT_EQ(0u, status.render_width);
  EXPECT_EQ("", status.message);
}

}  // namespace
}  // namespace tervalo

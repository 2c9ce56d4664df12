#pragma once

// The busy frame of raster_scene.h as the game would send it: one display
// list in guest memory that sets the target, viewport and matrices, clears,
// and draws the opaque triangles as vertex type 0x115 (8-bit texture
// coordinates, 5551 colour, 16-bit positions) with the CLUT8 and 5551
// textures, the blended ones as float vertices with the 4444 texture, and
// the sprites in through mode. run_ge_list then runs the interpreter, the
// draw command, the vertex decode and transform, texture description and
// the rasterizer.
//
// The clip-space vertices of the scene become model positions (x, y, w) / 8
// under a world matrix scaling by 8, an identity view and a projection that
// passes x and y, takes w from the third coordinate and derives depth from
// it (z = 2.4 - 1.5 w, so nearer vertices get larger depths); the screen
// positions are the scene's, the depths follow w.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/raster_scene.h"
#include "ge/display_list.h"
#include "ge/texture_level.h"
#include "guest/sdk/ge_list.h"

namespace raster_scene {

constexpr uint32_t kList = 0x08400000;
constexpr uint32_t kListVertices = 0x08500000;

struct ListFrame {
  uint32_t list = kList;
  size_t draws = 0;
};

inline int16_t fixed16(float value) {
  return static_cast<int16_t>(std::clamp(std::lround(value * 32768.0f), -32768L, 32767L));
}

// Builds the list of `frame` (made by build_frame) in guest memory.
inline ListFrame build_frame_list(tervalo::Runtime& rt, const Frame& frame) {
  GeListBuilder builder;
  GeListBuilder* b = &builder;
  ge_list_init(b, rt.memory.host_pointer(kList, 0x100000), kList);
  ge_base(b, kList);
  ge_frame_buffer(b, kColor, kStride, 3);
  ge_depth_buffer(b, kDepth, kStride);
  ge_cmd(b, 0xD4, 0);
  ge_cmd(b, 0xD5, (271u << 10) | 479u);
  for (uint32_t command : {0x42u, 0x43u, 0x44u, 0x45u, 0x46u, 0x47u, 0x4Cu, 0x4Du, 0x50u, 0x1Cu}) {
    ge_cmd(b, command, frame.ge.registers[command]);
  }
  ge_cmd(b, 0x48, ge_float24(1.0f));
  ge_cmd(b, 0x49, ge_float24(1.0f));
  const float world[12] = {8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0};
  const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.5f, 1, 0, 0, 2.4f, 0};
  ge_world_matrix(b, world);
  ge_view_matrix(b, view);
  ge_projection_matrix(b, projection);

  uint32_t vertex_at = kListVertices;
  auto texture = [&](const tervalo::GeTextureLevel& level, bool bilinear) {
    ge_texture(b, level.address, level.buffer_width, std::countr_zero(level.width),
               std::countr_zero(level.height), static_cast<uint32_t>(level.format));
    ge_cmd(b, 0xC2, level.swizzled);
    ge_cmd(b, 0xB0, level.clut_address & 0xFFFFF0);
    ge_cmd(b, 0xB1, (level.clut_address >> 8) & 0xF0000);
    ge_cmd(b, 0xC5, (0xFFu << 8) | 3u);
    ge_texture_filter(b, bilinear ? 1 : 0, bilinear ? 1 : 0);
  };
  auto state = [&](const RasterState& s) {
    ge_cmd(b, 0x1E, s.texture_enabled);
    ge_texture_function(b, s.texture_function, s.texture_alpha);
    ge_depth_test(b, s.depth_test_enabled, s.depth_func);
    ge_depth_mask(b, s.depth_write ? 0 : 1);
    ge_blend(b, s.blend_enabled, s.blend_src, s.blend_dst, s.blend_equation);
    ge_cmd(b, 0x22, s.alpha_test);
    ge_cmd(b, 0xDB, (s.alpha_mask << 16) | (s.alpha_ref << 8) | s.alpha_func);
  };

  ListFrame out;
  for (const Draw& draw : frame.draws) {
    ++out.draws;
    if (draw.kind == Draw::kClear) {
      ge_cmd(b, 0xD3, 0x701);
      ge_vtype(b, (7u << 2) | (2u << 7) | (1u << 23));
      ge_vaddr(b, vertex_at);
      for (const RasterVertex& v : draw.vertices) {
        rt.memory.write32(vertex_at, draw.vertices[1].color);
        rt.memory.write16(vertex_at + 4, static_cast<uint16_t>(static_cast<int16_t>(v.x)));
        rt.memory.write16(vertex_at + 6, static_cast<uint16_t>(static_cast<int16_t>(v.y)));
        rt.memory.write16(vertex_at + 8, 0);
        vertex_at += 12;
      }
      ge_prim(b, GE_PRIM_SPRITES, 2);
      ge_cmd(b, 0xD3, 0);
      continue;
    }
    state(draw.state);
    texture(draw.state.texture, draw.state.texture.bilinear != 0);
    const float width = static_cast<float>(draw.state.texture.width);
    const float height = static_cast<float>(draw.state.texture.height);
    const uint32_t count = static_cast<uint32_t>(draw.vertices.size());
    ge_vaddr(b, vertex_at);
    if (draw.kind == Draw::kSprites) {
      // 16-bit texture coordinates, 8888 colour and 16-bit positions in
      // through mode: 16-byte vertices.
      ge_vtype(b, 2u | (7u << 2) | (2u << 7) | (1u << 23));
      for (const RasterVertex& v : draw.vertices) {
        rt.memory.write16(vertex_at, static_cast<uint16_t>(v.s));
        rt.memory.write16(vertex_at + 2, static_cast<uint16_t>(v.t));
        rt.memory.write32(vertex_at + 4, v.color);
        rt.memory.write16(vertex_at + 8, static_cast<uint16_t>(v.x));
        rt.memory.write16(vertex_at + 10, static_cast<uint16_t>(v.y));
        rt.memory.write16(vertex_at + 12, static_cast<uint16_t>(v.z));
        vertex_at += 16;
      }
      ge_prim(b, GE_PRIM_SPRITES, count);
    } else if (!draw.state.blend_enabled) {
      ge_vtype(b, 0x115);
      for (const RasterVertex& v : draw.vertices) {
        const auto u = static_cast<uint8_t>(std::clamp(std::lround(v.s / width * 128.0f), 0L, 255L));
        const auto t = static_cast<uint8_t>(std::clamp(std::lround(v.t / height * 128.0f), 0L, 255L));
        rt.memory.write8(vertex_at, u);
        rt.memory.write8(vertex_at + 1, t);
        rt.memory.write16(vertex_at + 2, tervalo::pack_color16(v.color, 1) | 0x8000);
        rt.memory.write16(vertex_at + 4, static_cast<uint16_t>(fixed16(v.x / 8.0f)));
        rt.memory.write16(vertex_at + 6, static_cast<uint16_t>(fixed16(v.y / 8.0f)));
        rt.memory.write16(vertex_at + 8, static_cast<uint16_t>(fixed16(v.clip_w / 8.0f)));
        vertex_at += 10;
      }
      ge_prim(b, GE_PRIM_TRIANGLES, count);
    } else {
      // Float texture coordinates, 8888 colour, float positions.
      ge_vtype(b, 3u | (7u << 2) | (3u << 7));
      for (const RasterVertex& v : draw.vertices) {
        const float floats[2] = {v.s / width, v.t / height};
        rt.memory.write32(vertex_at, std::bit_cast<uint32_t>(floats[0]));
        rt.memory.write32(vertex_at + 4, std::bit_cast<uint32_t>(floats[1]));
        rt.memory.write32(vertex_at + 8, v.color);
        rt.memory.write32(vertex_at + 12, std::bit_cast<uint32_t>(v.x / 8.0f));
        rt.memory.write32(vertex_at + 16, std::bit_cast<uint32_t>(v.y / 8.0f));
        rt.memory.write32(vertex_at + 20, std::bit_cast<uint32_t>(v.clip_w / 8.0f));
        vertex_at += 24;
      }
      ge_prim(b, GE_PRIM_TRIANGLES, count);
    }
  }
  ge_finish(b, 0);
  return out;
}

// Runs the list once; false when the interpreter stopped it.
inline bool run_frame_list(tervalo::Runtime& rt, const ListFrame& list) {
  tervalo::GeList made;
  made.id = 0x35000000;
  made.start = made.pc = list.list;
  std::vector<tervalo::GeCallbackEntry> callbacks;
  return tervalo::run_ge_list(rt, made, callbacks);
}

}  // namespace raster_scene

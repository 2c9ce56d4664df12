/*
 * Draws a replacement model in place of a game draw. A pose is first consumed for the draw, and
 * its batch is claimed through an atomic state that goes 0 (free), 1 (claimed), 2 (drawn);
 * draw_replacement_model then picks a skinned, an overriding or a converted world model. Each part
 * works on fresh copies of the registers and raster state, its vertices are transformed and lit,
 * and its clipped triangles are rasterized and flushed before the next part. A result of false
 * means that nothing was drawn and the stream addresses did not move, so the game's own draw can
 * still go ahead.
 */
#include "ge/model_road.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ge/draw_command.h"
#include "ge/ge_math.h"
#include "ge/lighting.h"
#include "ge/model_draw_log.h"
#include "ge/transform.h"
#include "ge/vertex_decode.h"
#include "runtime/runtime.h"
#include "overrides/model.h"
#include "overrides/override_links.h"

namespace tervalo {
namespace {

using kestrin::overrides::Model;
using kestrin::overrides::ModelPart;
using kestrin::overrides::ModelVertex;
using kestrin::overrides::Texture;

// Render flags of a part.
constexpr uint8_t kUnlitFlags = 0x01 | 0x02;
constexpr uint8_t kAlphaBlended = 0x04;
constexpr uint8_t kDoubleSided = 0x08;
constexpr uint8_t kAlphaTested = 0x10;
constexpr uint8_t kAdditive = 0x40;

// Puts the command number in the top byte: with_command(0x1D, 1) gives 0x1D000001. The mask
// matters where an old register word is passed in whole, top byte included, as for 0x53 below.
uint32_t with_command(uint32_t command, uint32_t value) { return (command << 24) | (value & 0xFFFFFF); }

// An empty level that samples `image` with linear magnification.
GeTextureLevel replacement_level(const std::shared_ptr<const Texture>& image) {
  GeTextureLevel level;
  level.replacement = image;
  level.width = image->width;
  level.height = image->height;
  level.buffer_width = image->width;
  level.bilinear = 1;
  return level;
}

// The part's registers and raster state: lighting, culling, blending,
// alpha test, depth writes and the diffuse texture from its render flags.
// The light set of a glossy part's highlights: the draw's lights, all with
// their specular term (the diffuse colour where the specular one is black),
// on a material that has only the part's specular colour.
GeLightSet gloss_light_set(const ModelPart& part, const GeRegisters& registers, ModelDrawReport* report) {
  GeLightSet set = build_light_set(registers, false);
  set.material_update = 0;
  set.material_ambient = {};
  set.material_diffuse = {};
  set.emissive = {};
  set.ambient = {};
  set.material_specular = {part.specular_color[0], part.specular_color[1], part.specular_color[2], 1.0f};
  // Taken from the flags, because set_up_part clears register 0x17 for an unlit part only after
  // this call. The loop still rewrites the lights of a disabled set, but none of them is counted.
  if ((part.material_flags & kUnlitFlags) != 0) set.enabled = false;
  for (GeLight& light : set.lights) {
    light.computation = 1;
    const bool black = light.specular_color[0] == 0 && light.specular_color[1] == 0 &&
                       light.specular_color[2] == 0;
    // A light that is black in both colours stays black and does not count as taken from diffuse.
    const bool from_diffuse = black && (light.diffuse_color[0] > 0 || light.diffuse_color[1] > 0 ||
                                        light.diffuse_color[2] > 0);
    if (black) light.specular_color = light.diffuse_color;
    if (report == nullptr || !set.enabled || !light.enabled) continue;
    ++report->gloss_lights;
    if (from_diffuse) ++report->diffuse_gloss_lights;
    for (int c = 0; c < 3; ++c) {
      // The clamp keeps the cast within 0 to 255 and the added 0.5 rounds: 0.5 gives 128, and 1.0
      // gives 255.5, cut to 255.
      const float value = std::clamp(light.specular_color[c], 0.0f, 1.0f) * 255.0f + 0.5f;
      report->max_light_specular = std::max(report->max_light_specular, static_cast<uint32_t>(value));
    }
  }
  return set;
}

// Edits the caller's copies in place, starting from the values of the game's draw. What no branch
// sets keeps the draw's value, such as the alpha test of a part without that flag or the depth
// writes of an unblended part.
void set_up_part(const ModelPart& part, GeRegisters& registers, RasterState& state,
                 ModelDrawReport* report) {
  const uint8_t flags = part.material_flags;
  state.secondary_color = part.gloss;
  if (part.gloss) {
    // Built before the two register writes below, so the highlight set starts from the draw's own
    // registers, while state.light_set further down is built from the edited ones.
    state.specular_light_set = gloss_light_set(part, registers, report);
    registers[0x57] = with_command(0x57, 0);
    registers[0x53] = with_command(0x53, registers[0x53] & ~4u);
  } else {
    state.specular_light_set = build_light_set(registers, false);
  }
  if ((flags & kUnlitFlags) != 0) registers[0x17] = with_command(0x17, 0);
  registers[0x1D] = with_command(0x1D, (flags & kDoubleSided) != 0 ? 0 : 1);
  bool has_color = false;
  // One coloured vertex is enough to have the light set of the whole part built with has_color.
  for (const ModelVertex& vertex : part.vertices) has_color = has_color || vertex.has_color;
  state.light_set = build_light_set(registers, has_color);
  state.per_pixel_lighting = part.lit_per_pixel;
  if (part.lit_per_pixel) {
    state.light_set.specular_power = part.specular_exponent;
    state.specular_light_set.specular_power = part.specular_exponent;
  }
  state.bump_from_luminance = part.bump;
  state.bump_strength = part.bump_scale;
  // Assigned in both cases, so that a part without a normal texture cannot inherit a level from
  // the draw's state.
  state.normal_map = part.normal_texture != nullptr ? replacement_level(part.normal_texture) : GeTextureLevel{};
  const bool blended = (flags & (kAlphaBlended | kAdditive)) != 0;
  state.blend_enabled = blended;
  if (blended) {
    state.blend_equation = 0;
    state.blend_src = 2;
    // Additive wins when both flags are set: 0x44 selects 10, not 3.
    state.blend_dst = (flags & kAdditive) != 0 ? 10 : 3;
    state.blend_fix_b = 0xFFFFFFFFu;
    state.depth_write = false;
  }
  if ((flags & kAlphaTested) != 0) {
    state.alpha_test = true;
    state.alpha_func = 7;
    state.alpha_mask = 255;
    state.alpha_ref = 128;
  }
  state.texture_enabled = part.diffuse_texture != nullptr;
  if (state.texture_enabled) {
    state.texture = replacement_level(part.diffuse_texture);
    state.texture_function = 0;
    // Off only for a glossy part that neither blends nor alpha-tests: with gloss, flags 0x08 give
    // false, while 0x18 gives true because of its 0x10 bit.
    state.texture_alpha = !(part.gloss && (flags & (kAlphaBlended | kAlphaTested | kAdditive)) == 0);
    state.color_doubling = false;
  }
}

// The world-space tangent and bitangent of a triangle from its positions
// and texture coordinates; both zero for a degenerate mapping.
struct TangentFrame {
  Vec3 tangent;
  Vec3 bitangent;
};

// Solves e1 = da1*T + db1*B and e2 = da2*T + db2*B for T and B by Cramer's rule. With e1 =
// (2,0,0), e2 = (0,4,0) and texture steps (1,0) and (0,2), d is 2, T is (2,0,0) and B is (0,2,0).
// The lengths are not normalized here.
TangentFrame tangent_frame(const ModelVertex* v, const std::array<float, 12>& world) {
  const Vec3 p[3] = {transform_point(world.data(), {v[0].position[0], v[0].position[1], v[0].position[2]}),
                     transform_point(world.data(), {v[1].position[0], v[1].position[1], v[1].position[2]}),
                     transform_point(world.data(), {v[2].position[0], v[2].position[1], v[2].position[2]})};
  const float da1 = v[1].uv[0] - v[0].uv[0];
  const float db1 = v[1].uv[1] - v[0].uv[1];
  const float da2 = v[2].uv[0] - v[0].uv[0];
  const float db2 = v[2].uv[1] - v[0].uv[1];
  const Vec3 e1 = p[1] - p[0];
  const Vec3 e2 = p[2] - p[0];
  const float d = da1 * db2 - da2 * db1;
  // Guards the division by d: three equal texture coordinates give d = 0, and bad coordinates can
  // give NaN or infinity.
  if (!std::isfinite(d) || std::fabs(d) <= 1e-12f) return {};
  return {(e1 * db2 - e2 * db1) * (1.0f / d), (e2 * da1 - e1 * da2) * (1.0f / d)};
}

// One vertex record carried to clip space and lit with the part's registers.
RasterVertex model_vertex(const ModelVertex& record, const ModelPart& part, const RasterState& state,
                          const TangentFrame& frame, const GeVertexFormat& draw_format,
                          const GeRegisters& registers, const GeMatrixState& matrices) {
  const GeLightSet& lights = state.light_set;
  RasterVertex vertex;
  vertex.s = record.uv[0];
  vertex.t = record.uv[1];
  if (record.has_color) {
    const uint32_t c = record.color;
    // Swaps bytes 0 and 2 and keeps the other two: 0xFF112233 becomes 0xFF332211. This happens
    // before the lighting call, which is handed the vertex with its colour in place.
    vertex.color = (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
  }
  GeVertexFormat format = draw_format;
  // Changed on a per-vertex copy, because draw_format describes the game's vertices and is shared
  // by all records of the model.
  if (record.has_color) format.color_format = 7;
  const Vec3 position{record.position[0], record.position[1], record.position[2]};
  const Vec3 normal{record.normal[0], record.normal[1], record.normal[2]};
  transform_and_light_vertex(position, normal, format, registers, matrices, &vertex, &lights);
  if (state.per_pixel_lighting || (part.gloss && state.specular_light_set.enabled)) {
    const std::array<float, 12> world = matrix_floats(matrices.world);
    const Vec3 world_position = transform_point(world.data(), position);
    Vec3 world_normal = transform_direction(world.data(), normal);
    // transform_and_light_vertex got the normal unflipped, so bit 0 of register 0x51 has to be
    // applied again to this separately computed one, for both branches below.
    if ((registers[0x51] & 1) != 0) world_normal = -world_normal;
    if (state.per_pixel_lighting) {
      const Vec3 values[4] = {world_position, world_normal, frame.tangent, frame.bitangent};
      for (int i = 0; i < 4; ++i) {
        // Fills twelve floats in the order position, normal, tangent, bitangent; the normal's y
        // lands in attributes[4].
        vertex.attributes[3 * i] = values[i].x;
        vertex.attributes[3 * i + 1] = values[i].y;
        vertex.attributes[3 * i + 2] = values[i].z;
      }
    } else {
      // Without per-pixel lighting the highlight is worked out here per vertex and kept apart from
      // vertex.color.
      vertex.secondary = light_vertex(0, world_position, world_normal, state.specular_light_set, false);
    }
  }
  if (part.diffuse_texture != nullptr) {
    // Scales to texels after the lighting call, replacing whatever it left in s, t and q: a
    // coordinate of 0.5 on an image 256 wide gives s = 128.
    vertex.s = record.uv[0] * static_cast<float>(part.diffuse_texture->width);
    vertex.t = record.uv[1] * static_cast<float>(part.diffuse_texture->height);
    vertex.q = 1.0f;
  }
  return vertex;
}

// Counts a vertex of a glossy part and its highlight for the trace.
void count_highlight(uint32_t secondary, ModelDrawReport& report) {
  ++report.gloss_vertices;
  // Drops the top byte, so that it cannot make a black highlight count: 0xFF000000 adds nothing,
  // and 0xFF102030 raises the maximum to at least 0x30.
  const uint32_t rgb = secondary & 0xFFFFFF;
  if (rgb != 0) ++report.highlight_vertices;
  for (int shift : {0, 8, 16}) report.max_highlight = std::max(report.max_highlight, (rgb >> shift) & 0xFF);
}

// The world matrix words of the identity.
std::array<uint32_t, 12> identity_world_words() {
  std::array<uint32_t, 12> words{};
  // These are the diagonal of the 3x3 part in words 0 to 8; words 9 to 11, the translation, stay
  // zero.
  for (int k : {0, 4, 8}) words[k] = 0x3F800000u;  // 1.0f
  return words;
}

// The model converted world geometry gives a triangle-strip draw: built
// from the world positions of all its vertices; none when a vertex cannot
// be read or the world geometry raises an error (dropped here).
std::shared_ptr<const Model> converted_world_model(Runtime& runtime, const GeMatrixState& matrices,
                                                   const GeVertexFormat& format, uint32_t vertex_address,
                                                   uint32_t index_address, uint32_t count) {
  const auto& links = kestrin::overrides::override_links();
  if (links.world_geometry == nullptr || links.build_converted_world_model == nullptr) return nullptr;
  std::shared_ptr<const kestrin::overrides::WorldGeometry> geometry;
  try {
    geometry = links.world_geometry();
  } catch (...) {
    return nullptr;  // the draw keeps the game's strip
  }
  if (geometry == nullptr) return nullptr;
  const std::array<float, 12> world = matrix_floats(matrices.world);
  const GeIndexStream indices = GeIndexStream::open(runtime, index_address, format.index_format, count);
  std::vector<std::array<float, 3>> positions;
  positions.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    // Summed in 64 bits so that an overflow is seen instead of wrapping: base 0xFFFFFFF0 with
    // stride 32 and index 1 gives 0x100000010, which is rejected. One unreadable vertex gives up
    // the whole model.
    const uint64_t address = uint64_t{vertex_address} + uint64_t{format.stride} * indices.index_at(k);
    if (address > 0xFFFFFFFFu ||
        !runtime.memory.is_mapped(static_cast<uint32_t>(address), format.stride)) {
      return nullptr;
    }
    const Vec3 p = transform_point(
        world.data(), decode_vec3(runtime.memory, static_cast<uint32_t>(address) + format.position_offset,
                                  format.position_format));
    positions.push_back({p.x, p.y, p.z});
  }
  try {
    return links.build_converted_world_model(*geometry, positions);
  } catch (...) {
    return nullptr;  // a position without a cell, or no memory: the game's strip
  }
}

// The skinned model of a claimed pose, deformed by it; null when the mesh,
// its skin or the deformation is missing. The first 16 failed
// deformations of the process are logged.
std::shared_ptr<const Model> skinned_model(Runtime& runtime, const kestrin::overrides::PoseSnapshot& pose) {
  const auto& links = kestrin::overrides::override_links();
  if (links.find_guest_mesh == nullptr || links.load_skin_candidate == nullptr ||
      links.apply_skin_pose == nullptr) {
    return nullptr;
  }
  const std::optional<kestrin::overrides::GuestMesh> mesh = links.find_guest_mesh(runtime, pose.key.record);
  if (!mesh) return nullptr;
  const std::shared_ptr<const kestrin::overrides::SkinModel> skin = links.load_skin_candidate(*mesh);
  if (skin == nullptr) return nullptr;
  auto deformed = std::make_shared<Model>();
  std::string error;
  // The model is handed out only on success; after a failure the possibly half-filled one is
  // dropped with its pointer.
  if (links.apply_skin_pose(*skin, pose, deformed.get(), &error)) return deformed;
  static uint32_t failures_logged = 0;  // list thread only
  if (failures_logged < 16) {
    ++failures_logged;
    std::cerr << "[overrides] Skin deformation failed: " + error + "; original batch retained\n";
  }
  return nullptr;
}

}  // namespace

// Consumes the pose whether or not the claim succeeds. The exchange from 0 to 1 lets a single draw
// of a batch win; the others get a command with claimed false, which draw_replacement_model
// answers with false. Without the link or a batch state, claimed keeps its default.
DrawPose consume_and_claim_pose(Runtime& runtime, uint32_t prim_address, uint32_t vertex_address,
                                uint32_t index_address, uint32_t argument) {
  DrawPose pose;
  const auto consume = kestrin::overrides::override_links().consume_command_pose;
  if (consume == nullptr) return pose;
  pose.command = consume(runtime, prim_address, vertex_address, index_address, argument);
  if (pose.command && pose.command->batch_state != nullptr) {
    int32_t expected = 0;
    pose.claimed = pose.command->batch_state->compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
  }
  return pose;
}

// State 1 is not enough: a claimed batch whose skin could not be built stays at 1 and does not
// count as drawn.
bool pose_batch_drawn(const DrawPose& pose) {
  return pose.command && pose.command->batch_state != nullptr &&
         pose.command->batch_state->load(std::memory_order_seq_cst) == 2;
}

bool draw_replacement_model(Runtime& runtime, const GeRegisters& registers,
                            const GeMatrixState& matrices, const GeVertexFormat& format,
                            const RasterState& state, uint32_t vertex_address,
                            uint32_t index_address, uint32_t primitive, uint32_t count,
                            GeDrawStats& stats, bool render_trace, const DrawPose* pose) {
  const auto& links = kestrin::overrides::override_links();
  std::shared_ptr<const Model> model;
  const bool has_pose = pose != nullptr && pose->command;
  const bool skinned = has_pose && pose->claimed && pose->command->snapshot != nullptr;
  if (skinned) {
    model = skinned_model(runtime, *pose->command->snapshot);
    // No fallback to an override or world model here: the batch stays at 1, so its other draws are
    // refused too and the game's geometry is kept for the whole batch.
    if (model == nullptr) return false;
  } else if (has_pose) {
    return false;  // the pose belongs to another draw of its batch
  } else if (links.find_model_override != nullptr) {
    model = links.find_model_override(runtime, vertex_address, index_address, primitive);
  }
  bool world_space = skinned;
  // Bits 16 to 18 of the primitive word hold the type, so 0x00040006 is a strip. This is reached
  // only without a pose and when no override was found.
  if (model == nullptr && ((primitive >> 16) & 7) == 4) {
    model = converted_world_model(runtime, matrices, format, vertex_address, index_address, count);
    world_space = model != nullptr;
  }
  if (model == nullptr) return false;

  const bool trace = trace_model_draws_switch();
  const uint8_t old_trace_flag = render_trace_flag;
  // Every return of false lies above this change, and the old value is put back at the end.
  render_trace_flag = render_trace || trace ? 1 : 0;
  const uint64_t written_before = stats.written;
  ModelDrawReport report;
  report.skinned = skinned;
  // The raster calls may keep a draw's GeState by reference until a batch
  // flush, so each part is flushed before its copies change.
  thread_local GeState part_ge;
  thread_local std::vector<RasterTriangle> triangles;
  part_ge.matrices = matrices;
  // Skinned and converted models already hold world positions; the draw's world matrix would move
  // them a second time.
  if (world_space) part_ge.matrices.world = identity_world_words();
  const std::array<float, 12> world = matrix_floats(part_ge.matrices.world);
  for (const ModelPart& part : model->parts) {
    triangles.clear();
    // Copied anew for each part, because set_up_part overwrites registers and state and one part's
    // changes must not reach the next.
    part_ge.registers = registers;
    RasterState part_state = state;
    set_up_part(part, part_ge.registers, part_state, trace && part.gloss ? &report : nullptr);
    RasterTriangleList list{&part_ge.registers, &part_state, &stats, &triangles, false};
    const TriangleSink sink = raster_triangle_sink(list);
    // Each three vertices form a separate triangle. A remainder of one or two is skipped: 7
    // vertices give k = 0 and 3, and k = 6 fails the test.
    for (size_t k = 0; k + 3 <= part.vertices.size(); k += 3) {
      ++report.submitted;
      const TangentFrame frame =
          part.normal_texture != nullptr ? tangent_frame(&part.vertices[k], world) : TangentFrame{};
      RasterVertex v[3];
      for (int i = 0; i < 3; ++i) {
        v[i] = model_vertex(part.vertices[k + i], part, part_state, frame, format, part_ge.registers,
                            part_ge.matrices);
        if (trace && part.gloss) count_highlight(v[i].secondary, report);
      }
      clip_and_emit_triangle(part_ge.registers, part_state, v[0], v[1], v[2], false, stats, sink);
    }
    if (render_trace_flag) stats.triangles += triangles.size();
    // Counted after clipping, so it can differ from the submitted number.
    report.prepared += triangles.size();
    raster_triangles(runtime, part_ge, part_state, triangles, stats);
    if (raster_batch_pending()) raster_flush();
  }
  if (trace) {
    // Read after the last part's flush, as a difference, since stats also holds the pixels of
    // earlier draws.
    report.pixels = stats.written - written_before;
    model_draw_log().report(model->source, report, std::cerr);
  }
  // The other draws of the captured batch are skipped from now on.
  if (skinned && pose->command->batch_state != nullptr) {
    pose->command->batch_state->exchange(2, std::memory_order_seq_cst);
  }
  // Uses the game's vertex count, not the model's, because the stream position has to pass the
  // vertices this draw replaced.
  advance_stream_addresses(format, vertex_address, index_address, count, stats);
  render_trace_flag = old_trace_flag;
  return true;
}

}  // namespace tervalo

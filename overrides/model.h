#pragma once

// A replacement model as the draw path reads it: flat triangle lists in the
// model file's root space, one part per drawn segment, with the material
// settings and images of each part. Built once (build_override_model, then
// the image pass of load_msh_model or read_msh_options), then handed out
// through a shared pointer and only read, so any thread may read it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "overrides/texture.h"

namespace kestrin::overrides {

struct ModelVertex {
  std::array<float, 3> position{};  // root space
  std::array<float, 3> normal{0, 0, 1};  // unit length, root space
  std::array<float, 2> uv{};        // from UV0L, else 0, 0
  uint32_t color = 0xFFFFFFFF;      // 0xAARRGGBB as in the file
  bool has_color = false;           // the segment had colours
};

struct ModelPart {
  std::vector<ModelVertex> vertices;  // vertices 3i, 3i+1, 3i+2 form triangle i
  std::shared_ptr<const Texture> diffuse_texture;  // may be null
  std::string diffuse_image_name;                  // the material's image 0
  uint8_t material_flags = 0;                      // ATRB flags byte, unchanged
  bool gloss = false;          // render type 4 or 28, or flag bit 0x80
  std::array<float, 3> specular_color{1, 1, 1};  // 1, 1, 1 unless gloss
  bool lit_per_pixel = false;  // flag bit 0x20, or render type 27 or 28
  std::string normal_image_name;  // image 1 for render types 27 and 28, else empty
  std::shared_ptr<const Texture> normal_texture;  // may be null
  bool bump = false;                  // the normal image is a bump map (its option file)
  bool normal_image_missing = false;  // named but not found beside the model
  float bump_scale = 1.0f;            // above 0, at most 1024
  float specular_exponent = 50.0f;    // 0 to 1024
};

struct Model {
  std::vector<ModelPart> parts;
  std::string source;  // the model file's path, or another builder's source name
  uint64_t derived_normals = 0;       // vertices given the face normal
  uint64_t degenerate_triangles = 0;  // triangles dropped
};

}  // namespace kestrin::overrides

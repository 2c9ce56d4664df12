#pragma once

// Writer-made MSH grids for the converted world geometry's tests, fuzzer and
// benchmark: a height field of columns x rows quads, vertex (i, j) at
// (x0 + i s, height(x, z), z0 + j s). Quad (i, j) with a = (i, j),
// b = (i, j + 1), c = (i + 1, j), d = (i + 1, j + 1) is the triangles
// (a, b, c) and (b, d, c), so a strip through the row j, j + 1
// (a, b, c, d, then the next column's two vertices) draws exactly them.

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "overrides/model.h"
#include "overrides/model_builder.h"
#include "overrides/msh_file.h"
#include "tests/overrides/msh_writer.h"

namespace world_grid {

struct Grid {
  uint32_t columns = 1, rows = 1;
  float spacing = 1.0f;
  float x0 = 0.0f, z0 = 0.0f;
  bool hills = false;  // the height field; flat at 0 otherwise
  std::string diffuse;

  float height(float x, float z) const {
    return hills ? 0.3f * std::sin(0.7f * x) + 0.2f * std::cos(1.3f * z) : 0.0f;
  }
  std::array<float, 3> vertex(uint32_t i, uint32_t j) const {
    const float x = x0 + static_cast<float>(i) * spacing;
    const float z = z0 + static_cast<float>(j) * spacing;
    return {x, height(x, z), z};
  }
  std::array<float, 2> uv(uint32_t i, uint32_t j) const {
    return {static_cast<float>(i) / static_cast<float>(columns), static_cast<float>(j) / static_cast<float>(rows)};
  }
  uint32_t triangles() const { return 2 * columns * rows; }

  // The world positions of a strip draw through row j from column i over
  // `quads` quads: 2 (quads + 1) positions.
  std::vector<std::array<float, 3>> strip(uint32_t i, uint32_t j, uint32_t quads) const {
    std::vector<std::array<float, 3>> positions;
    for (uint32_t c = i; c <= i + quads; ++c) {
      positions.push_back(vertex(c, j));
      positions.push_back(vertex(c, j + 1));
    }
    return positions;
  }
};

// The grid as an MSH file of one material and one segment.
inline msh_writer::File grid_msh(const Grid& g) {
  msh_writer::File f;
  msh_writer::Material m;
  m.images[0] = g.diffuse;
  f.materials.push_back(m);
  msh_writer::Model model;
  msh_writer::Segment s;
  for (uint32_t i = 0; i <= g.columns; ++i) {
    for (uint32_t j = 0; j <= g.rows; ++j) {
      s.positions.push_back(g.vertex(i, j));
      s.normals.push_back({0.0f, 1.0f, 0.0f});
      s.uvs.push_back(g.uv(i, j));
    }
  }
  auto at = [&](uint32_t i, uint32_t j) { return static_cast<uint16_t>(i * (g.rows + 1) + j); };
  if ((g.columns + 1) * (g.rows + 1) > 65536) throw std::runtime_error("grid too large for one segment");
  for (uint32_t i = 0; i < g.columns; ++i) {
    for (uint32_t j = 0; j < g.rows; ++j) {
      s.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
      s.triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  model.segments.push_back(std::move(s));
  f.models.push_back(std::move(model));
  return f;
}

// The model a writer-made file builds to (images not loaded).
inline kestrin::overrides::Model built_model(const msh_writer::File& file) {
  const msh_writer::Bytes bytes = msh_writer::encode(file);
  kestrin::overrides::MshFile parsed;
  kestrin::overrides::Model model;
  std::string error;
  if (!kestrin::overrides::parse_msh(bytes, &parsed, &error) ||
      !kestrin::overrides::build_override_model(parsed, &model, &error)) {
    throw std::runtime_error("writer-made model does not build: " + error);
  }
  return model;
}

}  // namespace world_grid

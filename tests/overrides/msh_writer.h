/*
 * Turns a described file into MSH bytes in separate steps, so that a test can step in between
 * them. file_chunk builds a Chunk tree from a File by way of material_chunk, model_chunk and
 * segment_chunk, whose payloads come from the small byte helpers. A test may then reach into the
 * tree with child or at and alter it. encode flattens the tree and works out the sizes only at
 * that point, so edited payloads get matching sizes unless a chunk declares its own. write puts
 * the bytes on disk.
 */
#pragma once

// MSH files written for the tests, the fuzzer's seeds, the benchmark and
// tools: a file is described as a small tree (materials, models, segments),
// turned into a chunk tree, which a test may damage (change a payload, add
// a chunk, declare a wrong size, leave stray bytes), then encoded.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace msh_writer {

using Bytes = std::vector<uint8_t>;

// Lowest byte first: 0x11223344 is appended as 44 33 22 11.
inline void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Takes 32 bits but keeps the low 16: 0x12345 is appended as 45 23.
inline void put_u16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_f32(Bytes& out, float v) {
  uint32_t bits;
  // Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and goes out as 00
  // 00 80 3F.
  std::memcpy(&bits, &v, 4);
  put_u32(out, bits);
}
inline Bytes u32(uint32_t v) {
  Bytes out;
  put_u32(out, v);
  return out;
}
inline Bytes f32s(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) put_f32(out, v);
  return out;
}
// A string payload: the text and its zero byte.
inline Bytes str(const std::string& text) {
  // An empty text still gives one byte, the zero.
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// One chunk: its payload is `prefix`, then its children, then `trailing`.
struct Chunk {
  std::string tag;
  Bytes prefix;
  std::vector<Chunk> children;
  Bytes trailing;
  std::optional<uint32_t> size;  // a declared size other than the real one

  // Searches direct children only; `nth` counts from 0 among those with the wanted tag. The
  // reference points into `children`, so adding a chunk to that vector may leave it dangling.
  Chunk& child(const std::string& wanted, size_t nth = 0) {
    for (Chunk& c : children) {
      // The && lets nth drop only on a tag match. With nth = 1 the first match compares 1 and
      // leaves 0, and the second match compares 0 and is returned.
      if (c.tag == wanted && nth-- == 0) return c;
    }
    throw std::runtime_error("no chunk " + wanted);
  }
  // The chunk at a path of tags below this one, e.g. "MSH2/MODL/GEOM/SEGM".
  Chunk& at(const std::string& path) {
    // An empty path gives this chunk itself. A step takes the first child with its tag, so later
    // siblings of the same tag need child() with nth. A missing tag throws from child().
    Chunk* c = this;
    size_t start = 0;
    while (start < path.size()) {
      const size_t slash = path.find('/', start);
      const size_t end = slash == std::string::npos ? path.size() : slash;
      c = &c->child(path.substr(start, end - start));
      // Past the last tag, end is path.size(), so start becomes one more than the size and the
      // loop ends.
      start = end + 1;
    }
    return *c;
  }
};

inline Chunk leaf(const std::string& tag, Bytes payload = {}) { return Chunk{tag, std::move(payload), {}, {}, {}}; }
inline Chunk node(const std::string& tag, std::vector<Chunk> children, Bytes prefix = {}) {
  return Chunk{tag, std::move(prefix), std::move(children), {}, {}};
}

// Appends tag, size, prefix, children and trailing bytes. The tag is copied without padding, so a
// four-letter tag makes an 8-byte header. The size leaves that header out: leaf("MNDX", u32(1))
// takes 12 bytes and states 4.
inline void encode_into(const Chunk& chunk, Bytes& out) {
  out.insert(out.end(), chunk.tag.begin(), chunk.tag.end());
  const size_t size_at = out.size();
  // Holds the place of the size, which isn't known until the children have been encoded.
  put_u32(out, 0);
  const size_t start = out.size();
  out.insert(out.end(), chunk.prefix.begin(), chunk.prefix.end());
  for (const Chunk& c : chunk.children) encode_into(c, out);
  out.insert(out.end(), chunk.trailing.begin(), chunk.trailing.end());
  // A declared size changes this field alone. The payload is still written in full, and the
  // parent's computed size counts the bytes really written.
  const uint32_t size = chunk.size.value_or(static_cast<uint32_t>(out.size() - start));
  // Addressed through an offset, because the appends above may have moved the vector's storage.
  std::memcpy(out.data() + size_at, &size, 4);
}
inline Bytes encode(const Chunk& chunk) {
  Bytes out;
  encode_into(chunk, out);
  return out;
}

// Count-prefixed streams.
template <size_t N>
Bytes vectors(const std::vector<std::array<float, N>>& values) {
  // The count is of vectors, not floats: two 3-vectors give 4 + 2 x 12 = 28 bytes. An empty list
  // still gives the four count bytes.
  Bytes out = u32(static_cast<uint32_t>(values.size()));
  for (const auto& v : values) {
    for (float c : v) put_f32(out, c);
  }
  return out;
}
inline Bytes vec3s(const std::vector<std::array<float, 3>>& values) { return vectors(values); }
inline Bytes vec2s(const std::vector<std::array<float, 2>>& values) { return vectors(values); }
inline Bytes u32s(const std::vector<uint32_t>& values) {
  Bytes out = u32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) put_u32(out, v);
  return out;
}
// The count has 32 bits though the values have 16, and no padding follows: three values take 4 + 6
// = 10 bytes.
inline Bytes u16s(const std::vector<uint16_t>& values) {
  Bytes out = u32(static_cast<uint32_t>(values.size()));
  for (uint16_t v : values) put_u16(out, v);
  return out;
}
// Counts triangles, not indexes: two triangles store 2, then six 16-bit indexes, 16 bytes in all.
inline Bytes triangles(const std::vector<std::array<uint16_t, 3>>& values) {
  Bytes out = u32(static_cast<uint32_t>(values.size()));
  for (const auto& t : values) {
    for (uint16_t v : t) put_u16(out, v);
  }
  return out;
}
using WeightRecord = std::array<std::pair<uint32_t, float>, 4>;
// A record always takes 32 bytes, four pairs of bone and weight, so unused slots are written too.
// The count is of records.
inline Bytes weights(const std::vector<WeightRecord>& values) {
  Bytes out = u32(static_cast<uint32_t>(values.size()));
  for (const auto& record : values) {
    for (const auto& [bone, weight] : record) {
      put_u32(out, bone);
      put_f32(out, weight);
    }
  }
  return out;
}

// An empty image name leaves that slot's chunk out, and an unset `data` leaves out DATA.
struct Material {
  std::string name = "mat";
  std::array<std::string, 4> images;
  uint8_t flags = 0;
  uint8_t render_type = 0;
  std::optional<std::array<float, 13>> data;  // three RGBA colours, exponent
};

// Empty streams are left out of the chunk, except for positions. Nothing compares the streams'
// lengths, so a test can describe a segment whose counts disagree.
struct Segment {
  uint32_t material = 0;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<uint32_t> colors;
  // Optional, so that a colour of 0 can be told from no colour chunk.
  std::optional<uint32_t> clrb;
  std::vector<WeightRecord> weights;
  std::vector<std::array<uint16_t, 3>> triangles;
  std::vector<uint16_t> strips;
};

// The index isn't assigned for the caller: models that need different ones must set it, since the
// default is 1 for all of them. An empty parent writes no PRNT.
struct Model {
  std::string name = "root";
  std::string parent;
  uint32_t index = 1;
  std::optional<uint32_t> type;
  std::optional<uint32_t> flags;
  std::optional<std::array<float, 10>> tran;  // scale, quaternion, translation
  std::vector<uint32_t> envelope;
  std::vector<Segment> segments;
  bool geom = true;  // a GEOM chunk, even without segments
};

struct File {
  std::vector<Material> materials;
  bool matl = true;  // a MATL chunk, even without materials
  std::vector<Model> models;
  bool animated = false;
};

inline Chunk material_chunk(const Material& m) {
  Chunk c = node("MATD", {leaf("NAME", str(m.name))});
  if (m.data) {
    Bytes data;
    for (float v : *m.data) put_f32(data, v);
    c.children.push_back(leaf("DATA", data));
  }
  // Four bytes: flags, render type and two zeros.
  c.children.push_back(leaf("ATRB", Bytes{m.flags, m.render_type, 0, 0}));
  static const char* kImages[4] = {"TX0D", "TX1D", "TX2D", "TX3D"};
  for (int i = 0; i < 4; ++i) {
    // The tag follows the slot, not the number of images: a material with only images[2] set gets
    // TX2D and no other texture chunk.
    if (!m.images[i].empty()) c.children.push_back(leaf(kImages[i], str(m.images[i])));
  }
  return c;
}

inline Chunk segment_chunk(const Segment& s) {
  // MATI and POSL are written whatever the segment holds; without positions POSL is just a zero
  // count.
  Chunk c = node("SEGM", {leaf("MATI", u32(s.material)), leaf("POSL", vec3s(s.positions))});
  if (!s.normals.empty()) c.children.push_back(leaf("NRML", vec3s(s.normals)));
  if (!s.uvs.empty()) c.children.push_back(leaf("UV0L", vec2s(s.uvs)));
  if (!s.colors.empty()) c.children.push_back(leaf("CLRL", u32s(s.colors)));
  if (s.clrb) c.children.push_back(leaf("CLRB", u32(*s.clrb)));
  if (!s.weights.empty()) c.children.push_back(leaf("WGHT", weights(s.weights)));
  if (!s.triangles.empty()) c.children.push_back(leaf("NDXT", triangles(s.triangles)));
  if (!s.strips.empty()) c.children.push_back(leaf("STRP", u16s(s.strips)));
  return c;
}

inline Chunk model_chunk(const Model& m) {
  Chunk c = node("MODL", {leaf("NAME", str(m.name)), leaf("MNDX", u32(m.index))});
  if (!m.parent.empty()) c.children.push_back(leaf("PRNT", str(m.parent)));
  if (m.type) c.children.push_back(leaf("MTYP", u32(*m.type)));
  if (m.flags) c.children.push_back(leaf("FLGS", u32(*m.flags)));
  if (m.tran) {
    Bytes tran;
    for (float v : *m.tran) put_f32(tran, v);
    c.children.push_back(leaf("TRAN", tran));
  }
  // With geom false the envelope and segments are dropped too, since they live inside GEOM. With
  // geom true and neither present, GEOM is written with size 0.
  if (m.geom) {
    Chunk geom = node("GEOM", {});
    if (!m.envelope.empty()) geom.children.push_back(leaf("ENVL", u32s(m.envelope)));
    for (const Segment& s : m.segments) geom.children.push_back(segment_chunk(s));
    c.children.push_back(std::move(geom));
  }
  return c;
}

// The chunk tree of a described file: HEDR holding MSH2 (and ANM2).
inline Chunk file_chunk(const File& f) {
  Chunk msh2 = node("MSH2", {});
  if (f.matl) {
    // The count is fixed here from the description. Adding or removing a MATD in the tree later
    // leaves it as it was, which lets a test make the two disagree.
    Chunk matl = node("MATL", {}, u32(static_cast<uint32_t>(f.materials.size())));
    for (const Material& m : f.materials) matl.children.push_back(material_chunk(m));
    msh2.children.push_back(std::move(matl));
  }
  for (const Model& m : f.models) msh2.children.push_back(model_chunk(m));
  Chunk hedr = node("HEDR", {std::move(msh2)});
  // An empty chunk beside MSH2, not inside it.
  if (f.animated) hedr.children.push_back(leaf("ANM2"));
  return hedr;
}

inline Bytes encode(const File& f) { return encode(file_chunk(f)); }

// One material (image 0 `diffuse`) and one model holding one segment of
// `count` triangles in a fan-free grid: triangle i has the corners
// (2i, 2i + 1, 2i + 2) of a zig-zag strip of positions, none degenerate.
inline File grid_file(uint32_t count, const std::string& diffuse = "") {
  File f;
  Material m;
  m.images[0] = diffuse;
  f.materials.push_back(m);
  Model model;
  Segment s;
  // A strip of n triangles needs n + 2 vertices; a count of 0 leaves two vertices and no
  // triangles.
  const uint32_t vertices = count + 2;
  for (uint32_t v = 0; v < vertices; ++v) {
    // Vertices alternate between two rows, the upper one shifted by half: (0, 0), (0.5, 1), (1,
    // 0), (1.5, 1).
    const float x = static_cast<float>(v / 2);
    const float y = static_cast<float>(v % 2);
    s.positions.push_back({x + 0.5f * y, y, 0.0f});
    s.normals.push_back({0.0f, 0.0f, 1.0f});
    s.uvs.push_back({x / 64.0f, y});
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Indexes are 16 bits: larger grids repeat the first 65,536 vertices.
    const uint32_t base = i % 65530;
    // Odd triangles swap their last two corners to keep the same winding: base 0 gives (0, 1, 2),
    // base 1 gives (1, 3, 2). The largest base, 65529, reaches vertex 65531, which still fits 16
    // bits.
    s.triangles.push_back({static_cast<uint16_t>(base), static_cast<uint16_t>(base + 1 + (base % 2)),
                           static_cast<uint16_t>(base + 2 - (base % 2))});
  }
  // The comma operators put all three resizes under the if, so the streams keep equal lengths. The
  // highest index used is 65531, so no triangle loses a vertex.
  if (vertices > 65536) s.positions.resize(65536), s.normals.resize(65536), s.uvs.resize(65536);
  model.segments.push_back(std::move(s));
  f.models.push_back(std::move(model));
  return f;
}

// Replaces an existing file; the folder must be there already. Binary mode keeps bytes equal to a
// newline from being translated on platforms that do so.
inline void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace msh_writer

/*
 * Turns the bytes of an MSH file into a checked MshFile tree. read_msh_file loads the file and
 * parse_msh takes bytes already in memory; both go through parse_into, where a Reader descends
 * from the root chunk to models, materials and segments. Chunks may come in any order within their
 * container, so rules that need several of them wait until the container ends, and rules across
 * models wait for resolve_msh_hierarchy. A broken rule throws, and parse_into turns the exception
 * into the error text, so the caller's tree is replaced only after the last check.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "overrides/msh_file.h"

// Numbers are copied from the file with memcpy and no byte swap, which is right only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace kestrin::overrides {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Puts the first character in the lowest byte, matching a tag read as a little-endian uint32:
// "HEDR" is 0x52444548. The uint8_t casts keep a negative char from spreading its sign bits.
constexpr uint32_t tag(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The unread rest of one payload. Every read checks what remains first.
struct View {
  // Borrowed from the caller's buffer, which must outlive the View. Views are passed by value, so
  // reading a copy does not move the parent's position.
  const uint8_t* data;
  size_t size;

  uint32_t u32() {
    if (size < 4) fail("Truncated MSH chunk");
    uint32_t value;
    // memcpy because a payload may start at any address, aligned or not.
    std::memcpy(&value, data, 4);
    data += 4;
    size -= 4;
    return value;
  }
  uint16_t u16() {  // callers have checked the element fits
    uint16_t value;
    std::memcpy(&value, data, 2);
    data += 2;
    size -= 2;
    return value;
  }
  float f32() {
    const float value = std::bit_cast<float>(u32());
    // Refusing NaN and infinity here lets later checks, such as the weight range, use plain
    // comparisons.
    if (!std::isfinite(value)) fail("Nonfinite MSH value");
    return value;
  }
  // An element count followed by at least that many elements of `bytes`.
  uint32_t count(size_t bytes) {
    const uint32_t n = u32();
    // Runs before the caller sizes a vector, so a false count cannot force a huge allocation.
    // Dividing avoids overflow: with 30 bytes left and 12-byte elements, 2 is accepted and 3
    // refused.
    if (n > kMshMaxElements || n > size / bytes) fail("Invalid MSH element count");
    return n;
  }
  // The whole payload up to its first zero byte.
  std::string string() const {
    // An empty payload has no zero byte and fails; matd handles an empty image name before calling
    // this.
    const void* zero = std::memchr(data, 0, size);
    if (zero == nullptr) fail("Invalid MSH string");
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    if (length > kMshMaxString) fail("Invalid MSH string");
    return std::string(reinterpret_cast<const char*>(data), length);
  }
};

// Calls visit(tag, payload) for every child chunk of a container payload,
// in file order. The children must fill the payload exactly.
template <typename Visit>
void for_each_chunk(View payload, Visit&& visit) {
  while (payload.size > 0) {
    if (payload.size < 8) fail("Truncated MSH chunk");
    uint32_t id, size;
    std::memcpy(&id, payload.data, 4);
    std::memcpy(&size, payload.data + 4, 4);
    // The subtraction cannot wrap, as at least 8 bytes remain. With 20 bytes left, a payload may
    // take at most 12.
    if (size > payload.size - 8) fail("Truncated MSH chunk");
    visit(id, View{payload.data + 8, size});
    // No padding is skipped: the next header starts right after the payload.
    payload.data += 8 + size;
    payload.size -= 8 + size;
  }
}

// Tags met once in a container that allows each tag once. The tags the
// reader knows are checked as they come; other tags are kept and checked
// when the container ends, so a container of millions of distinct unknown
// tags costs one sort instead of a hash set of millions.
class OnceTags {
 public:
  explicit OnceTags(const char* message) : message_(message) {}
  // `bit` must be below 32 and belong to one tag of the container.
  void known(unsigned bit) {
    if (seen_ & (1u << bit)) fail(message_);
    seen_ |= 1u << bit;
  }
  void other(uint32_t id) { others_.push_back(id); }
  // Must be called after the last chunk, or repeated tags passed to other() go unnoticed. Sorting
  // brings equal tags side by side.
  void finish() {
    std::sort(others_.begin(), others_.end());
    if (std::adjacent_find(others_.begin(), others_.end()) != others_.end()) fail(message_);
  }

 private:
  const char* message_;
  uint32_t seen_ = 0;
  std::vector<uint32_t> others_;
};

// Good for one parse: `file` fills as chunks arrive, and an exception leaves it partly built, to
// be thrown away with the Reader.
class Reader {
 public:
  MshFile file;

  void root(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) fail("Truncated MSH chunk");
    uint32_t id;
    std::memcpy(&id, bytes.data(), 4);
    // Tested as soon as 4 bytes exist, so a 5-byte file of another kind is reported as not HEDR
    // and not as truncated.
    if (id != tag("HEDR")) fail("Expected classic Halcyra HEDR");
    if (bytes.size() < 8) fail("Truncated MSH chunk");
    uint32_t size;
    std::memcpy(&size, bytes.data() + 4, 4);
    // Bytes after the root chunk are refused: a 100-byte file must declare exactly 92.
    if (size != bytes.size() - 8) fail("Invalid MSH root size");
    bool have_msh2 = false;
    for_each_chunk(View{bytes.data() + 8, size}, [&](uint32_t child, View payload) {
      if (child == tag("MSH2")) {
        if (have_msh2) fail("Duplicate MSH2");
        have_msh2 = true;
        msh2(payload);
      } else if (child == tag("ANM2")) {
        file.animated = true;
      }
    });
    // Also the answer when there is no MSH2 chunk at all.
    if (file.models.empty()) fail("MSH2 has no models");
  }

 private:
  void msh2(View payload) {
    bool have_matl = false;
    for_each_chunk(payload, [&](uint32_t child, View body) {
      if (child == tag("MATL")) {
        if (have_matl) fail("Duplicate MATL");
        have_matl = true;
        matl(body);
      } else if (child == tag("MODL")) {
        if (file.models.size() >= kMshMaxModels) fail("Too many MSH models");
        // The reference to the new model stays valid while modl runs, because modl adds nothing to
        // file.models.
        file.models.emplace_back();
        modl(body, file.models.back());
      }
    });
  }

  void matl(View payload) {
    const uint32_t declared = payload.u32();
    if (declared > kMshMaxMaterials) fail("Too many MSH materials");
    // A MATD needs at least its 8-byte header, so the bytes left limit the reservation: 4096
    // declared with 80 bytes left reserves 10.
    file.materials.reserve(std::min<size_t>(declared, payload.size / 8));
    for_each_chunk(payload, [&](uint32_t child, View body) {
      // A MATD beyond the declared count fails here; too few are caught after the loop.
      if (child != tag("MATD") || file.materials.size() >= declared) fail("Invalid MATL contents");
      file.materials.emplace_back();
      matd(body, file.materials.back());
    });
    if (file.materials.size() < declared) fail("MSH material count mismatch");
  }

  // Unlike modl and segm, unknown tags are ignored without being recorded, so they may repeat.
  static void matd(View payload, MshMaterial& material) {
    OnceTags once("Duplicate MSH material chunk");
    for_each_chunk(payload, [&](uint32_t child, View body) {
      if (child == tag("NAME")) {
        once.known(0);
        material.name = body.string();
      } else if (child == tag("DATA")) {
        once.known(1);
        // Three colours of four floats are 48 bytes, and the exponent adds 4.
        if (body.size != 52) fail("Invalid MSH material DATA size");
        for (auto& color : material.colors) {
          for (float& component : color) component = body.f32();
        }
        material.specular_exponent = body.f32();
      } else if (child == tag("ATRB")) {
        once.known(2);
        if (body.size != 4) fail("Invalid MSH material ATRB size");
        material.flags = body.data[0];
        material.render_type = body.data[1];
        material.attribute_extra = {body.data[2], body.data[3]};
      } else {
        static constexpr uint32_t kImages[4] = {tag("TX0D"), tag("TX1D"), tag("TX2D"), tag("TX3D")};
        for (unsigned i = 0; i < 4; ++i) {
          if (child != kImages[i]) continue;
          // Bits 0 to 2 belong to NAME, DATA and ATRB, so the four images take 3 to 6.
          once.known(3 + i);
          material.images[i] = body.size == 0 ? std::string() : body.string();
        }
      }
    });
  }

  void modl(View payload, MshModel& model) {
    OnceTags once("Duplicate MSH model chunk");
    for_each_chunk(payload, [&](uint32_t child, View body) {
      if (child == tag("NAME")) {
        once.known(0);
        model.name = body.string();
      } else if (child == tag("PRNT")) {
        once.known(1);
        model.parent = body.string();
      } else if (child == tag("MNDX")) {
        once.known(2);
        model.index = body.u32();
      } else if (child == tag("MTYP")) {
        once.known(3);
        model.type = body.u32();
        if (model.type == 2) file.cloth = true;
        if (model.type == 6) file.shadow = true;
      } else if (child == tag("FLGS")) {
        once.known(4);
        model.flags = body.u32();
      } else if (child == tag("TRAN")) {
        once.known(5);
        tran(body, model);
      } else if (child == tag("GEOM")) {
        once.known(6);
        geom(body, model);
      } else {
        once.other(child);
      }
    });
    once.finish();
    // Waits for the end because NAME and MNDX may come in any order. 0 is the default index, so an
    // explicit 0 counts as missing.
    if (model.name.empty() || model.index == 0) fail("Missing MSH model name or index");
  }

  static void tran(View body, MshModel& model) {
    for (float& v : model.scale) v = body.f32();
    for (float& v : model.rotation) v = body.f32();
    for (float& v : model.translation) v = body.f32();
    auto& q = model.rotation;
    const float length2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Finite components can still overflow when squared, and a near-zero length would ruin the
    // division below. A rotation of (0, 0, 0, 2) has length2 4 and becomes (0, 0, 0, 1).
    if (!std::isfinite(length2) || !(length2 > 1e-12f)) fail("Invalid MSH quaternion");
    const float length = std::sqrt(length2);
    for (float& v : q) v /= length;
  }

  void geom(View payload, MshModel& model) {
    for_each_chunk(payload, [&](uint32_t child, View body) {
      if (child == tag("SEGM")) {
        if (model.segments.size() >= kMshMaxSegments) fail("Too many MSH segments");
        model.segments.emplace_back();
        segm(body, model.segments.back());
      } else if (child == tag("ENVL")) {
        const uint32_t n = body.count(4);
        std::vector<uint32_t> envelope(n);
        for (uint32_t& value : envelope) value = body.u32();
        // ENVL is not limited to one per GEOM; a later list replaces the earlier one.
        model.envelope = std::move(envelope);
      } else if (child == tag("CLTH")) {
        file.cloth = true;
      }
    });
  }

  void segm(View payload, MshSegment& segment) {
    OnceTags once("Duplicate MSH segment chunk");
    bool have_clrb = false;
    uint32_t clrb = 0;
    // Strips and the single CLRB colour are held back until complete(), since the chunks they
    // depend on, NDXT, CLRL and POSL, may follow them.
    std::vector<uint16_t> strips;
    for_each_chunk(payload, [&](uint32_t child, View body) {
      if (child == tag("MATI")) {
        once.known(0);
        segment.material = body.u32();
      } else if (child == tag("POSL")) {
        once.known(1);
        segment.positions.resize(body.count(12));
        // Elements of a braced list are evaluated left to right, which keeps x, y, z in file
        // order; function arguments would give no such promise.
        for (auto& p : segment.positions) p = {body.f32(), body.f32(), body.f32()};
      } else if (child == tag("NRML")) {
        once.known(2);
        segment.normals.resize(body.count(12));
        for (auto& n : segment.normals) n = {body.f32(), body.f32(), body.f32()};
      } else if (child == tag("UV0L")) {
        once.known(3);
        segment.uvs.resize(body.count(8));
        for (auto& uv : segment.uvs) uv = {body.f32(), body.f32()};
      } else if (child == tag("CLRL")) {
        once.known(4);
        segment.colors.resize(body.count(4));
        for (uint32_t& c : segment.colors) c = body.u32();
      } else if (child == tag("CLRB")) {
        once.known(5);
        clrb = body.u32();
        have_clrb = true;
      } else if (child == tag("WGHT")) {
        once.known(6);
        // 32 bytes are four slots of a uint32 bone and a float weight.
        segment.weights.resize(body.count(32));
        for (auto& record : segment.weights) {
          for (MshWeight& w : record) {
            w.bone = body.u32();
            w.weight = body.f32();
            if (w.weight < 0.0f || w.weight > 1.0f) fail("Invalid MSH weight");
          }
        }
      } else if (child == tag("NDXT")) {
        once.known(7);
        // This count is the check u16() relies on: 6 bytes for three indexes.
        segment.triangles.resize(body.count(6));
        for (auto& t : segment.triangles) t = {body.u16(), body.u16(), body.u16()};
      } else if (child == tag("STRP")) {
        once.known(8);
        strips.resize(body.count(2));
        for (uint16_t& entry : strips) entry = body.u16();
      } else {
        if (child == tag("SHDW")) file.shadow = true;
        // SHDW is recorded here too, so a second one in the same segment fails in finish().
        once.other(child);
      }
    });
    once.finish();
    complete(segment, have_clrb, clrb, strips);
  }

  // Strips to triangles, then the per-vertex stream lengths and indexes.
  static void complete(MshSegment& segment, bool have_clrb, uint32_t clrb,
                       const std::vector<uint16_t>& strips) {
    // Triangles from NDXT win; the strips are then neither decoded nor checked.
    if (segment.triangles.empty() && !strips.empty()) decode_strips(strips, segment.triangles);
    const size_t n = segment.positions.size();
    if (!segment.normals.empty() && segment.normals.size() != n) fail("MSH normal count mismatch");
    if (!segment.uvs.empty() && segment.uvs.size() != n) fail("MSH UV count mismatch");
    if (!segment.weights.empty() && segment.weights.size() != n) fail("MSH weight count mismatch");
    // Done before the colour count check, so the filled stream has one entry per position. Colours
    // from CLRL take precedence over the single value.
    if (have_clrb && segment.colors.empty()) segment.colors.assign(n, clrb);
    if (!segment.colors.empty() && segment.colors.size() != n) fail("MSH color count mismatch");
    // Runs after strip decoding, so it covers triangles from either source.
    for (const auto& t : segment.triangles) {
      if (t[0] >= n || t[1] >= n || t[2] >= n) fail("MSH triangle index out of range");
    }
  }

  // Bit 15 marks the first two entries of every strip; corners alternate
  // their winding, and triangles repeating an index are dropped.
  static void decode_strips(const std::vector<uint16_t>& list, std::vector<std::array<uint32_t, 3>>& out) {
    constexpr uint16_t kStart = 0x8000;
    const size_t n = list.size();
    // Enough for all strips, as one of m entries gives at most m - 2 triangles.
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
      // A strip needs its two marked entries and at least one more.
      if (i + 2 >= n) fail("Invalid MSH strip start");
      if (!(list[i] & kStart) || !(list[i + 1] & kStart)) fail("Invalid MSH strip start");
      // j moves to the next marked entry or the end of the list, so the strip is [i, j).
      size_t j = i + 2;
      while (j < n && !(list[j] & kStart)) ++j;
      if (j < i + 3) fail("Empty MSH triangle strip");
      for (size_t k = i + 2; k < j; ++k) {
        // Only the first two corners can carry the mark; list[k] cannot, because the search for j
        // stopped at the first marked entry.
        const uint32_t a = list[k - 2] & 0x7FFF;
        const uint32_t b = list[k - 1] & 0x7FFF;
        const uint32_t c = list[k];
        // Skipping leaves k counting, so the winding of later triangles does not shift.
        if (a == b || b == c || a == c) continue;
        // The entries 0x8000, 0x8001, 2, 3 give (0, 1, 2) at k - i = 2, then (2, 1, 3) at 3, where
        // the first two corners are swapped to keep the facing.
        if ((k - i) % 2 == 0) {
          out.push_back({a, b, c});
        } else {
          out.push_back({b, a, c});
        }
      }
      i = j;
    }
  }
};

// Parses into a fresh tree; the caller's tree changes only on success.
bool parse_into(std::span<const uint8_t> bytes, MshFile* out, std::string* error) {
  try {
    Reader reader;
    reader.root(bytes);
    // Must come before the move into *out, so that a broken hierarchy leaves the caller's tree
    // alone.
    resolve_msh_hierarchy(reader.file);
    *out = std::move(reader.file);
    error->clear();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace

void resolve_msh_hierarchy(const MshFile& file) {
  const auto& models = file.models;
  // The keys view the names inside `file`, which must not change during this call.
  std::unordered_map<std::string_view, size_t> by_name;
  std::unordered_set<uint32_t> indexes;
  by_name.reserve(models.size());
  indexes.reserve(models.size());
  for (size_t i = 0; i < models.size(); ++i) {
    if (!by_name.emplace(models[i].name, i).second || !indexes.insert(models[i].index).second) {
      fail("Duplicate MSH model identity");
    }
  }
  // A model whose chain was walked to a root without fault; a later walk
  // that reaches it can stop there (names are unique, so that chain cannot
  // lead back to the names met before it).
  std::vector<uint8_t> rooted(models.size(), 0);
  std::unordered_set<std::string_view> visited;
  std::vector<size_t> chain;
  for (size_t i = 0; i < models.size(); ++i) {
    const MshModel& model = models[i];
    visited.clear();
    chain.clear();
    visited.insert(model.name);
    chain.push_back(i);
    std::string_view parent = model.parent;
    while (!parent.empty()) {
      // Tested before the lookup, so a model naming itself as parent is cyclic. For A under B
      // under A, the walk from A adds B and then fails on A.
      if (!visited.insert(parent).second) fail("Cyclic MSH hierarchy");
      const auto found = by_name.find(parent);
      if (found == by_name.end()) fail("Missing MSH parent");
      if (rooted[found->second]) break;
      chain.push_back(found->second);
      parent = models[found->second].parent;
    }
    // Marking the whole chain means a later walk stops at its first marked ancestor, so the total
    // work grows with the number of models and not with depth times count.
    for (size_t m : chain) rooted[m] = 1;
    for (uint32_t value : model.envelope) {
      if (!indexes.contains(value)) fail("Missing MSH envelope model");
    }
    for (const MshSegment& segment : model.segments) {
      // A segment without triangles may carry any material index.
      if (!segment.triangles.empty() && segment.material >= file.materials.size()) {
        fail("Invalid MSH material index");
      }
      for (const auto& record : segment.weights) {
        for (const MshWeight& w : record) {
          // The bone of an empty slot is not checked, so readers of the tree must test the weight
          // before using it.
          if (!(w.weight > 0.0f)) continue;
          // With an envelope of 3 models the bone must be 0 to 2; without one it must equal some
          // model's MNDX.
          const bool known = model.envelope.empty() ? indexes.contains(w.bone) : w.bone < model.envelope.size();
          if (!known) fail("Invalid MSH bone index");
        }
      }
    }
  }
}

// The limits on file size are applied in read_msh_file, not here. The tree copies what it keeps,
// so `bytes` may be freed afterwards.
bool parse_msh(std::span<const uint8_t> bytes, MshFile* out, std::string* error) {
  return parse_into(bytes, out, error);
}

bool read_msh_file(const std::filesystem::path& path, MshFile* out, std::string* error) {
  try {
    // Only regular files: a FIFO would block the draw thread.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      *error = "Cannot open MSH override";
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "Cannot open MSH override";
      return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg answers -1 when the seek or the stream failed.
    if (size < 0) {
      *error = "MSH read failed";
      return false;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size == 0 || static_cast<uint64_t>(size) > kMshMaxFileBytes) {
      *error = "Invalid MSH file size";
      return false;
    }
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Catches a file that became shorter after its size was taken.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size) || in.gcount() != size) {
      *error = "MSH read failed";
      return false;
    }
    return parse_into(bytes, out, error);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace kestrin::overrides

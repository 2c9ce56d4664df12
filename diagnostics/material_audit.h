#pragma once

// The material audit: which combinations of GE material and lighting state
// the game draws with, counted over a run and written as one JSON report.
// On when KESTRIN_MATERIAL_AUDIT names the report path. The GE draw path
// reports every draw through its material audit link (ge/material_audit_link.h),
// which the program entry points at material_audit_record_draw while an audit
// exists.
//
// Thread safety: every function here locks the audit's one mutex, because
// the draw path may run on the GE worker thread; material_audit_add_draw
// REQUIRES the caller to hold it (or to own the audit alone).

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo {

// Eight values from the GE register state, in report order: vertex_type,
// lighting, lightmode, textured, clear, material_update, specular_rgb,
// light_mask. Compared lexicographically.
using MaterialKey = std::array<uint32_t, 8>;

// Lexicographic, unsigned, in the order above: the map's and the report's.
bool material_key_less(const MaterialKey& a, const MaterialKey& b);
struct MaterialKeyLess {
  bool operator()(const MaterialKey& a, const MaterialKey& b) const { return material_key_less(a, b); }
};

// The key of a draw from the GE register file (the last word of each
// command): vertex type (0x12) AND 0xFFFFFF; bit 0 of lighting (0x17), light
// mode (0x5E), texturing (0x1E) and clear mode (0xD3); material update (0x53)
// AND 7; specular colour (0x57) AND 0xFFFFFF; bit i of the light mask is bit
// 0 of light i's enable (0x18 + i).
MaterialKey material_key(const std::array<uint32_t, 256>& registers);

struct MaterialStats {
  uint64_t draws = 0;
  uint64_t submitted_vertices = 0;
  uint64_t first_vblank = 0;
  uint64_t last_vblank = 0;
};

struct MaterialAudit {
  static constexpr size_t kMaximumKeys = 4096;
  std::map<MaterialKey, MaterialStats, MaterialKeyLess> states;
  uint64_t dropped = 0;  // draws whose key was new when the map was full
};

using FrameSource = uint64_t (*)();

// The first counted vblank from KESTRIN_MATERIAL_AUDIT_START's text: an
// unsigned decimal number. Throws std::invalid_argument "Invalid material
// audit start" for an empty text, a "-" after any leading blanks, or trailing
// characters; "invalid stoull argument" when no digit is found;
// std::out_of_range "stoull argument out of range" above 64 bits.
uint64_t parse_material_audit_start(std::string_view text);

// Discards any earlier audit and stores the frame source. When
// KESTRIN_MATERIAL_AUDIT is set and not empty: a null frame source throws
// std::invalid_argument "Material report requires frame source"; the start
// is parsed (see above) and an empty audit is created.
void material_audit_begin(FrameSource frame_source);

// Counts one draw of `vertex_count` vertices at `vblank` (0 vertices count
// nothing). A new key when the map holds kMaximumKeys already only adds to
// `dropped`; known keys go on counting.
void material_audit_add_draw(MaterialAudit& audit, uint64_t vblank,
                             const std::array<uint32_t, 256>& registers, uint32_t vertex_count);

// The draw path's entry: nothing without an audit (one test, no lock) or
// before the start vblank (asked of the frame source); otherwise, under the
// mutex, material_audit_add_draw. Any thread.
void material_audit_record_draw(const std::array<uint32_t, 256>& registers, uint32_t vertex_count);

// A copy of the current audit (tests); empty when there is none.
MaterialAudit material_audit_snapshot();

// True while an audit exists.
bool material_audit_active();

// Writes the report of `audit` to `path` through path + ".tmp", then renames
// it over `path`. Throws std::invalid_argument "Empty material report path",
// std::runtime_error "Cannot create material audit" or "Material report write
// failed", or the file-system error of "create_directories" or "rename".
void write_material_audit_json(const MaterialAudit& audit, const std::filesystem::path& path);

// Writes the current audit's report when one exists; nothing otherwise.
void material_audit_write_report();

}  // namespace tervalo

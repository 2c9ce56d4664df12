#pragma once

// The report of replacement-model draws under KESTRIN_TRACE_MODEL_DRAWS:
// one "[overrides] " line per draw, limited per model name.

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>

namespace tervalo {

// What one model draw did.
struct ModelDrawReport {
  bool skinned = false;
  uint64_t submitted = 0;  // triangles of the parts
  uint64_t prepared = 0;   // set-up triangles rasterized
  uint64_t pixels = 0;     // pixels written
  uint64_t gloss_vertices = 0;      // vertices of glossy parts
  uint64_t highlight_vertices = 0;  // of those, with a secondary colour that is not black
  uint32_t max_highlight = 0;       // the largest secondary colour channel
  uint64_t gloss_lights = 0;        // enabled lights of the lit specular sets
  uint32_t max_light_specular = 0;  // the largest specular channel of those lights
  uint64_t diffuse_gloss_lights = 0;  // of those, specular taken from diffuse
};

// Which draws of which model names are reported: at most 256 names; per
// name 8 lines, and once more for the first draw that writes pixels after
// 8 draws that wrote none.
class ModelDrawLog {
 public:
  static constexpr size_t kMaxNames = 256;
  static constexpr uint32_t kLinesPerName = 8;

  // Writes the report line of a draw of `name` when the rules allow it;
  // true when it wrote.
  bool report(const std::string& name, const ModelDrawReport& draw, std::ostream& out);

 private:
  struct Entry {
    uint32_t lines = 0;
    bool pixels_seen = false;
  };
  std::unordered_map<std::string, Entry> names_;
};

// The process's log, created on first use; touched only by the list thread.
ModelDrawLog& model_draw_log();

// True when KESTRIN_TRACE_MODEL_DRAWS is set (read once).
bool trace_model_draws_switch();

}  // namespace tervalo

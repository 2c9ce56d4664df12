/*
 * Caps the trace output for replacement-model draws by keeping a line count and a pixels-seen flag
 * per model name; one log, built on first use, serves the process, and the environment switch is
 * read once.
 */
#include "ge/model_draw_log.h"

#include "runtime/environment.h"

namespace tervalo {

bool ModelDrawLog::report(const std::string& name, const ModelDrawReport& draw, std::ostream& out) {
  // Tested before names_[name], which would insert the name; a known name still gets through when
  // the map is full.
  if (names_.size() >= kMaxNames && names_.find(name) == names_.end()) return false;
  Entry& entry = names_[name];
  bool wrote = false;
  if (entry.lines < kLinesPerName || (!entry.pixels_seen && draw.pixels > 0)) {
    out << "[overrides] " << (draw.skinned ? "Skinned MSH draw " : "MSH draw ") << name
        << " submitted=" << draw.submitted << " prepared=" << draw.prepared
        << " pixels_written=" << draw.pixels << " gloss_vertices=" << draw.gloss_vertices
        << " highlight_vertices=" << draw.highlight_vertices << " max_highlight=" << draw.max_highlight
        << " gloss_lights=" << draw.gloss_lights << " max_light_specular=" << draw.max_light_specular
        << " diffuse_gloss_lights=" << draw.diffuse_gloss_lights << "\n";
    ++entry.lines;
    wrote = true;
  }
  // Updated after the test above, or the ninth line could not appear.
  entry.pixels_seen = entry.pixels_seen || draw.pixels > 0;
  return wrote;
}

ModelDrawLog& model_draw_log() {
  static ModelDrawLog log;
  return log;
}

bool trace_model_draws_switch() {
  static const bool on = env_exists("KESTRIN_TRACE_MODEL_DRAWS");
  return on;
}

}  // namespace tervalo

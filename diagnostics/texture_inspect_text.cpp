/*
 * Turns the previous vblank's probe record for one framebuffer into panel text. A lookup by masked
 * address picks the record, one helper formats the scene sample and then the UI sample, and
 * fallback messages cover a missing record and a record without samples.
 */
#include "diagnostics/texture_inspect_text.h"

#include "ge/texture_probe.h"

namespace tervalo {
namespace {

void add_sample_lines(const char* header, const TextureProbeSample& s,
                      std::vector<std::string>& lines) {
  std::string first = header;
  first += std::to_string(s.width) + " X " + std::to_string(s.height) + "  MIP " +
           std::to_string(s.mip) + (s.linear ? "  BILINEAR" : "  NEAREST");
  if (s.hd_surface) first += "  HD SURFACE";
  lines.push_back(std::move(first));
  lines.push_back(s.replacement_width != 0
                      ? "REPLACEMENT: " + std::to_string(s.replacement_width) + " X " +
                            std::to_string(s.replacement_height)
                      : "ORIGINAL TEXTURE");
  if (!s.id.empty()) lines.push_back(s.id);
}

}  // namespace

std::vector<std::string> texture_probe_overlay_lines(uint32_t address) {
  std::vector<std::string> lines;
  with_previous_texture_probes([&](const TextureProbes& probes) {
    // The mask drops the high address bits, so 0x04088000 and 0x44088000 both look up key
    // 0x088000.
    const auto found = probes.find(address & 0x1FFFFF);
    if (found == probes.end()) {
      lines.push_back("TEXTURE PROBE: WAITING FOR RENDERED FRAME");
      // Leaves the lambda only; the function still returns the waiting line.
      return;
    }
    const TextureProbeSample& scene = found->second[kProbeScene];
    const TextureProbeSample& overlay = found->second[kProbeOverlay];
    if (scene.present) add_sample_lines("SCENE: ", scene, lines);
    if (overlay.present) add_sample_lines("UI: ", overlay, lines);
    if (lines.empty()) lines.push_back("NO TEXTURED FRAGMENT AT PROBE");
  });
  return lines;
}

}  // namespace tervalo

#pragma once

// The texture-inspect overlay's text: what the renderer drew at the probe
// point of one framebuffer during the last completed vblank, as the lines the
// frame composer draws in its panel.
//
// Main thread (the frame composer); the probe records are read under the
// probe mutex, so the raster workers may go on writing the current ones.

#include <cstdint>
#include <string>
#include <vector>

namespace tervalo {

// For the previous vblank's probe of (address AND 0x1FFFFF):
// - no probe: "TEXTURE PROBE: WAITING FOR RENDERED FRAME";
// - for each textured sample, scene then overlay: "SCENE: " or "UI: ",
//   "<w> X <h>  MIP <m>", "  BILINEAR" or "  NEAREST", "  HD SURFACE" when
//   sampled from one; then "REPLACEMENT: <w> X <h>" or "ORIGINAL TEXTURE";
//   then the texture's identity when it could be decoded;
// - neither sample textured: "NO TEXTURED FRAGMENT AT PROBE".
std::vector<std::string> texture_probe_overlay_lines(uint32_t address);

}  // namespace tervalo

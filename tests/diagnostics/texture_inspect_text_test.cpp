// The texture-inspect overlay's lines from the previous vblank's probes.

#include "diagnostics/texture_inspect_text.h"

#include <gtest/gtest.h>

#include "ge/texture_probe.h"

namespace tervalo {
namespace {

// Has the shape of a full id, 71 characters, so the cases also show that it is put on a line of
// its own without being cut.
const std::string kId = "tex-v1-" + std::string(64, 'a');

std::vector<std::string> lines_for(const TextureProbeSample& scene,
                                   const TextureProbeSample& overlay) {
  TextureProbes probes;
  probes[0x088000] = {scene, overlay};
  replace_texture_probes(probes);
  // The overlay reads the previous vblank's probes, so records just put in place must be turned
  // over once before they can be seen.
  rotate_texture_probes();
  // The composer passes the framebuffer's guest address; the probe is keyed
  // by its low 21 bits.
  std::vector<std::string> lines = texture_probe_overlay_lines(0x44088000);
  // Pushes this case's records out of the previous slot, so the next case starts without them.
  rotate_texture_probes();
  return lines;
}

TEST(TextureInspectText, TellsWhatWasDrawnAtTheProbe) {
  const TextureProbeSample none{};
  const TextureProbeSample texture{kId, 0x04100000, 256, 128, 0, 0, 0, true, false, true};
  const TextureProbeSample replaced{kId, 0x04100000, 256, 128, 1024, 512, 2, false, true, true};
  // With an empty id the overlay leaves out the id line, so this sample yields two lines, not
  // three.
  const TextureProbeSample undecoded{"", 0x04100000, 32, 16, 0, 0, 0, false, false, true};
  struct Case {
    const char* name;
    TextureProbeSample scene;
    TextureProbeSample overlay;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"untextured", none, none, {"NO TEXTURED FRAGMENT AT PROBE"}},
      {"both layers",
       texture,
       texture,
       {"SCENE: 256 X 128  MIP 0  BILINEAR", "ORIGINAL TEXTURE", kId,
        "UI: 256 X 128  MIP 0  BILINEAR", "ORIGINAL TEXTURE", kId}},
      {"replaced", replaced, none,
       {"SCENE: 256 X 128  MIP 2  NEAREST  HD SURFACE", "REPLACEMENT: 1024 X 512", kId}},
      {"undecoded overlay", none, undecoded, {"UI: 32 X 16  MIP 0  NEAREST", "ORIGINAL TEXTURE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, lines_for(c.scene, c.overlay));
  }
}

TEST(TextureInspectText, WaitsForARenderedFrame) {
  // Two turnovers empty both the current and the previous slot, whatever ran before.
  rotate_texture_probes();
  rotate_texture_probes();
  EXPECT_EQ(std::vector<std::string>{"TEXTURE PROBE: WAITING FOR RENDERED FRAME"},
            texture_probe_overlay_lines(0x04000000));
  // The current vblank's records are not shown until the turnover.
  TextureProbes probes;
  // Key 0 is what the low 21 bits of 0x04000000 give, so the record does match the address asked
  // for; only the turnover is lacking.
  probes[0] = {};
  replace_texture_probes(probes);
  EXPECT_EQ(std::vector<std::string>{"TEXTURE PROBE: WAITING FOR RENDERED FRAME"},
            texture_probe_overlay_lines(0x04000000));
  // Removes the record from both slots, since the probes outlive this test.
  rotate_texture_probes();
  rotate_texture_probes();
}

}  // namespace
}  // namespace tervalo

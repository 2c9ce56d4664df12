#pragma once

// What the replacement assets ask of the layers above them. Each entry is a
// plain function pointer that the program entry sets at start-up; a null
// entry gives the answer of a build without that layer:
//   modern_controls_mouse_active  false (the gamepad is the active input)
//   binding_key_label             "" (no key bound: the glyph stays)
//   the four game-font calls      the fonts are not ready: no button prompt
//                                 is painted
//   find_model_override           null (no replacement model)
//   find_guest_mesh               nothing (no mesh is known)
//   consume_command_pose          nothing (no pose was captured)
//   load_skin_candidate           null (no skinned model)
//   apply_skin_pose               false with no error text (nothing deformed)
//   world_geometry                null (no converted world geometry)
//   build_converted_world_model   null (no model)
// (connect_model_links in model_overrides.h sets find_model_override,
// find_guest_mesh, consume_command_pose, the two skin entries and the two
// world entries.)

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overrides/guest_meshes.h"
#include "overrides/model.h"
#include "overrides/pose_store.h"

namespace kestrin::overrides {

// The state shared by the draws of one captured batch: 0 free, 1 claimed
// by a draw, 2 the batch's replacement model was drawn. Only the draw path
// changes it; the command pose store reads it.
using CommandDrawState = std::atomic<int32_t>;

// The pose the game captured for one draw command, and the state shared by
// the draws of its captured batch.
struct CommandPose {
  std::shared_ptr<const PoseSnapshot> snapshot;    // may be null
  std::shared_ptr<CommandDrawState> batch_state;  // may be null
  uint64_t batch_serial = 0;
  uint32_t slot = 0;  // the part index
  // The first six words of the batch's key: record, key, vertex_base,
  // index_base, vertex_count, index_count.
  std::array<uint32_t, 6> mesh_words{};
};

// Converted world geometry, as its loader holds it (world_geometry.h); the
// draw path only hands it back to build_converted_world_model.
struct WorldGeometry;

// A model with skin weights, as the skin cache holds it (skin_model.h).
struct SkinModel;

struct OverrideLinks {
  // True while keyboard and mouse are the active input of the modern
  // controls. Called on the thread that runs display lists: the emulation
  // thread, or the GE worker under TERVALO_GE_ASYNC.
  bool (*modern_controls_mouse_active)() = nullptr;

  // What the button-prompt painter draws with, on the same thread. The
  // short label of the key bound to a binding name of the modern controls
  // ("A", "LB", "Back", ...); "" for an unknown name.
  std::string (*binding_key_label)(const std::string& name) = nullptr;
  // The game fonts (font 0 the large one, 1 the small one): loaded, the
  // width of a text, the height of a line, and drawing into an RGBA canvas.
  bool (*game_fonts_ready)() = nullptr;
  int (*measure_game_font_text)(int font, std::string_view text, int scale) = nullptr;
  int (*game_font_scaled_height)(int font, int scale) = nullptr;
  void (*draw_game_font_text)(uint8_t* pixels, int width, int height, int x, int y,
                              std::string_view text, int font, int scale, uint8_t r, uint8_t g,
                              uint8_t b) = nullptr;

  // The model road of the draw path: the static replacement of a draw
  // (vertex and index address registers, PRIM argument), and the
  // registered mesh of a record address. On the thread that runs display
  // lists.
  std::shared_ptr<const Model> (*find_model_override)(tervalo::Runtime& runtime,
                                                      uint32_t vertex_address,
                                                      uint32_t index_address,
                                                      uint32_t primitive) = nullptr;
  std::optional<GuestMesh> (*find_guest_mesh)(tervalo::Runtime& runtime, uint32_t record) = nullptr;
  // The command pose stored for a draw (the address of its PRIM word, the
  // vertex and index addresses and the PRIM argument), if any.
  std::optional<CommandPose> (*consume_command_pose)(tervalo::Runtime& runtime,
                                                     uint32_t prim_address,
                                                     uint32_t vertex_address,
                                                     uint32_t index_address,
                                                     uint32_t argument) = nullptr;
  // The skinned model of a registered guest mesh, if its files exist and
  // load; and the deformation of such a model by a captured pose into *out
  // (false with *error set when the pose does not fit the model).
  std::shared_ptr<const SkinModel> (*load_skin_candidate)(const GuestMesh& mesh) = nullptr;
  bool (*apply_skin_pose)(const SkinModel& skin, const PoseSnapshot& pose, Model* out,
                          std::string* error) = nullptr;
  // The converted world geometry, and the model built from it for the
  // world-space positions of one triangle-strip draw.
  std::shared_ptr<const WorldGeometry> (*world_geometry)() = nullptr;
  std::shared_ptr<const Model> (*build_converted_world_model)(
      const WorldGeometry& geometry, const std::vector<std::array<float, 3>>& positions) = nullptr;
};

// The one instance; a test resets it with `override_links() = {};`.
OverrideLinks& override_links();

// The active-input answer through the link: false while it is null.
bool modern_controls_mouse_active_link();

}  // namespace kestrin::overrides

#pragma once

// The pure half of the Direct3D 12 renderer's volumetric clouds (Vaporel):
// the frame's camera candidates and the choice among them, the numeric
// helpers in double precision, the 40 CloudState constants with their
// world-space ray basis, and the temporal plan of each cloud pass (full or
// sparse march, the history ping-pong, the four-step sub-pixel sequence).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/ge_records.h"
#include "settings/host_settings.h"

namespace tervalo {

inline constexpr size_t kDx12MaxCloudCameras = 16;
inline constexpr uint32_t kDx12CloudTargetAddress = 0x88000;

// One distinct camera of the frame.
struct Dx12CameraCandidate {
  std::array<float, 12> view{};        // three rotation columns, then the translation
  std::array<float, 16> projection{};  // four columns
  std::array<float, 6> viewport{};     // scale x, y, centre x, y, screen offset x, y
  std::array<float, 3> camera_position{};
  uint32_t target_address = 0;  // AND 0x1FFFF0
  uint64_t vertex_count = 0;
  uint64_t depth_tested_count = 0;
};

// Adds a GPU-transformed draw's camera to the frame's candidates: ignored
// for 0 vertices, depth test off or a non-finite value; merged into a
// candidate with the same target and the same 34 floats (a NaN never
// matches); dropped once 16 candidates exist.
void record_cloud_camera(std::vector<Dx12CameraCandidate>& candidates,
                         const std::array<float, 12>& view,
                         const std::array<float, 16>& projection,
                         const std::array<float, 6>& viewport,
                         const std::array<float, 3>& camera_position, const GeDrawState& state,
                         uint64_t vertex_count);

// The GE draw path's report of a GPU-transformed draw's camera: recorded
// into the frame's candidates while the native path runs with clouds
// enabled.
void dx12_record_camera(std::span<const float, 12> view, std::span<const float, 16> projection,
                        std::span<const float, 6> viewport, std::span<const float, 3> camera,
                        const GeDrawState& state, uint32_t vertex_count);

// The index of the candidate drawn into VRAM offset 0x88000 with the most
// depth-tested vertices (then the most vertices, then the earliest); none
// when the display address is 0 or no candidate qualifies.
std::optional<size_t> select_cloud_camera(const std::vector<Dx12CameraCandidate>& candidates,
                                          uint32_t display_address);

// The inverse of the view's 3 x 3 rotation (columns, like the input);
// refused for a non-finite input, a zero matrix, |det| <= m^3 x 2^-20 (m
// the largest magnitude) or a result outside the float range.
bool invert_3x3(const std::array<float, 12>& view, std::array<double, 9>* inverse);
// The inverse rotation and the inverse translation -(R^-1 t).
bool invert_affine_3x4(const std::array<float, 12>& view, std::array<double, 12>* inverse);
// Gauss-Jordan with partial pivoting (column-major in and out); refused for
// a non-finite input, a pivot at most 1e-12 x the largest input magnitude
// or a non-finite result.
bool invert_4x4(const std::array<double, 16>& matrix, std::array<double, 16>* inverse);
// inverse x (x, y, 0.5, 1), divided by W; refused when W is not finite or
// below 1e-12 in magnitude, or the point is not finite.
bool unproject_point(const std::array<double, 16>& inverse, double x, double y,
                     std::array<double, 3>* point);

// The 40 root constants at b0 of the cloud root signature.
struct Dx12CloudState {
  std::array<float, 40> values{};
  // g_Settings, a 32-bit word in the 16th value.
  uint32_t settings_word() const;
  bool enabled() const { return (settings_word() & 0x10000) != 0; }
};
// Value positions in Dx12CloudState.
inline constexpr size_t kCloudRayRight = 0, kCloudTime = 3, kCloudRayUp = 4, kCloudSeed = 7,
                        kCloudRayForward = 8, kCloudOpacity = 11, kCloudCamera = 12,
                        kCloudSettings = 15, kCloudPadding = 37;

// All zero unless clouds are enabled, `camera` is given and every step of
// the ray basis succeeds. `target_width` x `target_height` is the logical
// size of the camera's target (0 x 0 without one: 480 x 272).
Dx12CloudState build_cloud_state(const VolumetricCloudSettings& settings,
                                 const Dx12CameraCandidate* camera, uint32_t target_width,
                                 uint32_t target_height, uint64_t frame_counter);

// The 20 root constants at b2.
struct Dx12CloudTemporalState {
  std::array<float, 20> values{};
};

// What the cloud passes remember across frames.
struct Dx12CloudHistory {
  uint32_t last_index = 0;  // the history target written last
  uint32_t pass_counter = 0;
  std::array<float, 3> camera_position{};
  std::array<float, 9> basis{};  // right, up, forward
  bool valid = false;
};

struct Dx12CloudPassPlan {
  bool full_resolution = true;
  double delta2 = 0.0;      // 0 without history
  uint32_t read_index = 0;  // b
  uint32_t write_index = 1; // n
  std::array<float, 2> sub_pixel{};
  Dx12CloudState state;     // CloudPadding set to the previous camera position
  Dx12CloudTemporalState temporal;
  std::string log_line;     // "CLOUD_TEMPORAL ..." for the first 8 passes, else empty
};

// Plans a pass into history targets of `history_width` x `history_height`.
Dx12CloudPassPlan plan_cloud_pass(const Dx12CloudHistory& history, const Dx12CloudState& state,
                                  const VolumetricCloudSettings& settings, uint32_t history_width,
                                  uint32_t history_height, uint64_t frame_counter);
// Remembers a planned pass.
void advance_cloud_history(Dx12CloudHistory& history, const Dx12CloudPassPlan& plan);

}  // namespace tervalo

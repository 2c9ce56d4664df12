/*
 * Does the processor-side work of the cloud passes. record_cloud_camera gathers the cameras of a
 * frame's draws, select_cloud_camera picks one, and build_cloud_state turns it into a world-space
 * ray basis plus the shader constants. plan_cloud_pass then compares that state with the history,
 * and advance_cloud_history stores the result once the pass is recorded. Planning does not change
 * the history, so skipping the advance would make the next pass reuse the same target and
 * sub-pixel. A failed step in the basis gives an all-zero state, which counts as disabled.
 */
#include "gpu/dx12/dx12_clouds.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tervalo {
namespace {

// Keeps bits 4 to 20, so 0x04088000 and 0x00088000 both become 0x88000.
constexpr uint32_t kTargetMask = 0x1FFFF0;

template <size_t N>
bool all_finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

template <size_t N>
bool same_floats(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (size_t i = 0; i < N; ++i) {
    if (!(a[i] == b[i])) return false;  // a NaN never matches
  }
  return true;
}

// Tested before narrowing: 1e39 is a finite double but does not fit a float.
bool float_range(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

void put3(std::array<float, 40>& values, size_t at, const double* v) {
  for (size_t i = 0; i < 3; ++i) values[at + i] = static_cast<float>(v[i]);
}

void put3f(std::array<float, 40>& values, size_t at, float x, float y, float z) {
  values[at] = x;
  values[at + 1] = y;
  values[at + 2] = z;
}

}  // namespace

void record_cloud_camera(std::vector<Dx12CameraCandidate>& candidates,
                         const std::array<float, 12>& view,
                         const std::array<float, 16>& projection,
                         const std::array<float, 6>& viewport,
                         const std::array<float, 3>& camera_position, const GeDrawState& state,
                         uint64_t vertex_count) {
  if (vertex_count == 0 || state.depth_test == 0 || !all_finite(view) ||
      !all_finite(projection) || !all_finite(viewport) || !all_finite(camera_position)) {
    return;
  }
  const uint32_t address = state.fb_address & kTargetMask;
  // A draw with a depth function of 0 or 1 is still recorded but adds nothing here, and a
  // candidate whose sum stays 0 can't be selected.
  const uint64_t depth_tested = state.depth_func > 1 ? vertex_count : 0;
  for (Dx12CameraCandidate& c : candidates) {
    if (c.target_address == address && same_floats(c.view, view) &&
        same_floats(c.projection, projection) && same_floats(c.viewport, viewport)) {
      // The camera position is not part of the match, so the latest draw's position replaces the
      // earlier one. Merging comes before the limit check, so known cameras keep counting when the
      // list is full.
      c.vertex_count += vertex_count;
      c.camera_position = camera_position;
      c.depth_tested_count += depth_tested;
      return;
    }
  }
  if (candidates.size() >= kDx12MaxCloudCameras) return;
  // The values follow the declaration order of Dx12CameraCandidate; the two counts share a type,
  // so swapping them would compile unnoticed.
  candidates.push_back(
      {view, projection, viewport, camera_position, address, vertex_count, depth_tested});
}

std::optional<size_t> select_cloud_camera(const std::vector<Dx12CameraCandidate>& candidates,
                                          uint32_t display_address) {
  if (display_address == 0) return std::nullopt;
  std::optional<size_t> best;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Dx12CameraCandidate& c = candidates[i];
    if ((c.target_address & kTargetMask) != kDx12CloudTargetAddress || c.depth_tested_count == 0) {
      continue;
    }
    if (!best) {
      best = i;
      continue;
    }
    const Dx12CameraCandidate& b = candidates[*best];
    // Strict comparisons keep the earliest candidate on a full tie. With depth-tested counts 300
    // and 300 and vertex counts 300 and 500, the second wins.
    if (c.depth_tested_count > b.depth_tested_count ||
        (c.depth_tested_count == b.depth_tested_count && c.vertex_count > b.vertex_count)) {
      best = i;
    }
  }
  return best;
}

bool invert_3x3(const std::array<float, 12>& view, std::array<double, 9>* inverse) {
  if (!all_finite(view)) return false;
  // a[r][c] = column c, row r.
  double a[3][3];
  double m = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      a[r][c] = view[3 * c + r];
      m = std::max(m, std::fabs(a[r][c]));
    }
  }
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // The limit grows with the cube of the scale, as the determinant does, so small uniform scales
  // pass: 0.01 times the identity has determinant 1e-6 against a limit near 1e-12.
  if (m == 0.0 || std::fabs(det) <= m * m * m * std::ldexp(1.0, -20)) return false;
  double inv[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The adjugate's (r, c) is the cofactor of (c, r).
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      // The cyclic indices already carry the cofactor's sign, so no separate alternating factor is
      // needed.
      inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
      if (!float_range(inv[r][c])) return false;
    }
  }
  // Stored only after each entry has passed, so a refusal leaves *inverse untouched.
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) (*inverse)[3 * c + r] = inv[r][c];
  }
  return true;
}

bool invert_affine_3x4(const std::array<float, 12>& view, std::array<double, 12>* inverse) {
  std::array<double, 9> rotation;
  if (!invert_3x3(view, &rotation)) return false;
  for (int i = 0; i < 9; ++i) (*inverse)[i] = rotation[i];
  for (int r = 0; r < 3; ++r) {
    double t = 0.0;
    // view[9] to view[11] hold the translation. With an identity rotation and a translation of (5,
    // 0, 0), the result is (-5, 0, 0).
    for (int c = 0; c < 3; ++c) t += rotation[3 * c + r] * view[9 + c];
    (*inverse)[9 + r] = -t;
    // By now *inverse is partly written, so a caller must not use it after false.
    if (!float_range(-t)) return false;
  }
  return true;
}

bool invert_4x4(const std::array<double, 16>& matrix, std::array<double, 16>* inverse) {
  // The left half holds the matrix and the right half the identity. Row operations that reduce the
  // left half to the identity turn the right half into the inverse.
  double a[4][8];
  double largest = 0.0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const double v = matrix[4 * c + r];
      if (!std::isfinite(v)) return false;
      largest = std::max(largest, std::fabs(v));
      a[r][c] = v;
      a[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  }
  const double floor = 1e-12 * largest;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    // Written as a negated comparison so that a NaN pivot is refused as well. A zero matrix fails
    // too, since 0 is not above a floor of 0.
    if (!(std::fabs(a[pivot][col]) > floor)) return false;
    if (pivot != col) std::swap(a[pivot], a[col]);
    // Copied first, because the loop below overwrites the pivot itself; `f` is copied for the same
    // reason.
    const double p = a[col][col];
    for (double& v : a[col]) v /= p;
    // Clears the column above and below the pivot, so no back substitution is needed afterwards.
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(a[r][4 + c])) return false;
      (*inverse)[4 * c + r] = a[r][4 + c];
    }
  }
  return true;
}

bool unproject_point(const std::array<double, 16>& inverse, double x, double y,
                     std::array<double, 3>* point) {
  // Depth is fixed at 0.5, so the points built from different x and y share one depth plane.
  const double v[4] = {x, y, 0.5, 1.0};
  double out[4] = {};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r] += inverse[4 * c + r] * v[c];
  }
  // Checked before the division, as a W near zero has no usable point.
  if (!std::isfinite(out[3]) || std::fabs(out[3]) < 1e-12) return false;
  for (int i = 0; i < 3; ++i) {
    (*point)[i] = out[i] / out[3];
    if (!std::isfinite((*point)[i])) return false;
  }
  return true;
}

uint32_t Dx12CloudState::settings_word() const {
  uint32_t word = 0;
  // The float slot carries the bits of an integer; a numeric conversion would change them.
  std::memcpy(&word, &values[kCloudSettings], sizeof(word));
  return word;
}

Dx12CloudState build_cloud_state(const VolumetricCloudSettings& settings,
                                 const Dx12CameraCandidate* camera, uint32_t target_width,
                                 uint32_t target_height, uint64_t frame_counter) {
  Dx12CloudState state;
  if (!settings.Enabled || camera == nullptr) return state;
  std::array<double, 12> view_inverse;
  if (!invert_affine_3x4(camera->view, &view_inverse)) return state;

  // The default applies only when both sides are 0. A single zero side is raised to 1 below.
  if (target_width == 0 && target_height == 0) {
    target_width = 480;
    target_height = 272;
  }
  const double width = std::max<uint32_t>(target_width, 1);
  const double height = target_height < 2 ? 1.0 : target_height;
  // Scales pixels to clip units, where the full width spans 2. A viewport scale of 240 on a width
  // of 480 gives hx = 1.
  const double sx = 2.0 / width, sy = 2.0 / height;
  const auto& vp = camera->viewport;
  const double hx = sx * vp[0], hy = sy * vp[1];
  // A scale this close to zero would flatten an axis and leave the matrix without a usable
  // inverse.
  if (!std::isfinite(hx) || !std::isfinite(hy) || std::fabs(hx) < 1e-6 || std::fabs(hy) < 1e-6) {
    return state;
  }
  std::array<double, 16> screen;
  // Folds the viewport into the projection, column by column. A centre of 2048 with an offset of
  // 1808 lies at pixel 240, and 240 * 2 / 480 - 1 = 0 puts it mid-screen. Y changes sign because
  // pixel rows grow downwards while clip Y grows upwards.
  for (int j = 0; j < 4; ++j) {
    const float* p = &camera->projection[4 * j];
    screen[4 * j + 0] = hx * p[0] + p[3] * ((vp[2] - vp[4]) * sx - 1.0);
    screen[4 * j + 1] = -hy * p[1] - p[3] * ((vp[3] - vp[5]) * sy - 1.0);
    screen[4 * j + 2] = p[2];
    screen[4 * j + 3] = p[3];
  }
  std::array<double, 16> screen_inverse;
  if (!invert_4x4(screen, &screen_inverse)) return state;

  double directions[3][3];
  // Clip positions of the screen centre, the right edge and the top edge.
  const double corners[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
  for (int k = 0; k < 3; ++k) {
    std::array<double, 3> point;
    if (!unproject_point(screen_inverse, corners[k][0], corners[k][1], &point)) return state;
    for (int r = 0; r < 3; ++r) {
      directions[k][r] = 0.0;
      // Uses only the rotation part of the inverse, so the results are directions relative to the
      // camera; its position is sent separately.
      for (int c = 0; c < 3; ++c) directions[k][r] += view_inverse[3 * c + r] * point[c];
    }
  }
  double right[3], up[3];
  for (int r = 0; r < 3; ++r) {
    // Subtracting the centre leaves the step from the centre to the right edge, and likewise to
    // the top edge.
    right[r] = directions[1][r] - directions[0][r];
    up[r] = directions[2][r] - directions[0][r];
    if (!float_range(right[r]) || !float_range(up[r]) || !float_range(directions[0][r])) {
      return state;
    }
  }

  auto& v = state.values;
  put3(v, kCloudRayRight, right);
  // Counts frames at 1/60 each, so frame 600 gives about 10.
  v[kCloudTime] = static_cast<float>(frame_counter) * 0.016666668f;
  put3(v, kCloudRayUp, up);
  v[kCloudSeed] = settings.RandomSeed;
  put3(v, kCloudRayForward, directions[0]);
  v[kCloudOpacity] = settings.Opacity;
  put3f(v, kCloudCamera, camera->camera_position[0], camera->camera_position[1],
        camera->camera_position[2]);
  // Layers sit in the low byte, shadow steps from bit 8, and bit 16 is what enabled() tests. 2
  // layers and 6 steps give 0x10602. The bit is set after the last early return, so a failed basis
  // can't look enabled.
  const uint32_t word = std::clamp<uint32_t>(settings.Layers, 1, 3) |
                        std::clamp<uint32_t>(settings.ShadowSteps, 2, 8) << 8 | 0x10000;
  std::memcpy(&v[kCloudSettings], &word, sizeof(word));
  put3f(v, 16, settings.CoverageLow, settings.CoverageMid, settings.CoverageHigh);
  v[19] = settings.Speed;
  put3f(v, 20, settings.SunDirectionX, settings.SunDirectionY, settings.SunDirectionZ);
  v[23] = settings.DayProgression;
  put3f(v, 24, settings.SunColorR, settings.SunColorG, settings.SunColorB);
  v[27] = settings.AtmosphereDensity;
  put3f(v, 28, settings.CloudBaseColorR, settings.CloudBaseColorG, settings.CloudBaseColorB);
  v[31] = settings.Mist;
  put3f(v, 32, settings.FogColorR, settings.FogColorG, settings.FogColorB);
  v[35] = settings.FogStart;
  // Values 37 to 39 stay zero here; plan_cloud_pass fills them with a camera position.
  v[36] = settings.Brightness;
  return state;
}

Dx12CloudPassPlan plan_cloud_pass(const Dx12CloudHistory& history, const Dx12CloudState& state,
                                  const VolumetricCloudSettings& settings, uint32_t history_width,
                                  uint32_t history_height, uint64_t frame_counter) {
  Dx12CloudPassPlan plan;
  plan.read_index = history.last_index;
  plan.write_index = 1 - history.last_index;
  const float* camera = &state.values[kCloudCamera];
  bool jump = false;
  if (history.valid) {
    for (int i = 0; i < 3; ++i) {
      const double d = static_cast<double>(camera[i]) - history.camera_position[i];
      plan.delta2 += d * d;
    }
    // The limit is 50 units squared. A move of (30, 40, 0) gives exactly 2500 and does not count
    // as a jump.
    jump = plan.delta2 > 2500.0;
  }
  plan.full_resolution = !history.valid || jump;
  plan.state = state;
  for (int i = 0; i < 3; ++i) {
    // Without history the current position stands in, so the state describes no movement.
    plan.state.values[kCloudPadding + i] = history.valid ? history.camera_position[i] : camera[i];
  }

  // Four successive passes cover each position of a 2 x 2 block once, starting with a diagonal
  // pair.
  static constexpr float kSequence[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  plan.sub_pixel = {kSequence[history.pass_counter & 3][0], kSequence[history.pass_counter & 3][1]};
  auto& t = plan.temporal.values;
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 3; ++i) {
      // Right, up and forward start at 0, 4 and 8 in the state, so a stride of 4 skips the time,
      // seed and opacity stored between them.
      t[4 * row + i] = history.valid ? history.basis[3 * row + i] : state.values[4 * row + i];
    }
  }
  // A jump switches this off even though the old basis is still sent.
  t[3] = history.valid && !jump ? 1.0f : 0.0f;
  t[7] = std::clamp(settings.TemporalBlend, 0.0f, 0.95f);
  // A setting of 10 gives 0.12; the cap is reached near 21.
  t[11] = std::clamp(settings.TemporalDenoise * 0.012f, 0.0f, 0.25f);
  // The size of one texel; the lower bound of 1 avoids a division by zero.
  t[12] = 1.0f / static_cast<float>(std::max<uint32_t>(history_width, 1));
  t[13] = 1.0f / static_cast<float>(std::max<uint32_t>(history_height, 1));
  t[14] = plan.sub_pixel[0];
  t[15] = plan.sub_pixel[1];
  t[16] = plan.full_resolution ? 1.0f : 0.0f;
  // Zero or less selects the large value 1000. Otherwise 1 gives 2, 0.1 is raised to 0.5 and 10 is
  // cut to 16.
  t[17] = settings.TemporalClamp <= 0.0f ? 1000.0f
                                         : std::clamp(2.0f * settings.TemporalClamp, 0.5f, 16.0f);

  if (history.pass_counter < 8) {
    char line[160];
    std::snprintf(line, sizeof(line),
                  "CLOUD_TEMPORAL frame=%llu mode=%s delta2=%.6f history=%u->%u bayer=%d,%d",
                  static_cast<unsigned long long>(frame_counter),
                  plan.full_resolution ? "full" : "sparse", plan.delta2, plan.read_index,
                  plan.write_index, static_cast<int>(plan.sub_pixel[0]),
                  static_cast<int>(plan.sub_pixel[1]));
    plan.log_line = line;
  }
  return plan;
}

// Call once for each pass recorded, after its plan is made. It stores the pass's own camera and
// basis, taken from the plan, as the previous ones for the next plan.
void advance_cloud_history(Dx12CloudHistory& history, const Dx12CloudPassPlan& plan) {
  history.last_index = plan.write_index;
  ++history.pass_counter;
  for (int i = 0; i < 3; ++i) history.camera_position[i] = plan.state.values[kCloudCamera + i];
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 3; ++i) history.basis[3 * row + i] = plan.state.values[4 * row + i];
  }
  // From here on the next pass may be sparse, unless the camera jumps.
  history.valid = true;
}

}  // namespace tervalo

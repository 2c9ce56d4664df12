/*
 * Checks the CPU side of the cloud pass: collecting cameras from draws, choosing one, turning it
 * into a block of constants, and planning the temporal passes. Each stage is fed plain values, so
 * no renderer is started. The numeric limits pinned for the matrix helpers come back in the state
 * tests, where a camera that cannot be inverted must give an all-zero block. The pass-sequence
 * test carries one history through plan and advance in turn, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/dx12/dx12_clouds.h"
#include "tests/gpu/dx12_sun_and_rays.h"

namespace tervalo {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The address is given as a bare offset and the 0x04000000 bit is added here, while candidates
// hold and compare the offset alone. The default depth_func of 4 counts as depth-tested; 1 does
// not.
GeDrawState world_draw(uint32_t address = 0x88000, uint32_t depth_func = 4) {
  GeDrawState s;
  s.fb_address = 0x04000000 | address;
  s.depth_test = 1;
  s.depth_func = depth_func;
  return s;
}

// The copies take their size from the case's arrays, so those must not be larger than the
// candidate's. The position has three different components, so that a swapped axis shows up in the
// Constants test.
Dx12CameraCandidate camera_of(const sun_and_rays::CameraCase& c) {
  Dx12CameraCandidate camera;
  std::memcpy(camera.view.data(), c.view, sizeof(c.view));
  std::memcpy(camera.projection.data(), c.projection, sizeof(c.projection));
  std::memcpy(camera.viewport.data(), c.viewport, sizeof(c.viewport));
  camera.camera_position = {1, 2, 3};
  camera.target_address = 0x88000;
  return camera;
}

// Only view[0] tells the recorded cameras apart; the two arguments after the view are left
// value-initialised, so they never split a camera in two.
void record(std::vector<Dx12CameraCandidate>& list, float tag, uint64_t count,
            const GeDrawState& state = world_draw(), std::array<float, 3> position = {}) {
  std::array<float, 12> view{};
  view[0] = tag;
  record_cloud_camera(list, view, {}, {}, position, state, count);
}

TEST(Dx12CloudCameras, RecordingRules) {
  std::vector<Dx12CameraCandidate> list;
  record(list, 1, 10);
  // Same view and target, so this adds to the first entry: 10 + 5 = 15 vertices, but still 10
  // depth-tested. The position is not part of the identity; the newer one replaces the old.
  record(list, 1, 5, world_draw(0x88000, 1), {4, 5, 6});  // ALWAYS: not depth-tested
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vertex_count, 15u);
  EXPECT_EQ(list[0].depth_tested_count, 10u);
  EXPECT_EQ(list[0].camera_position, (std::array<float, 3>{4, 5, 6}));
  // The two zeros differ in their sign bit, so a bytewise comparison of the views would give a
  // third entry here.
  record(list, -0.0f, 1);
  record(list, 0.0f, 1);  // equal as floats
  EXPECT_EQ(list.size(), 2u);
  record(list, 1, 1, world_draw(0x44000));  // other target
  EXPECT_EQ(list.size(), 3u);

  // From here to the size check every draw must be ignored: no depth test, no vertices, or a view
  // or position that is not finite. A NaN view would also never equal itself, so each such draw
  // would otherwise take a new slot.
  GeDrawState no_depth = world_draw();
  no_depth.depth_test = 0;
  record(list, 9, 1, no_depth);
  record(list, 9, 0);
  record(list, kNan, 1);
  record(list, std::numeric_limits<float>::infinity(), 1);
  record(list, 9, 1, world_draw(), {0, kNan, 0});
  EXPECT_EQ(list.size(), 3u);

  // Three entries exist already, so 13 of these 20 fit and the last one kept has the tag 100 + 12
  // = 112. A full list turns new cameras away instead of evicting old ones.
  for (int i = 0; i < 20; ++i) record(list, 100.0f + i, 1);
  ASSERT_EQ(list.size(), kDx12MaxCloudCameras);
  EXPECT_EQ(list.back().view[0], 112.0f);
  // Tag 100 sits at index 3, behind the three earlier entries, and grows from 1 to 1 + 2 = 3
  // vertices although the list is full.
  record(list, 100.0f, 2);  // a known camera still grows
  EXPECT_EQ(list[3].vertex_count, 3u);
}

TEST(Dx12CloudCameras, Selection) {
  const auto candidate = [](uint32_t address, uint64_t vertices, uint64_t tested) {
    Dx12CameraCandidate c;
    c.target_address = address;
    c.vertex_count = vertices;
    c.depth_tested_count = tested;
    return c;
  };
  struct Case {
    const char* name;
    std::vector<Dx12CameraCandidate> list;
    std::optional<size_t> chosen;
  };
  // The order of preference is the depth-tested count, then the total vertices, then the earlier
  // entry. Entries for another target or with a depth-tested count of 0 do not take part, however
  // many vertices they have.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"other target only", {candidate(0x44000, 100, 100)}, std::nullopt},
      {"no depth-tested draw", {candidate(0x88000, 100, 0)}, std::nullopt},
      {"most depth-tested", {candidate(0x88000, 900, 10), candidate(0x88000, 20, 20)}, 1},
      {"tie: more vertices", {candidate(0x88000, 30, 20), candidate(0x88000, 40, 20)}, 1},
      {"full tie: earlier", {candidate(0x88000, 40, 20), candidate(0x88000, 40, 20)}, 0},
      {"skips other targets",
       {candidate(0x44000, 900, 900), candidate(0x88000, 1, 1)}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(select_cloud_camera(c.list, 0x88000), c.chosen) << c.name;
  EXPECT_EQ(select_cloud_camera({candidate(0x88000, 1, 1)}, 0), std::nullopt);
}

TEST(Dx12CloudNumerics, Thresholds) {
  std::array<double, 9> r;
  // Nine rotation values by rows, then the translation. With ones elsewhere, the determinant
  // equals z.
  const auto diagonal3 = [](float z) {
    return std::array<float, 12>{1, 0, 0, 0, 1, 0, 0, 0, z, 0, 0, 0};
  };
  // The limit lies between these neighbouring powers of two: 2^-20 is refused and 2^-19 accepted,
  // with the exact inverse 2^19 = 524288.
  EXPECT_FALSE(invert_3x3(diagonal3(std::ldexp(1.0f, -20)), &r));
  EXPECT_TRUE(invert_3x3(diagonal3(std::ldexp(1.0f, -19)), &r));
  EXPECT_EQ(r[8], 524288.0);
  EXPECT_FALSE(invert_3x3(std::array<float, 12>{}, &r));
  auto with_nan = diagonal3(1);
  with_nan[10] = kNan;  // the translation counts too
  EXPECT_FALSE(invert_3x3(with_nan, &r));
  // A tiny but well-conditioned matrix whose inverse leaves the float range.
  std::array<float, 12> tiny{1e-39f, 0, 0, 0, 1e-39f, 0, 0, 0, 1e-39f, 0, 0, 0};
  EXPECT_FALSE(invert_3x3(tiny, &r));
  // The inverse entries are now about 1e30, which a float can hold, whereas 1e39 is past its
  // maximum of about 3.4e38. The determinant is only about 1e-90, so the singularity test must
  // take the matrix's scale into account; a fixed limit on the determinant would refuse this.
  tiny[0] = tiny[4] = tiny[8] = 1e-30f;
  EXPECT_TRUE(invert_3x3(tiny, &r));

  std::array<double, 12> affine;
  // Vectors are rows, so the inverse translation is -(3, 4, 5) times the inverse rotation: (4, -3,
  // 2.5) negated, which gives (-4, 3, -2.5).
  ASSERT_TRUE(invert_affine_3x4({0, 1, 0, -1, 0, 0, 0, 0, 2, 3, 4, 5}, &affine));
  const std::array<double, 12> expected{0, -1, 0, 1, 0, 0, 0, 0, 0.5, -4, 3, -2.5};
  EXPECT_EQ(affine, expected);

  std::array<double, 16> inverse;
  const auto diagonal4 = [](double w) {
    return std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, w};
  };
  // A last pivot of exactly 1e-12 is still refused here, unlike in unproject_point below.
  EXPECT_FALSE(invert_4x4(diagonal4(1e-12), &inverse));
  EXPECT_TRUE(invert_4x4(diagonal4(2e-12), &inverse));
  EXPECT_FALSE(invert_4x4(diagonal4(std::numeric_limits<double>::infinity()), &inverse));
  // Needs a row swap.
  const std::array<double, 16> swap{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Exchanging two axes twice restores them, so the input is also the expected inverse.
  ASSERT_TRUE(invert_4x4(swap, &inverse));
  EXPECT_EQ(inverse, swap);

  std::array<double, 3> point;
  // The point's w is the last diagonal entry, and the limit is inclusive: 0.99e-12 fails and 1e-12
  // passes. Dividing by it turns y = 2 into 2 / 1e-12 = 2e12.
  EXPECT_FALSE(unproject_point(diagonal4(0.99e-12), 0, 0, &point));
  EXPECT_TRUE(unproject_point(diagonal4(1e-12), 1, 2, &point));
  EXPECT_NEAR(point[1], 2e12, 1e-3);
  EXPECT_FALSE(unproject_point(diagonal4(kNan), 1, 2, &point));
}

// The tolerance grows with the length of the expected vector, so long and short rays are held to
// the same relative error of 1e-6.
void expect_basis(const Dx12CloudState& state, const double* right, const double* up,
                  const double* forward) {
  for (const auto& [at, expected] : {std::pair{kCloudRayRight, right}, std::pair{kCloudRayUp, up},
                                    std::pair{kCloudRayForward, forward}}) {
    const double norm = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] +
                                  expected[2] * expected[2]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(state.values[at + i], expected[i], 1e-6 * norm) << at << "," << i;
    }
  }
}

TEST(Dx12CloudState, RayBasisMatchesTheReferenceTable) {
  VolumetricCloudSettings settings;
  settings.Enabled = true;
  for (const auto& c : sun_and_rays::kCameraCases) {
    const Dx12CameraCandidate camera = camera_of(c);
    const Dx12CloudState state = build_cloud_state(settings, &camera, c.width, c.height, 60);
    expect_basis(state, c.right, c.up, c.forward);
  }
  // Without a target the camera is taken as drawing into 480 x 272.
  const Dx12CameraCandidate first = camera_of(sun_and_rays::kCameraCases[0]);
  const auto& c0 = sun_and_rays::kCameraCases[0];
  expect_basis(build_cloud_state(settings, &first, 0, 0, 1), c0.right, c0.up, c0.forward);
}

TEST(Dx12CloudState, Constants) {
  VolumetricCloudSettings settings;
  settings.Enabled = true;
  settings.Layers = 0;
  settings.ShadowSteps = 9;
  settings.RandomSeed = 2.5f;
  settings.FogStart = 1234.0f;
  const Dx12CameraCandidate camera = camera_of(sun_and_rays::kCameraCases[1]);
  const Dx12CloudState state = build_cloud_state(settings, &camera, 480, 272, 120);
  // The low byte holds the layers and the next one the shadow steps, both clamped: 0 layers become
  // 1 and 9 steps become 8. The last check of this test shows the lower end, where 1 step becomes
  // 2. Bit 16 is set in both words.
  EXPECT_EQ(state.settings_word(), 0x10801u);
  EXPECT_TRUE(state.enabled());
  // Time is the last argument times a step of 1/60, so 120 gives about 2. The comparison is exact
  // and needs the same float constant on both sides.
  EXPECT_EQ(state.values[kCloudTime], 120.0f * 0.016666668f);
  EXPECT_EQ(state.values[kCloudSeed], 2.5f);
  EXPECT_EQ(state.values[kCloudOpacity], 1.0f);
  EXPECT_EQ((std::array<float, 3>{state.values[12], state.values[13], state.values[14]}),
            camera.camera_position);
  // These bare indices pin the layout of the block, so moving a value in it breaks them. Of the
  // slots from here to 37, only 35 holds a setting changed above, FogStart.
  EXPECT_EQ(state.values[16], 0.35f);
  EXPECT_EQ(state.values[20], 0.38f);
  EXPECT_EQ(state.values[23], 0.88f);
  EXPECT_EQ(state.values[26], 0.88f);
  EXPECT_EQ(state.values[30], 0.7f);
  EXPECT_EQ(state.values[31], 0.5f);
  EXPECT_EQ(state.values[34], 0.78f);
  EXPECT_EQ(state.values[35], 1234.0f);
  EXPECT_EQ(state.values[36], 1.0f);
  EXPECT_EQ(state.values[37], 0.0f);
  settings.Layers = 3;
  settings.ShadowSteps = 1;
  EXPECT_EQ(build_cloud_state(settings, &camera, 480, 272, 1).settings_word(), 0x10203u);
}

TEST(Dx12CloudState, NoCloudsGiveAnAllZeroBlock) {
  VolumetricCloudSettings settings;
  settings.Enabled = true;
  const Dx12CameraCandidate good = camera_of(sun_and_rays::kCameraCases[0]);
  struct Case {
    const char* name;
    void (*change)(Dx12CameraCandidate&);
  };
  // Each change is applied to a fresh copy of a working camera, so a zero block has a single
  // cause. The threshold case uses the same 2^-20 that invert_3x3 refuses.
  const Case cases[] = {
      {"singular rotation", [](Dx12CameraCandidate& c) { c.view[8] = 0; }},
      {"rotation at the threshold",
       [](Dx12CameraCandidate& c) { c.view[8] = std::ldexp(1.0f, -20); }},
      {"NaN translation", [](Dx12CameraCandidate& c) { c.view[9] = kNan; }},
      {"viewport scale too small", [](Dx12CameraCandidate& c) { c.viewport[0] = 1e-5f; }},
      {"singular projection", [](Dx12CameraCandidate& c) { c.projection.fill(0); }},
      {"infinite projection",
       [](Dx12CameraCandidate& c) { c.projection[0] = std::numeric_limits<float>::infinity(); }},
      {"orthographic: no perspective w for (0, 0)",
       [](Dx12CameraCandidate& c) { c.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}; }},
  };
  const Dx12CloudState zero;
  for (const Case& c : cases) {
    Dx12CameraCandidate camera = good;
    c.change(camera);
    EXPECT_EQ(build_cloud_state(settings, &camera, 480, 272, 1).values, zero.values) << c.name;
  }
  // The control: the unchanged camera does give constants, so the zeros above come from the
  // changes.
  EXPECT_NE(build_cloud_state(settings, &good, 480, 272, 1).values, zero.values);
  EXPECT_EQ(build_cloud_state(settings, nullptr, 480, 272, 1).values, zero.values);
  settings.Enabled = false;
  EXPECT_EQ(build_cloud_state(settings, &good, 480, 272, 1).values, zero.values);
}

// The forward z is always x + 1, so a test can tell from one number which step's basis a plan
// carries.
Dx12CloudState state_at(float x) {
  Dx12CloudState s;
  s.values[kCloudCamera] = x;
  s.values[kCloudRayForward + 2] = x + 1.0f;  // a basis that moves with the camera
  return s;
}

TEST(Dx12CloudTemporal, PassSequence) {
  VolumetricCloudSettings settings;
  Dx12CloudHistory history;
  struct Step {
    float camera;
    bool full;
    const char* log;
  };
  // The first pass is full because there is no history. A squared move of 50 x 50 = 2500 still
  // allows a sparse pass, while 50.01 gives about 2501 and forces a full one. The history slots
  // swap on every pass, and the Bayer offset repeats after four.
  const Step steps[] = {
      {0, true, "CLOUD_TEMPORAL frame=10 mode=full delta2=0.000000 history=0->1 bayer=0,0"},
      {50, false, "CLOUD_TEMPORAL frame=11 mode=sparse delta2=2500.000000 history=1->0 bayer=1,1"},
      {100.01f, true, "CLOUD_TEMPORAL frame=12 mode=full delta2=2501.000314 history=0->1 bayer=1,0"},
      {100, false, "CLOUD_TEMPORAL frame=13 mode=sparse delta2=0.000100 history=1->0 bayer=0,1"},
      {100, false, "CLOUD_TEMPORAL frame=14 mode=sparse delta2=0.000000 history=0->1 bayer=0,0"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const float previous = i == 0 ? 0.0f : steps[i - 1].camera;
    const Dx12CloudPassPlan plan =
        plan_cloud_pass(history, state_at(steps[i].camera), settings, 240, 136, 10 + i);
    EXPECT_EQ(plan.full_resolution, steps[i].full) << i;
    EXPECT_EQ(plan.log_line, steps[i].log) << i;
    const auto& t = plan.temporal.values;
    // A full pass marks the history as not valid even when one exists, as in the third step, so
    // only sparse passes after the first read it.
    EXPECT_EQ(t[16], steps[i].full ? 1.0f : 0.0f) << i;
    EXPECT_EQ(t[3], i > 0 && !steps[i].full ? 1.0f : 0.0f) << i;  // history valid
    EXPECT_EQ(plan.state.values[kCloudPadding], previous) << i;
    EXPECT_EQ(t[10], previous + 1.0f) << i;  // previous forward.z
    // Planning does not change the history; this call does. Without it the next plan would measure
    // its move from the wrong camera and write the same slot again.
    advance_cloud_history(history, plan);
  }
  EXPECT_EQ(history.pass_counter, 5u);
  // Five passes and these three make eight; the ninth plan has an empty log line.
  for (int i = 0; i < 3; ++i) {
    advance_cloud_history(history, plan_cloud_pass(history, state_at(100), settings, 2, 2, 0));
  }
  EXPECT_EQ(plan_cloud_pass(history, state_at(100), settings, 2, 2, 0).log_line, "");
}

TEST(Dx12CloudTemporal, Constants) {
  VolumetricCloudSettings settings;
  const Dx12CloudHistory none;
  // Captures by reference, so each call sees the settings as they are then, always with an empty
  // history.
  const auto temporal = [&] {
    return plan_cloud_pass(none, state_at(0), settings, 480, 272, 1).temporal.values;
  };
  auto t = temporal();
  EXPECT_EQ(t[7], 0.5f);
  EXPECT_EQ(t[11], 0.012f);
  EXPECT_EQ(t[12], 1.0f / 480.0f);
  EXPECT_EQ(t[13], 1.0f / 272.0f);
  EXPECT_EQ(t[17], 2.0f);
  settings.TemporalClamp = 0.0f;
  settings.TemporalDenoise = 16.0f;
  settings.TemporalBlend = 1.0f;
  t = temporal();
  // A clamp of 0 becomes 1000 instead of being raised to the lower bound. Other values are kept
  // within 0.5 and 16, as the last two checks show with 0.1 and 9. The blend is capped at 0.95.
  EXPECT_EQ(t[17], 1000.0f);
  EXPECT_EQ(t[11], 16.0f * 0.012f);
  EXPECT_EQ(t[7], 0.95f);
  settings.TemporalClamp = 0.1f;
  EXPECT_EQ(temporal()[17], 0.5f);
  settings.TemporalClamp = 9.0f;
  EXPECT_EQ(temporal()[17], 16.0f);
}

}  // namespace
}  // namespace tervalo

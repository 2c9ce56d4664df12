// The translated model_scene guest (guest/programs/model_scene) passes the
// four model hooks at sites of its own and draws its mesh's two segments,
// with the model trace, the render-resources trace and an override folder
// switched on. Checked against the guest's own transcript:
//
// - the render-resources trace holds one "load" line with the values the
//   guest wrote and "draw" lines for both segments; the model trace line
//   equals the one written out here from the transcript, byte for byte;
//   every line parses as JSON;
// - the static override of the registered mesh, asked through the program's
//   link as the draw path asks it: segment 1 is the quad of
//   models/scene_quad/part-1.msh, segment 0 (a damaged part-0.msh) is the
//   guest's own with one line, and neither file is read again;
// - the frame the second list draws (the replacement then comes from the
//   cache): the quad in exactly its image's colour inside its projection,
//   computed here from the guest's matrices and viewport, segment 0 in the
//   guest's own colour, the clear colour elsewhere, all within 1 pixel at
//   the edges. The frame is written to build/tests/e2e/model_scene/.
//
// The guest's second mesh, "scene_skin", is posed part by part through the
// pose capture and emitter hooks. With the two-bone model.msh and
// model.bindings under models/scene_skin, the first part's draw claims the
// batch and draws the deformed model, inside the projection of the posed
// corners (tests/e2e/model_scene_skin_expected.py), and the other two parts
// are skipped; the command-pose trace shows the three parts of each frame's
// batch. Without the files, or with a damaged model.bindings, the three
// guest strips are drawn.
//
// The executable runs at 1 and 16 raster threads and on the GE worker (where
// consume_command_pose then runs), each against the same expected frames.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_model_scene/program.h"
#include "diagnostics/frame_dump.h"
#include "ge/draw_traces.h"
#include "host/framebuffer_readers.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "overrides/command_pose_store.h"
#include "overrides/guest_meshes.h"
#include "overrides/model_overrides.h"
#include "overrides/model_traces.h"
#include "overrides/override_links.h"
#include "overrides/pose_hooks.h"
#include "overrides/pose_store.h"
#include "overrides/skin_candidates.h"
#include "overrides/world_manifest.h"
#include "runtime/host_case.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/ge/ge_fixture.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/msh_writer.h"
#include "tests/overrides/skin_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return lines_of(text.str());
}

// "key=value" pairs of the transcript's "model_scene: " lines (the array
// lines keyed "array<field>").
std::map<std::string, std::string> transcript_values(const std::string& printed) {
  std::map<std::string, std::string> values;
  for (const std::string& line : lines_of(printed)) {
    const std::string prefix = "[psp] model_scene: ";
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream words(line.substr(prefix.size()));
    std::string field;
    for (std::string word; words >> word;) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos) continue;
      std::string key = word.substr(0, eq);
      const std::string value = word.substr(eq + 1);
      if (key == "field") field = value;
      if (key == "address") key = "array" + field;
      values[key] = value;
    }
  }
  return values;
}

uint32_t number(const std::map<std::string, std::string>& values, const std::string& key) {
  return static_cast<uint32_t>(std::stoul(values.at(key)));
}

std::string words(const std::vector<uint32_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

std::vector<uint32_t> counting(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// The model trace line the guest's data gives (model_scene.c).
std::string expected_model_line(const std::map<std::string, std::string>& t) {
  const uint32_t object = number(t, "object");
  std::vector<uint32_t> object_words = counting(0x5000, 16);
  object_words[1] = 2;
  for (uint32_t f = 0; f < 8; ++f) object_words[5 + f] = number(t, "array" + std::to_string(20 + 4 * f));
  std::string line = "{\"sequence\":1,\"name\":\"scene_quad\",\"model\":" + std::to_string(object) +
                     ",\"header\":" + words({0x48454452u, 24, 2, 0, 0x10, 0x20}) +
                     ",\"object\":" + words(object_words) + ",\"arrays\":[";
  for (uint32_t f = 0; f < 8; ++f) {
    std::vector<uint32_t> array = counting(f * 1000, 64);
    if (f == 0) {  // field 20 is the part table
      array.assign(64, 0);
      array[0] = number(t, "part0");
      array[1] = number(t, "part1");
    }
    line += std::string(f ? "," : "") + "{\"field\":" + std::to_string(20 + 4 * f) +
            ",\"address\":" + t.at("array" + std::to_string(20 + 4 * f)) + ",\"words\":" + words(array) + "}";
  }
  line += "],\"parts\":[";
  for (uint32_t i = 0; i < 2; ++i) {
    line += std::string(i ? "," : "") + "{\"index\":" + std::to_string(i) + ",\"address\":" +
            t.at("part" + std::to_string(i)) + ",\"words\":" + words(counting(0x7000 + 100 * i, 64)) + "}";
  }
  return line + "]}";
}

struct SceneRun {
  std::string stop_reason;
  std::string printed;
  std::map<std::string, std::string> transcript;
  std::vector<std::string> resources;
  std::vector<std::string> models;
  std::vector<std::string> poses;  // the command-pose trace
  std::shared_ptr<const kestrin::overrides::Model> segment1;
  std::shared_ptr<const kestrin::overrides::Model> segment0;
  std::string override_log;
  std::string override_log_again;
  std::vector<uint8_t> frame;  // RGB, 480 x 272
};

constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 272;
const tervalo::DisplayFramebuffer kFrame{0x04000000, kWidth, kHeight, 512, 3};

void reset_model_state() {
  tervalo::reset_draw_traces();  // also the model traces and the render-resources stream
  kestrin::overrides::clear_guest_meshes();
  kestrin::overrides::reset_model_overrides();
  kestrin::overrides::override_links() = {};
  kestrin::overrides::command_pose_store().clear();
  kestrin::overrides::pose_submission_state() = {};
  kestrin::overrides::skin_pose_store().clear();
  kestrin::overrides::reset_skin_candidates();
  kestrin::overrides::reset_command_pose_traces();
  kestrin::overrides::reset_pose_capture_trace();
}

SceneRun run_scene(const fs::path& work) {
  const test_support::ScopedEnv root("KESTRIN_OVERRIDE_ROOT", (work / "mods").string());
  const test_support::ScopedEnv models("KESTRIN_TRACE_MODELS", (work / "models.jsonl").string());
  const test_support::ScopedEnv resources("KESTRIN_TRACE_RENDER_RESOURCES", (work / "resources.jsonl").string());
  const test_support::ScopedEnv poses("KESTRIN_TRACE_COMMAND_POSES", (work / "poses.jsonl").string());
  reset_model_state();
  kestrin::overrides::connect_model_links();
  tervalo::reset_host_case_cache();
  hle_test::reset_process_state();
  ge_test::reset_ge();
  SceneRun run;
  {
    tervalo::Runtime runtime(0x2000000);
    tervalo::PspExecutable executable = tervalo::load_psp_executable(MODEL_SCENE_MODULE);
    executable.load(runtime, e2e_model_scene::kLoadBase);
    e2e_model_scene::register_program(runtime);
    tervalo::provide_ge_component();
    testing::internal::CaptureStderr();
    marl::install_profile(runtime, 0x08C40000);
    kestrin::install_platform_services(runtime);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    runtime.run(executable.entry_point(e2e_model_scene::kLoadBase), 20000000);
    ge_test::reset_ge();  // joins the worker while the runtime lives
    run.frame = tervalo::read_framebuffer_rgb(runtime, kFrame);
    run.printed = testing::internal::GetCapturedStderr();
    run.stop_reason = runtime.stop_reason();
    run.transcript = transcript_values(run.printed);
    if (!run.transcript.contains("vertex_base")) {
      ADD_FAILURE() << "no transcript: " << run.stop_reason << "\n" << run.printed;
      return run;
    }

    // The static override, asked as the draw path asks it.
    const auto& links = kestrin::overrides::override_links();
    const uint32_t v = number(run.transcript, "vertex_base");
    const uint32_t i = number(run.transcript, "index_base");
    testing::internal::CaptureStderr();
    run.segment1 = links.find_model_override(runtime, v + 4 * 24, i + 4 * 2, 0x40004);
    run.segment0 = links.find_model_override(runtime, v, i, 0x40004);
    run.override_log = testing::internal::GetCapturedStderr();
    fs::remove(work / "mods" / "models" / "scene_quad" / "part-1.msh");
    fs::remove(work / "mods" / "models" / "scene_quad" / "part-0.msh");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.segment1, links.find_model_override(runtime, v + 4 * 24, i + 4 * 2, 0x40004));
    EXPECT_EQ(nullptr, links.find_model_override(runtime, v, i, 0x40004));
    run.override_log_again = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(links.find_guest_mesh(runtime, number(run.transcript, "record")));
  }
  run.resources = file_lines(work / "resources.jsonl");
  run.models = file_lines(work / "models.jsonl");
  run.poses = file_lines(work / "poses.jsonl");
  hle_test::reset_process_state();
  reset_model_state();
  return run;
}

// The quad's one opaque colour, RGBA.
const image_files::Bytes kQuadPixels = {0xC0, 0x40, 0x20, 0xFF, 0xC0, 0x40, 0x20, 0xFF,
                                        0xC0, 0x40, 0x20, 0xFF, 0xC0, 0x40, 0x20, 0xFF};

// The replacement of segment 1: an unlit quad (a grid of two triangles)
// textured with quad.png, wound to face the guest's camera, since a part
// that is not double-sided is culled.
msh_writer::File quad_file() {
  msh_writer::File file = msh_writer::grid_file(2, "quad.png");
  file.materials[0].flags = 0x01;
  for (auto& triangle : file.models[0].segments[0].triangles) std::swap(triangle[1], triangle[2]);
  return file;
}

void write_mods(const fs::path& mods) {
  const fs::path dir = mods / "models" / "scene_quad";
  fs::create_directories(dir);
  image_files::write_file(dir / "quad.png", image_files::png_rgba(2, 2, kQuadPixels));
  msh_writer::write(dir / "part-1.msh", msh_writer::encode(quad_file()));
  msh_writer::Bytes damaged = msh_writer::encode(msh_writer::grid_file(2));
  damaged.resize(damaged.size() / 2);
  msh_writer::write(dir / "part-0.msh", damaged);
}

// The skinned replacement of "scene_skin": the two-bone triangle in one
// colour (R = B, whatever the byte order), unlit.
const uint32_t kSkinColor = 0xFF30A030u;

void write_skin(const fs::path& mods, const std::string& bindings) {
  const fs::path dir = mods / "models" / "scene_skin";
  fs::create_directories(dir);
  msh_writer::File file = skin_fixture::two_bone_file();
  file.materials[0].flags = 0x01;
  file.models[0].segments[0].colors = {kSkinColor, kSkinColor, kSkinColor};
  msh_writer::write(dir / "model.msh", msh_writer::encode(file));
  test_support::write_file(dir / "model.bindings", bindings);
}

// The guest's transforms and viewport (model_scene.c): world, view (4 x 3,
// row by row, translation last), projection (4 x 4), the viewport's scale
// and centre less the screen offset.
constexpr float kWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1.0f};
constexpr float kView[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1.0f};
constexpr float kProjection[16] = {
    272.0f / 480.0f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99.0f, -1, 0, 0, -200.0f / 99.0f, 0,
};
constexpr double kViewportScale[2] = {240.0, -136.0};
constexpr double kViewportCentre[2] = {2048.0 - (2048 - 240), 2048.0 - (2048 - 136)};

// The guest's vertex positions (x, y; z is 0): segment 0 is vertices 0-3,
// segment 1 vertices 4-7.
const float kGuestPositions[8][2] = {{-1.0f, -0.5f}, {-0.2f, -0.5f}, {-1.0f, 0.5f}, {-0.2f, 0.5f},
                                     {0.2f, -0.5f},  {1.0f, -0.5f},  {0.2f, 0.5f},  {1.0f, 0.5f}};

struct Point {
  double x, y;
};

#include "tests/e2e/model_scene_skin_expected.inc"

std::array<double, 3> affine(const float (&m)[12], const std::array<double, 3>& v) {
  std::array<double, 3> out;
  for (int j = 0; j < 3; ++j) out[j] = v[0] * m[j] + v[1] * m[3 + j] + v[2] * m[6 + j] + m[9 + j];
  return out;
}

// A model-space position on the screen, in pixels.
Point project(double x, double y, double z) {
  const std::array<double, 3> eye = affine(kView, affine(kWorld, {x, y, z}));
  double clip[4];
  for (int j = 0; j < 4; ++j) {
    clip[j] = eye[0] * kProjection[j] + eye[1] * kProjection[4 + j] + eye[2] * kProjection[8 + j] + kProjection[12 + j];
  }
  return {kViewportScale[0] * clip[0] / clip[3] + kViewportCentre[0],
          kViewportScale[1] * clip[1] / clip[3] + kViewportCentre[1]};
}

// How far `p` lies inside the convex polygon `corners` (in order, either
// way round), in pixels; negative outside.
double depth_inside(const std::vector<Point>& corners, Point p) {
  double area = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const Point a = corners[i], b = corners[(i + 1) % corners.size()];
    area += a.x * b.y - b.x * a.y;
  }
  double depth = 1e9;
  for (size_t i = 0; i < corners.size(); ++i) {
    const Point a = corners[i], b = corners[(i + 1) % corners.size()];
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    depth = std::min(depth, (area > 0 ? cross : -cross) / std::hypot(b.x - a.x, b.y - a.y));
  }
  return depth;
}

using Rgb = std::array<uint8_t, 3>;

std::string rgb_text(const Rgb& c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

// A polygon on the screen, corners in order, and its colour.
struct Shape {
  std::vector<Point> corners;
  Rgb color;
};

// The skinned model's triangle, or the mesh's three guest strips.
std::vector<Shape> skin_shapes(bool skinned) {
  if (skinned) return {{{kSkinTriangle[0], kSkinTriangle[1], kSkinTriangle[2]}, {0x30, 0xA0, 0x30}}};
  std::vector<Shape> strips;
  for (const auto& strip : kSkinStrips) strips.push_back({{strip[0], strip[1], strip[2], strip[3]}, {0xC0, 0xC0, 0x40}});
  return strips;
}

// Every pixel more than 1 pixel inside the quad's projection has the
// quad's colour, inside segment 0's `segment0_color` (by default the
// guest's 0xFF2040E0), inside one of `shapes` (drawn after them) its colour,
// outside all of them the clear colour; the band of 1 pixel about each edge
// is free.
void expect_frame(const std::vector<uint8_t>& frame, const std::vector<Shape>& shapes,
                  const Rgb& segment0_color = {0xE0, 0x40, 0x20}) {
  ASSERT_EQ(size_t{kWidth} * kHeight * 3, frame.size());
  const msh_writer::File file = quad_file();
  const auto& quad = file.models[0].segments[0].positions;  // a strip: 0, 2, 3, 1 goes round
  std::vector<Point> quad_corners;
  for (int k : {0, 2, 3, 1}) quad_corners.push_back(project(quad[k][0], quad[k][1], quad[k][2]));
  std::vector<Point> segment0_corners;
  for (int k : {0, 1, 3, 2}) segment0_corners.push_back(project(kGuestPositions[k][0], kGuestPositions[k][1], 0));
  const Rgb quad_color = {kQuadPixels[0], kQuadPixels[1], kQuadPixels[2]};
  const Rgb clear_color = {0x20, 0x30, 0x40};     // 0xFF403020
  uint32_t quad_pixels = 0, segment0_pixels = 0, shape_pixels = 0, wrong = 0;
  std::string first_wrong;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const Point centre{x + 0.5, y + 0.5};
      const double in_quad = depth_inside(quad_corners, centre);
      const double in_segment0 = depth_inside(segment0_corners, centre);
      const Rgb* expected = nullptr;
      bool outside = in_quad < -1 && in_segment0 < -1;
      bool edge = false;  // on a shape's edge band
      for (const Shape& shape : shapes) {
        const double in_shape = depth_inside(shape.corners, centre);
        if (in_shape > 1 && expected == nullptr) expected = &shape.color, ++shape_pixels;
        edge = edge || std::abs(in_shape) <= 1;
        outside = outside && in_shape < -1;
      }
      if (expected != nullptr || edge) {  // the shapes are drawn last
      } else if (in_quad > 1) {
        expected = &quad_color, ++quad_pixels;
      } else if (in_segment0 > 1) {
        expected = &segment0_color, ++segment0_pixels;
      } else if (outside) {
        expected = &clear_color;
      }
      const uint8_t* at = &frame[(size_t{y} * kWidth + x) * 3];
      const Rgb got = {at[0], at[1], at[2]};
      if (expected == nullptr || got == *expected) continue;
      if (wrong++ == 0) {
        first_wrong = "(" + std::to_string(x) + "," + std::to_string(y) + "): " + rgb_text(got) + " not " +
                      rgb_text(*expected);
      }
    }
  }
  EXPECT_EQ(0u, wrong) << "first " << first_wrong;
  // The quad (68 x 68 pixels of parallelogram) and segment 0 both have an inside.
  EXPECT_GT(quad_pixels, 3000u);
  EXPECT_GT(segment0_pixels, 3000u);
  EXPECT_GT(shape_pixels, shapes.size() == 1 ? 250u : 3 * 350u);
}

std::filesystem::path frame_path(const std::string& variant = "") {
  const char* run = std::getenv("MODEL_SCENE_RUN");
  return fs::path(MODEL_SCENE_OUTPUT_DIR) /
         ("frame_" + std::string(run != nullptr && run[0] ? run : "run") + variant + ".ppm");
}

TEST(ModelScene, HooksTraceTheGuestsModelAndRegisterItsMesh) {
  test_support::ScopedTempDir work;
  write_mods(work.path() / "mods");
  write_skin(work.path() / "mods", skin_fixture::kTwoBoneBindings);
  const SceneRun run = run_scene(work.path());
  if (!run.frame.empty()) tervalo::write_ppm_rgb(frame_path(), kFrame, run.frame);
  ASSERT_EQ("All PSP threads completed", run.stop_reason) << run.printed;
  const auto& t = run.transcript;
  ASSERT_EQ("scene_quad", t.at("name")) << run.printed;

  // Every trace line is JSON.
  std::vector<json> resources;
  for (const std::string& line : run.resources) resources.push_back(json::parse(line));
  for (const std::string& line : run.models) EXPECT_TRUE(json::accept(line)) << line;

  // One "load" line, with the transcript's values.
  // (The lines of the skinned mesh, "scene_skin", are left aside here.)
  std::vector<json> loads, draws;
  for (const json& line : resources) {
    if (line["name"] == "scene_quad") (line["event"] == "load" ? loads : draws).push_back(line);
  }
  ASSERT_EQ(1u, loads.size());
  const json& load = loads[0];
  EXPECT_EQ("scene_quad", load["name"]);
  for (const char* key : {"record", "key", "vertex_base", "index_base", "vertex_count", "index_count", "stride"}) {
    EXPECT_EQ(number(t, key), load[key].get<uint32_t>()) << key;
  }
  EXPECT_EQ(json({0xA0, 2, 0, 0, 0xA1, 2, 4, 4}), load["parts"]);
  json vertex_words = json::array();
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t color = k < 4 ? 0xFF2040E0u : 0xFF20E040u;
    for (uint32_t w : {float_bits(static_cast<float>(k % 2)), float_bits(static_cast<float>((k / 2) % 2)), color,
                       float_bits(kGuestPositions[k][0]),
                       float_bits(kGuestPositions[k][1]), 0u}) {
      vertex_words.push_back(w);
    }
  }
  EXPECT_EQ(vertex_words, load["vertex_words"]);

  // "draw" lines for both segments, in both frames.
  const uint32_t v = number(t, "vertex_base");
  std::vector<uint32_t> drawn;
  for (const json& draw : draws) {
    EXPECT_EQ("scene_quad", draw["name"]);
    EXPECT_EQ(true, draw["index_in_resource"]);
    drawn.push_back(draw["vertex_address"].get<uint32_t>());
  }
  EXPECT_EQ(std::vector<uint32_t>({v, v + 96, v, v + 96}), drawn);

  // The model trace line, byte for byte.
  ASSERT_LE(1u, run.models.size());
  EXPECT_EQ(expected_model_line(t), run.models[0]);

  // The static override through the link.
  ASSERT_NE(nullptr, run.segment1);
  ASSERT_EQ(1u, run.segment1->parts.size());
  ASSERT_NE(nullptr, run.segment1->parts[0].diffuse_texture);
  EXPECT_EQ(kQuadPixels, run.segment1->parts[0].diffuse_texture->pixels);
  EXPECT_EQ(nullptr, run.segment0);
  const fs::path part0 = work.path() / "mods" / "models" / "scene_quad" / "part-0.msh";
  // The draw path asks for the replacement while the guest runs: the lines
  // are written then, and the asks after the run find the cached answers.
  std::vector<std::string> log;
  for (const std::string& line : lines_of(run.printed + run.override_log)) {
    if (line.rfind("[overrides] ", 0) == 0 && line.find("scene_quad") != std::string::npos) log.push_back(line);
  }
  ASSERT_EQ(2u, log.size()) << run.printed << run.override_log;
  // In draw order: the guest draws segment 0 first.
  EXPECT_EQ(0u, log[0].rfind("[overrides] " + part0.string() + ": ", 0)) << log[0];
  EXPECT_TRUE(log[0].ends_with("; original model retained")) << log[0];
  EXPECT_EQ("[overrides] MSH part loaded " + (work.path() / "mods" / "models" / "scene_quad" / "part-1.msh").string(),
            log[1]);
  EXPECT_EQ("", run.override_log_again);

  // The second frame, drawn with the cached answers; the skinned mesh's
  // first part drew the deformed model, its other parts were skipped.
  expect_frame(run.frame, skin_shapes(true));

  // Each frame's batch handed its pose to the draws of its three parts.
  ASSERT_EQ(6u, run.poses.size()) << run.printed;
  for (size_t k = 0; k < run.poses.size(); ++k) {
    const json pose = json::parse(run.poses[k]);
    EXPECT_EQ(k + 1, pose["sample"].get<size_t>());
    EXPECT_EQ(k / 3 + 1, pose["batch"].get<size_t>());
    EXPECT_EQ(k % 3, pose["slot"].get<size_t>());
    EXPECT_EQ(k / 3 + 1, pose["pose_serial"].get<size_t>());
    EXPECT_EQ(number(t, "skin_vertex_base") + 96 * (k % 3), pose["vertex_address"].get<uint32_t>());
    // The PRIM words of the three parts, 16 bytes apart in the list.
    const uint32_t pc = pose["pc"].get<uint32_t>();
    EXPECT_EQ(json::parse(run.poses[k - k % 3])["pc"].get<uint32_t>() + 16 * (k % 3), pc);
    EXPECT_TRUE(pc >= number(t, "list") && pc < number(t, "list") + 1024) << pc;
  }
}

// Without the skin files, or with a damaged model.bindings, the skinned
// mesh's parts are drawn as the guest gave them.
TEST(ModelScene, WithoutAUsableSkinTheGuestStripsAreDrawn) {
  struct Case {
    const char* what;
    const char* bindings;  // null: no files
  };
  const Case cases[] = {{"no files", nullptr}, {"damaged bindings", "KV_SKIN_BINDINGS 1 2\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScopedTempDir work;
    write_mods(work.path() / "mods");
    if (c.bindings != nullptr) write_skin(work.path() / "mods", c.bindings);
    const SceneRun run = run_scene(work.path());
    if (!run.frame.empty()) tervalo::write_ppm_rgb(frame_path(c.bindings ? "_damaged" : "_noskin"), kFrame, run.frame);
    ASSERT_EQ("All PSP threads completed", run.stop_reason) << run.printed;
    expect_frame(run.frame, skin_shapes(false));
    EXPECT_TRUE(run.poses.empty());
  }
}

// Converted world geometry: segment 0, which has no static replacement,
// lies in world space by the guest's world matrix at (x, y, -1); a
// writer-made MSH of exactly those positions, in one colour, replaces it
// through the manifest KESTRIN_WORLD_GEOMETRY names. The guest draws two
// frames, so every count is twice a frame's.
const image_files::Bytes kWorldPixels = {0x30, 0xA0, 0xC0, 0xFF, 0x30, 0xA0, 0xC0, 0xFF,
                                         0x30, 0xA0, 0xC0, 0xFF, 0x30, 0xA0, 0xC0, 0xFF};

// Segment 0's two strip triangles in world space, unlit and double-sided;
// `moved` pushes one corner 0.004 along x.
msh_writer::File segment0_world_file(bool moved) {
  msh_writer::File file;
  msh_writer::Material material;
  material.images[0] = "segment0.png";
  material.flags = 0x01 | 0x08;
  file.materials.push_back(material);
  msh_writer::Model model;
  msh_writer::Segment segment;
  for (int k = 0; k < 4; ++k) {
    segment.positions.push_back({kGuestPositions[k][0] + kWorld[9], kGuestPositions[k][1] + kWorld[10], kWorld[11]});
    segment.normals.push_back({0, 0, 1});
    segment.uvs.push_back({static_cast<float>(k % 2), static_cast<float>(k / 2)});
  }
  if (moved) segment.positions[3][0] += 0.004f;
  segment.triangles = {{0, 1, 2}, {2, 1, 3}};
  model.segments.push_back(segment);
  file.models.push_back(model);
  return file;
}

TEST(ModelScene, ConvertedWorldGeometryReplacesTheStripWithoutAStaticModel) {
  struct Case {
    const char* name;
    std::string manifest;
    bool moved;
    bool replaced;
    std::string line;  // the one "[overrides] World geometry" line
  };
  const Case cases[] = {
      {"matched", "KV_WORLD 1 1 1 1 1 world/segment0.msh", false, true,
       "[overrides] Converted world geometry loaded models=1"},
      {"one corner 0.004 off", "KV_WORLD 1 1 1 1 1 world/segment0.msh", true, false,
       "[overrides] Converted world geometry loaded models=1"},
      {"binding to a missing model", "KV_WORLD 3 1 1 1 0 0 0 1 world/segment0.msh KV_BINDINGS 1 1 0 0 0 0 0 0",
       false, false, "[overrides] World geometry rejected: Invalid world vertex binding entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedTempDir work;
    write_mods(work.path() / "mods");
    const fs::path world = work.path() / "world";
    fs::create_directories(world);
    image_files::write_file(world / "segment0.png", image_files::png_rgba(2, 2, kWorldPixels));
    msh_writer::write(world / "segment0.msh", msh_writer::encode(segment0_world_file(c.moved)));
    test_support::write_file(work.path() / "world.txt", c.manifest);
    const test_support::ScopedEnv manifest("KESTRIN_WORLD_GEOMETRY", (work.path() / "world.txt").string());
    kestrin::overrides::reset_world_geometry();

    const SceneRun run = run_scene(work.path());
    kestrin::overrides::WorldDrawCounters counters;
    const bool present = kestrin::overrides::take_world_counters(&counters);
    kestrin::overrides::reset_world_geometry();
    ASSERT_EQ("All PSP threads completed", run.stop_reason) << run.printed;

    std::vector<std::string> world_lines;
    uint32_t frames = 0;
    for (const std::string& line : lines_of(run.printed)) {
      if (line.find("World geometry") != std::string::npos || line.find("world geometry") != std::string::npos) {
        world_lines.push_back(line);
      }
      if (line.find("model_scene: frame ") != std::string::npos) ++frames;
    }
    EXPECT_EQ(std::vector<std::string>{c.line}, world_lines);
    EXPECT_EQ(2u, frames);
    EXPECT_EQ(c.line.find("rejected") == std::string::npos, present);
    if (present) {
      // Segment 0 and, with no skin in the mod, the skinned mesh's three strips.
      EXPECT_EQ(4 * frames, counters.attempted_draws);
      EXPECT_EQ(c.replaced ? frames : 0u, counters.matched_draws);
      EXPECT_EQ(c.replaced ? 2 * frames : 0u, counters.matched_triangles);
      EXPECT_EQ(0u, counters.ambiguous_draws);
      if (c.replaced) {
        EXPECT_EQ((std::map<std::string, uint64_t>{{"segment0.png", 2 * frames}}), counters.material_triangles);
      }
    }
    if (c.replaced && !run.frame.empty()) {
      tervalo::write_ppm_rgb(fs::path(frame_path()).replace_filename("world_" + frame_path().filename().string()),
                             kFrame, run.frame);
    }
    const Rgb world_color = {kWorldPixels[0], kWorldPixels[1], kWorldPixels[2]};
    expect_frame(run.frame, skin_shapes(false), c.replaced ? world_color : Rgb{0xE0, 0x40, 0x20});
  }
}

}  // namespace

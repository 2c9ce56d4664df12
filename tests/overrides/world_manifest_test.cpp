// The world-geometry manifest: a table of manifests over writer-made models
// on disk with the message each gives, the paths it accepts, and the
// once-per-run reading named by KESTRIN_WORLD_GEOMETRY with its log lines.

#include "overrides/world_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overrides/model_loader.h"
#include "runtime/host_case.h"
#include "tests/overrides/msh_writer.h"
#include "tests/overrides/world_grid.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrin::overrides;

// One triangle whose first corner lands at (1, 0, 3.25) under scale 2 and
// translation (0, -10.5, 0).
msh_writer::File example_triangle() {
  msh_writer::File f;
  f.materials.push_back(msh_writer::Material{});
  msh_writer::Model model;
  msh_writer::Segment s;
  // These values, doubled and moved, are exact in binary: 2 * 5.25 - 10.5 is exactly 0. The tests
  // can therefore compare the converted corners with ==.
  s.positions = {{0.5f, 5.25f, 1.625f}, {1.5f, 5.25f, 1.625f}, {0.5f, 5.25f, 2.625f}};
  s.normals.assign(3, {0.0f, 1.0f, 0.0f});
  s.uvs = {{0, 0}, {1, 0}, {0, 1}};
  s.triangles = {{0, 1, 2}};
  model.segments.push_back(s);
  f.models.push_back(model);
  return f;
}

// Each test gets its own directory with a small grid, a triangle stored under mixed-case names and
// a file cut short, so manifests can name a good model, one that needs a case-insensitive lookup
// and one that fails to load.
class WorldManifest : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the files are made and again in TearDown, so that no path lookup remembered
    // from one test's directory carries over to another's.
    tervalo::reset_host_case_cache();
    world_grid::Grid g;
    g.columns = 4;
    g.rows = 2;
    msh_writer::write(dir() / "grid.msh", msh_writer::encode(world_grid::grid_msh(g)));
    fs::create_directories(dir() / "Level1");
    msh_writer::write(dir() / "Level1" / "Ground.msh", msh_writer::encode(example_triangle()));
    msh_writer::Bytes broken = msh_writer::encode(world_grid::grid_msh(g));
    // Half of a valid encoding: the file exists and can be read, but the loader refuses it. That
    // is a different failure from a missing file.
    broken.resize(broken.size() / 2);
    msh_writer::write(dir() / "broken.msh", broken);
  }
  void TearDown() override { tervalo::reset_host_case_cache(); }

  const fs::path& dir() const { return temp_.path(); }

  // The message reading `text` gives, "" when it reads.
  std::string error_of(const std::string& text, std::unique_ptr<WorldGeometry>* out = nullptr) {
    // Starts as a marker to check that the reader writes the message in both outcomes. Were it
    // left alone on success, the text would not be empty and the expectation below would fail.
    std::string error = "unset";
    std::unique_ptr<WorldGeometry> geometry = read_world_geometry_text(text, dir(), &error);
    EXPECT_EQ(geometry == nullptr, !error.empty()) << error;
    // On failure this hands the caller a null pointer, so check the returned message before using
    // it.
    if (out != nullptr) *out = std::move(geometry);
    return error;
  }

  // The loader's own message for a file.
  std::string load_error(const fs::path& path) {
    // Runs the loader directly to get its wording, then puts the path in front as the manifest
    // reader does. The expected text thus follows the loader if its messages change.
    Model model;
    std::string error;
    EXPECT_FALSE(load_msh_model(path, &model, &error));
    return path.string() + ": " + error;
  }

  test_support::ScopedTempDir temp_;
};

// In order: version, scale, translation, model count, paths, then the binding count and one
// binding as model index, source and target. The source (1, 0, 3.25) is given in converted
// coordinates, after scale and translation. Version 1 has no translation, and only version 3 has
// bindings, which it then requires even if there are none.
constexpr const char* kExample =
    "KV_WORLD 3\n2.0 2.0 2.0\n0 -10.5 0\n1\nlevel1/ground.msh\nKV_BINDINGS 1\n0 1.0 0.0 3.25 1.001 0.0 3.25\n";

TEST_F(WorldManifest, MessagesInTheOrderTheyAreChecked) {
  const std::string broken = load_error(dir() / "broken.msh");
  const std::string missing = load_error(dir() / "nothere.msh");
  // Unit scale and no translation. The trailing space lets each case go straight on with its model
  // count.
  const std::string v3 = "KV_WORLD 3 1 1 1 0 0 0 ";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" reads
  };
  // Where a text has several errors, the first one checked decides. A count of 65 with one path
  // reports the count, not the missing paths, and 4,097 bindings are refused before any entry is
  // read. Models load before the scale is judged, so a broken second model hides a bad scale.
  // Duplicate sources are judged per model: the same source in models 0 and 1 reads.
  const std::vector<Case> cases = {
      {"the example", kExample, ""},
      {"version 1 with bindings", "KV_WORLD 1 1 1 1 1 grid.msh KV_BINDINGS 0", "Trailing world manifest data"},
      {"version 3 without", v3 + "1 grid.msh", "Invalid world vertex bindings"},
      {"version 2", "KV_WORLD 2 1 1 1 0 0 0 1 grid.msh \n\t ", ""},
      {"version 4", "KV_WORLD 4 1 1 1 1 grid.msh", "Invalid world geometry manifest"},
      {"other keyword", "KV_WORLDS 1 1 1 1 1 grid.msh", "Invalid world geometry manifest"},
      {"empty", "", "Invalid world geometry manifest"},
      {"count 0", "KV_WORLD 1 1 1 1 0", "Invalid world model count"},
      {"count 65", "KV_WORLD 1 1 1 1 65 grid.msh", "Invalid world model count"},
      {"count 64", "KV_WORLD 1 1 1 1 64" + [] {
         // Every path brings its own leading space, which also separates the first one from the
         // count. 64 is the largest count accepted, and one file may be listed repeatedly.
         std::string paths;
         for (int i = 0; i < 64; ++i) paths += " grid.msh";
         return paths;
       }(), ""},
      {"scale 0.0000005", "KV_WORLD 1 1 0.0000005 1 2 grid.msh grid.msh", "Invalid world scale"},
      {"scale checked after every load", "KV_WORLD 1 1 0.0000005 1 2 grid.msh broken.msh", broken},
      {"bindings 0.00005 apart",
       v3 + "1 grid.msh KV_BINDINGS 2 0 1 0 0 1 0 0 0 1.00005 0.00005 0.00005 1 0 0",
       "Duplicate world vertex binding"},
      {"one from in two models", v3 + "2 grid.msh grid.msh KV_BINDINGS 2 0 1 0 0 1 0 0 1 1 0 0 1 0 0", ""},
      {"displacement 32", v3 + "1 grid.msh KV_BINDINGS 1 0 1 0 0 1 32 0", ""},
      {"displacement 32.001", v3 + "1 grid.msh KV_BINDINGS 1 0 1 0 0 1 32.001 0",
       "World vertex binding displacement exceeded"},
      {"binding to a missing model", v3 + "1 grid.msh KV_BINDINGS 1 1 1 0 0 1 0 0",
       "Invalid world vertex binding entry"},
      {"binding count 4097", v3 + "1 grid.msh KV_BINDINGS 4097", "Invalid world vertex bindings"},
      {"unterminated quote", "KV_WORLD 1 1 1 1 1 \"grid.msh", "Missing world model path"},
      {"quoted path ending in a backslash", "KV_WORLD 1 1 1 1 1 \"grid.msh\\", "Missing world model path"},
      {"fewer paths than the count", "KV_WORLD 1 1 1 1 2 grid.msh", "Missing world model path"},
      {"a model that fails to load", "KV_WORLD 1 1 1 1 2 grid.msh broken.msh", broken},
      {"a model that is missing", "KV_WORLD 1 1 1 1 1 nothere.msh", missing},
      {"binary bytes", std::string("KV_WORLD\0\xFF\x01 1 1 1 1 1 grid.msh", 29), "Invalid world geometry manifest"},
      {"a 1 MB token", std::string(1 << 20, 'K') + " 1 1 1 1 1 grid.msh", "Invalid world geometry manifest"},
      {"negative model count", "KV_WORLD 1 1 1 1 -1 grid.msh", "Invalid world model count"},
      {"negative binding count", v3 + "1 grid.msh KV_BINDINGS -1", "Invalid world vertex bindings"},
      {"scale 1e999", "KV_WORLD 1 1 1e999 1 1 grid.msh", "Invalid world geometry manifest"},
      {"translation nan", "KV_WORLD 2 1 1 1 0 nan 0 1 grid.msh", "Missing world translation"},
      {"binding nan", v3 + "1 grid.msh KV_BINDINGS 1 0 1 0 0 nan 0 0", "Invalid world vertex binding entry"},
      {"missing last token", v3 + "1 grid.msh KV_BINDINGS 1 0 1 0 0 1 0", "Invalid world vertex binding entry"},
      {"missing last translation", "KV_WORLD 2 1 1 1 0 0", "Missing world translation"},
      {"trailing word", "KV_WORLD 1 1 1 1 1 grid.msh extra", "Trailing world manifest data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, error_of(c.text));
  }
}

TEST_F(WorldManifest, TheExampleMatchesItsBoundVertexWhereItWasMoved) {
  std::unique_ptr<WorldGeometry> world;
  ASSERT_EQ("", error_of(kExample, &world));
  EXPECT_EQ(1u, world->model_count);
  // The converted corners (1, 0, 3.25), (3, 0, 3.25), (1, 0, 5.25); the
  // first is matched as if at (1.001, 0, 3.25): 0.0035 from the converted
  // position, 0.0025 from the bound one.
  const std::shared_ptr<const Model> model =
      build_converted_world_model(*world, {{1.0035f, 0, 3.25f}, {3, 0, 3.25f}, {1, 0, 5.25f}});
  ASSERT_NE(nullptr, model);
  EXPECT_EQ((std::array<float, 3>{1, 0, 3.25f}), model->parts[0].vertices[0].position);
  // On the other side the corner is 0.0035 from the converted position and 0.0045 from the bound
  // one, so neither the original nor the copy is near enough.
  EXPECT_EQ(nullptr, build_converted_world_model(*world, {{0.9965f, 0, 3.25f}, {3, 0, 3.25f}, {1, 0, 5.25f}}));
}

TEST_F(WorldManifest, PathsAreFoundBelowTheManifestsDirectory) {
  // The directory has to exist for sub/../grid.msh to resolve, and it serves as the manifest's own
  // directory in the last check.
  fs::create_directories(dir() / "sub");
  struct Case {
    // Written as it stands in the manifest, with any quotes and backslash escapes, so the cases
    // test token reading as well as the file lookup.
    std::string path;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"LEVEL1/GROUND.MSH", true},
      {"./level1/./ground.msh", true},
      {"\"level1/ground.msh\"", true},
      {"\"Level1/\\\"x.msh\"", false},  // a quote inside the quotes
      {"sub/../grid.msh", true},
      {(dir() / "grid.msh").string(), true},  // absolute
      {"level2/ground.msh", false},
#ifndef _WIN32
      {"level1\\ground.msh", true},          // a backslash is a separator
      {"\"level1\\\\GROUND.msh\"", true},    // \\ inside quotes is one backslash
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.reads, error_of("KV_WORLD 1 1 1 1 1 " + c.path).empty());
  }
  // From a manifest in a subdirectory, a path up out of it.
  std::string error;
  // The path is taken relative to the directory passed in and may lead out of it; the names found
  // on the way up still match without regard to case.
  EXPECT_NE(nullptr, read_world_geometry_text("KV_WORLD 1 1 1 1 1 ../Grid.MSH", dir() / "sub", &error)) << error;
}

TEST_F(WorldManifest, ReadOnceFromTheEnvironmentWithOneLine) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // written to world.txt; nullopt: variable unset
    std::string line;                     // "" no line
    bool present;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "", false},
      {"loaded", std::string(kExample), "[overrides] Converted world geometry loaded models=1", true},
      {"binding to a missing model", "KV_WORLD 3 1 1 1 0 0 0 1 grid.msh KV_BINDINGS 1 3 0 0 0 0 0 0",
       "[overrides] World geometry rejected: Invalid world vertex binding entry", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is kept for the whole process, so each case must drop it or it would see the
    // previous case's world.
    reset_world_geometry();
    if (c.manifest) test_support::write_file(dir() / "world.txt", *c.manifest);
    const test_support::ScopedEnv env("KESTRIN_WORLD_GEOMETRY",
                                      c.manifest ? std::optional<std::string>((dir() / "world.txt").string())
                                                 : std::nullopt);
    testing::internal::CaptureStderr();
    const std::shared_ptr<const WorldGeometry> first = world_geometry();
    const std::string log = testing::internal::GetCapturedStderr();
    // Comparing the whole captured text shows that exactly one line was written, or none when the
    // variable is unset.
    EXPECT_EQ(c.line.empty() ? "" : c.line + "\n", log);
    EXPECT_EQ(c.present, first != nullptr);
    // Not read again, even after the file changed.
    test_support::write_file(dir() / "world.txt", "KV_WORLD 1 1 1 1 1 grid.msh");
    testing::internal::CaptureStderr();
    // The pointers are compared, so a present world must be the very same object and not an equal
    // one built again.
    EXPECT_EQ(first, world_geometry());
    WorldDrawCounters counters;
    // Returns false when there is no world, which tells a caller that the feature is off rather
    // than that nothing was drawn.
    EXPECT_EQ(c.present, take_world_counters(&counters));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }
  // Leaves no world behind for tests that run later in the same process.
  reset_world_geometry();
}

TEST_F(WorldManifest, AnUnreadableManifestIsRejected) {
  const test_support::ScopedEnv env("KESTRIN_WORLD_GEOMETRY", (dir() / "none.txt").string());
  testing::internal::CaptureStderr();
  // A manifest that cannot be opened gives the same message as an empty one, and the reader
  // returns null with a log line instead of throwing.
  EXPECT_EQ(nullptr, read_world_geometry_manifest());
  EXPECT_EQ("[overrides] World geometry rejected: Invalid world geometry manifest\n",
            testing::internal::GetCapturedStderr());
}

}  // namespace

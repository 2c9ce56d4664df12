// Static model overrides: the file a segment is looked up at, the answers
// kept for loaded and absent paths, the budget, and the draw-level lookup.

#include "overrides/model_overrides.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "overrides/guest_meshes.h"
#include "tests/overrides/model_hooks_fixture.h"
#include "tests/overrides/msh_writer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kestrin::overrides::Model;
using kestrin::overrides::ModelOverrideCache;
using kestrin::overrides::ModelOverrideFiles;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Checks what ModelOverrideCache remembers and when it forgets, then the lookup by draw. The cache
// tests run against CountingFiles, which takes the place of the file system through the status and
// load callbacks and records the calls, so a repeated question shows as a longer list. A find goes
// from a check of the name to a status query to a load, and the tests pin down where a name stops
// and whether the answer is kept. The last test uses a real directory and the guest mesh registry
// instead.
constexpr uint64_t kMiB = 1 << 20;

// A file system of named files and their accounted sizes (as parts sharing
// one 1 MiB texture), counting status queries and loads.
struct CountingFiles {
  // The value becomes the number of parts, and each part is charged for the shared texture, so 200
  // here is a model accounted at 200 MiB that needs 1 MiB of real pixels. 0 is a file that is
  // present and costs nothing.
  std::map<fs::path, uint64_t> mebibytes;  // present files
  std::set<fs::path> failing;              // present, but fail to load
  std::vector<fs::path> statuses;
  std::vector<fs::path> loads;
  bool status_fails = false;
  std::shared_ptr<const kestrin::overrides::Texture> texture = [] {
    auto t = std::make_shared<kestrin::overrides::Texture>();
    // 512 x 512 pixels of 4 bytes are 1,048,576 bytes, which is kMiB.
    t->width = 512, t->height = 512, t->pixels.resize(kMiB);
    return t;
  }();

  // The callbacks hold a pointer to this object, so it has to stay where it is and outlive the
  // cache that uses them.
  ModelOverrideFiles seam() {
    ModelOverrideFiles files;
    files.status = [this](const fs::path& path) {
      statuses.push_back(path);
      // The path is recorded before the throw, so a failed query is counted as well.
      if (status_fails) {
        throw fs::filesystem_error("status", path, std::make_error_code(std::errc::permission_denied));
      }
      // A failing file has to be reported as present, or the cache would take it for absent and
      // not try to load it.
      const bool present = mebibytes.contains(path) || failing.contains(path);
      return fs::file_status(present ? fs::file_type::regular : fs::file_type::not_found);
    };
    files.load = [this](const fs::path& path, Model* model, std::string* error) {
      loads.push_back(path);
      if (failing.contains(path)) {
        *error = "Expected classic Halcyra HEDR";
        return false;
      }
      model->parts.resize(mebibytes.at(path));
      for (auto& part : model->parts) part.diffuse_texture = texture;
      return true;
    };
    return files;
  }
};

class ModelOverrideCacheTest : public ::testing::Test {
 public:
  ModelOverrideCacheTest() : cache_(root_.path(), files_.seam()) {}
  fs::path part(const std::string& name, uint32_t segment) {
    return root_.path() / "models" / name / ("part-" + std::to_string(segment) + ".msh");
  }
  // The order of these members matters: cache_ is built from root_ and files_, so it comes after
  // them, and it is destroyed first, while files_ is still there for the callbacks.
  ScopedTempDir root_;
  CountingFiles files_;
  ModelOverrideCache cache_;
};

TEST_F(ModelOverrideCacheTest, LooksASegmentUpAtItsPartFileOnce) {
  files_.mebibytes[part("soldier_a", 0)] = 1;
  testing::internal::CaptureStderr();
  const auto model = cache_.find("soldier_a", 0);
  // The second find returns the same model object, with no further status query or load.
  EXPECT_EQ(model, cache_.find("soldier_a", 0));
  EXPECT_EQ("[overrides] MSH part loaded " + part("soldier_a", 0).string() + "\n",
            testing::internal::GetCapturedStderr());
  ASSERT_NE(nullptr, model);
  EXPECT_EQ(std::vector<fs::path>{part("soldier_a", 0)}, files_.statuses);
  EXPECT_EQ(1u, files_.loads.size());
  EXPECT_EQ(kMiB, cache_.loaded_bytes());
}

TEST_F(ModelOverrideCacheTest, NamesThatCannotNameADirectoryAreNeverLookedUp) {
  for (const char* name : {"", ".", "..", "two words", "a/b", "a\\b", "caf\xc3\xa9", "x:y"}) {
    EXPECT_EQ(nullptr, cache_.find(name, 0)) << name;
  }
  // This name is allowed, and the single status query counted below belongs to it, so the eight
  // names above caused none.
  EXPECT_EQ(nullptr, cache_.find("ok_name-1.#", 0));
  EXPECT_EQ(1u, files_.statuses.size());
}

TEST_F(ModelOverrideCacheTest, AMissingFileIsAskedForOnceEvenAfterItAppears) {
  EXPECT_EQ(nullptr, cache_.find("soldier_a", 3));
  // The file appears after the first answer, but that answer is kept and the disk is not asked
  // again.
  files_.mebibytes[part("soldier_a", 3)] = 1;
  EXPECT_EQ(nullptr, cache_.find("soldier_a", 3));
  EXPECT_EQ(1u, files_.statuses.size());
}

TEST_F(ModelOverrideCacheTest, AFileThatFailsIsLoggedOnceAndNotReadAgain) {
  files_.failing.insert(part("soldier_a", 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, cache_.find("soldier_a", 0));
  EXPECT_EQ(nullptr, cache_.find("soldier_a", 0));
  EXPECT_EQ("[overrides] " + part("soldier_a", 0).string() +
                ": Expected classic Halcyra HEDR; original model retained\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, files_.loads.size());
}

TEST_F(ModelOverrideCacheTest, AStatusFailureIsNotCached) {
  files_.mebibytes[part("soldier_a", 0)] = 1;
  files_.status_fails = true;
  // The filesystem_error does not leave find, which answers null. Unlike a plain absence this is
  // not remembered, so the next find asks again, making 2 status queries.
  EXPECT_EQ(nullptr, cache_.find("soldier_a", 0));
  files_.status_fails = false;
  EXPECT_NE(nullptr, cache_.find("soldier_a", 0));
  EXPECT_EQ(2u, files_.statuses.size());
}

TEST_F(ModelOverrideCacheTest, MissingPathsDoNotPushLoadedModelsOut) {
  for (uint32_t s = 0; s < 10; ++s) files_.mebibytes[part("loaded", s)] = 1;
  for (uint32_t s = 0; s < 10; ++s) ASSERT_NE(nullptr, cache_.find("loaded", s));
  // 300 is more than the 256 models the cache holds, so if absences took up places, the ten loaded
  // models would be gone and read again below.
  for (uint32_t s = 0; s < 300; ++s) EXPECT_EQ(nullptr, cache_.find("missing", s));
  for (uint32_t s = 0; s < 10; ++s) EXPECT_NE(nullptr, cache_.find("loaded", s));
  EXPECT_EQ(10u, files_.loads.size());
  // 10 queries for the loaded names and 300 for the missing ones; the second round over the loaded
  // models adds none.
  EXPECT_EQ(310u, files_.statuses.size());
}

TEST_F(ModelOverrideCacheTest, The257thLoadedModelEmptiesTheCacheAndItsBytes) {
  for (uint32_t s = 0; s < 257; ++s) files_.mebibytes[part("m", s)] = 1;
  testing::internal::CaptureStderr();
  for (uint32_t s = 0; s < 256; ++s) ASSERT_NE(nullptr, cache_.find("m", s));
  EXPECT_EQ(256 * kMiB, cache_.loaded_bytes());
  // The cache is full at 256. One more model empties it completely and is then stored alone, which
  // leaves a count of 1 and 1 MiB; a cache that dropped a single old entry would still hold 256.
  ASSERT_NE(nullptr, cache_.find("m", 256));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, cache_.loaded_count());
  EXPECT_EQ(kMiB, cache_.loaded_bytes());
  cache_.find("m", 0);  // read again
  // 257 first reads, and one more for segment 0, which went when the cache was emptied.
  EXPECT_EQ(258u, files_.loads.size());
}

TEST_F(ModelOverrideCacheTest, AModelOverTheBudgetIsRefusedOnceUntilTheCacheEmpties) {
  files_.mebibytes[part("big", 0)] = 200;
  files_.mebibytes[part("big", 1)] = 100;
  testing::internal::CaptureStderr();
  ASSERT_NE(nullptr, cache_.find("big", 0));
  const std::string loaded_line = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  // 200 + 100 = 300 MiB is over the budget, while the test above shows that 256 MiB fits. The
  // refusal is remembered, so the second find neither reads the file nor logs again.
  EXPECT_EQ(nullptr, cache_.find("big", 1));
  EXPECT_EQ(nullptr, cache_.find("big", 1));
  EXPECT_EQ("[overrides] " + part("big", 1).string() +
                ": Model override cache budget exceeded; original model retained\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(2u, files_.loads.size());
  EXPECT_EQ(200 * kMiB, cache_.loaded_bytes());
  // 255 further small models fill the cache; the next one empties it, and
  // the refused model is read again and now fits.
  for (uint32_t s = 0; s < 256; ++s) files_.mebibytes[part("small", s)] = 0;
  testing::internal::CaptureStderr();
  // With no parts these models cost no bytes, so it is the count that fills up and not the byte
  // budget. Emptying the cache drops the remembered refusal along with the 200 MiB of the first
  // big model.
  for (uint32_t s = 0; s < 256; ++s) cache_.find("small", s);
  EXPECT_NE(nullptr, cache_.find("big", 1));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(100 * kMiB, cache_.loaded_bytes());
}

TEST(ModelAccountedBytes, CountsVerticesAndEachPartsImages) {
  Model model;
  model.parts.resize(2);
  model.parts[0].vertices.resize(3);
  auto texture = std::make_shared<kestrin::overrides::Texture>();
  texture->pixels.resize(16);
  model.parts[0].diffuse_texture = texture;
  model.parts[0].normal_texture = texture;
  model.parts[1].diffuse_texture = texture;
  // The one texture sits in three slots and is charged for each of them: 3 x 40 + 3 x 16 = 168
  // bytes. CountingFiles relies on this when its parts share a texture.
  EXPECT_EQ(3u * 40 + 16 * 3, kestrin::overrides::model_accounted_bytes(model));
}

// The draw-level lookup on a real override directory: the registry finds
// the segment, the case matcher the directory as spelled on disk.
TEST(FindModelOverride, AnswersStripDrawsOfRegisteredSegments) {
  ScopedTempDir root;
  const ScopedEnv env("KESTRIN_OVERRIDE_ROOT", root.path().string());
  // The model overrides and the mesh registry outlive a single test, so what another test left is
  // cleared once the new root is in the environment.
  kestrin::overrides::reset_model_overrides();
  kestrin::overrides::clear_guest_meshes();
  fs::create_directories(root.path() / "models" / "Soldier_A");
  msh_writer::write(root.path() / "models" / "Soldier_A" / "part-1.msh",
                    msh_writer::encode(msh_writer::grid_file(2)));
  hook_test::HookRig rig;
  hook_test::MeshRecord record;
  record.write(rig);
  record.segment(rig, 0, 4, 0, 0);
  record.segment(rig, 1, 4, 20, 50);
  kestrin::overrides::GuestMesh mesh;
  mesh.name = "soldier_a";
  mesh.record = record.record, mesh.key = record.key;
  mesh.vertex_base = record.vertex_base, mesh.index_base = record.index_base;
  mesh.vertex_count = record.vertex_count, mesh.index_count = record.index_count, mesh.stride = 24;
  ASSERT_TRUE(kestrin::overrides::record_guest_mesh(rig.rt, mesh));
  // Segment 1 starts 20 vertices of 24 bytes and 50 indices of 2 bytes into the buffers. A strip
  // of 4 triangles takes 4 + 2 = 6 indices, the low half of 0x40006; the 4 above it marks the
  // strip.
  const uint32_t v = record.vertex_base + 20 * 24;
  const uint32_t i = record.index_base + 100;
  testing::internal::CaptureStderr();
  const auto model = kestrin::overrides::find_model_override(rig.rt, v, i, 0x40006);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, model);
  EXPECT_EQ(2u, model->parts[0].vertices.size() / 3);
  // The addresses and the count are the same, but with 3 in place of 4 above the count this is no
  // strip, so there is no override for it.
  EXPECT_EQ(nullptr, kestrin::overrides::find_model_override(rig.rt, v, i, 0x30006));
  EXPECT_EQ(nullptr, kestrin::overrides::find_model_override(rig.rt, record.vertex_base, record.index_base,
                                                             0x40006));  // segment 0 has no file
  kestrin::overrides::clear_guest_meshes();
  kestrin::overrides::reset_model_overrides();
}

}  // namespace

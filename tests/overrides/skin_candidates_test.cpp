// The skin candidate cache: writer-made model.msh and model.bindings under
// a temporary override root, read through a file-system seam that counts
// every status and load.

#include "overrides/skin_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/host_case.h"
#include "tests/overrides/msh_writer.h"
#include "tests/overrides/skin_fixture.h"
#include "tests/support/test_support.h"

namespace kestrin::overrides {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary override root and a file-access object whose callbacks count status
// and load calls before doing the real work. Tests write a model folder, ask for it through
// candidate(), and use the two counters and the captured log to tell a cached answer from a fresh
// one. The cache outlives a single test, so it is emptied both before and after each. Tests may
// replace either callback midway, because the access object is passed anew on each request.
class SkinCandidates : public ::testing::Test {
 protected:
  // The environment variable is set from root_.path(), which works only because root_ is declared,
  // and so constructed, before root_env_.
  SkinCandidates() : root_env_("KESTRIN_OVERRIDE_ROOT", root_.path().string()) {
    reset_skin_candidates();
    tervalo::reset_host_case_cache();
    // The callbacks capture this, so access_ must not be used after the fixture is gone.
    access_.status = [this](const fs::path& path, std::error_code& ec) {
      ++statuses_;
      return fs::status(path, ec);
    };
    access_.load = [this](const fs::path& msh, const fs::path& bindings, SkinModel* out, std::string* error) {
      // Counted before the loader runs, so loads that fail are included.
      ++loads_;
      return load_skin_files(msh, bindings, out, error);
    };
  }
  // This body runs before the members are destroyed, so the cache is emptied while the directory
  // and the variable still exist.
  ~SkinCandidates() override { reset_skin_candidates(); }

  // An empty bindings string writes no model.bindings at all, which leaves a folder whose mesh is
  // present but whose second file cannot be opened.
  void write_skin(const std::string& name, const std::string& bindings = skin_fixture::kTwoBoneBindings) {
    const fs::path folder = root_.path() / "models" / name;
    fs::create_directories(folder);
    msh_writer::write(folder / "model.msh", msh_writer::encode(skin_fixture::two_bone_file()));
    if (!bindings.empty()) test_support::write_file(folder / "model.bindings", bindings);
  }

  // The candidate of `name`, with the lines it logged.
  std::shared_ptr<const SkinModel> candidate(const std::string& name, std::string* log = nullptr) {
    GuestMesh mesh;
    mesh.name = name;
    // Capture wraps this single call, so the returned lines belong to this request and a repeat
    // that logs nothing yields an empty string.
    testing::internal::CaptureStderr();
    auto result = load_skin_candidate(mesh, access_);
    const std::string lines = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = lines;
    return result;
  }

  std::string msh_path(const std::string& name) const {
    return (root_.path() / "models" / name / "model.msh").string();
  }

  // Members are destroyed in reverse order, so the environment variable is restored before the
  // directory it named goes away.
  test_support::ScopedTempDir root_;
  test_support::ScopedEnv root_env_;
  SkinFileAccess access_;
  // Both counters keep adding up through a test, so expected values are running totals.
  int statuses_ = 0;
  int loads_ = 0;
};

TEST_F(SkinCandidates, LoadsOnceAndServesTheCache) {
  write_skin("drone_trooper");
  std::string log;
  const auto first = candidate("drone_trooper", &log);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("[overrides] Skin candidate loaded " + msh_path("drone_trooper") + "\n", log);
  EXPECT_EQ(2u, first->bindings.size());
  EXPECT_EQ(msh_path("drone_trooper"), first->model.source);
  // Compares pointers: the second request must return the very same object, not an equal copy.
  EXPECT_EQ(first, candidate("drone_trooper", &log));
  EXPECT_EQ("", log);
  EXPECT_EQ(1, statuses_);
  EXPECT_EQ(1, loads_);
}

TEST_F(SkinCandidates, FoldersAreMatchedIgnoringCase) {
  // On a case-sensitive file system the lower-case path does not exist, so only a match that
  // ignores case can find this folder.
  write_skin("Drone_Trooper");
  EXPECT_NE(nullptr, candidate("drone_trooper"));
}

TEST_F(SkinCandidates, NoModelFileIsAnEmptyEntryReadOnce) {
  std::string log;
  EXPECT_EQ(nullptr, candidate("nothing_here", &log));
  EXPECT_EQ(nullptr, candidate("nothing_here", &log));
  EXPECT_EQ("", log);
  // Two requests but one status call: the absence itself is cached, and the loader is not reached.
  EXPECT_EQ(1, statuses_);
  EXPECT_EQ(0, loads_);
}

TEST_F(SkinCandidates, FailuresAreLoggedOnceAndCached) {
  const struct {
    std::string bindings;  // empty: no model.bindings
    std::string message;
  } cases[] = {
      {"", "Cannot open skin bindings"},
      {"KV_SKIN_BINDINGS 1 2\n1 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n", "Missing skin binding integer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new name for each row, since a reused one would be answered from the previous row's cached
    // failure.
    const std::string name = "damaged" + std::to_string(n++);
    write_skin(name, c.bindings);
    std::string log;
    EXPECT_EQ(nullptr, candidate(name, &log));
    EXPECT_EQ("[overrides] " + msh_path(name) + ": " + c.message + "; original model retained\n", log);
    // Totals carry over from earlier rows, so the repeat is checked against a snapshot instead of
    // fixed numbers.
    const int loads = loads_, statuses = statuses_;
    EXPECT_EQ(nullptr, candidate(name, &log));
    EXPECT_EQ("", log);
    EXPECT_EQ(loads, loads_);
    EXPECT_EQ(statuses, statuses_);
  }
}

TEST_F(SkinCandidates, UnusableNamesTouchNothing) {
  // This folder really exists, so a null result for "a b" comes from refusing the name and not
  // from a missing file.
  write_skin("a b");
  for (const std::string name : {"a b", "..", ".", "", "x/y", "caf\xC3\xA9"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, candidate(name));
    EXPECT_EQ(nullptr, candidate(name));
  }
  EXPECT_EQ(0, statuses_);
  EXPECT_EQ(0, loads_);
}

TEST_F(SkinCandidates, NoOverrideRootTouchesNothing) {
  write_skin("drone_trooper");
  {
    // A variable set to an empty string has to act like one that is not set, although the skin
    // written above is there to be found.
    const test_support::ScopedEnv empty("KESTRIN_OVERRIDE_ROOT", std::string());
    EXPECT_EQ(nullptr, candidate("drone_trooper"));
  }
  {
    const test_support::ScopedEnv unset("KESTRIN_OVERRIDE_ROOT", std::nullopt);
    EXPECT_EQ(nullptr, candidate("drone_trooper"));
  }
  EXPECT_EQ(0, statuses_);
}

TEST_F(SkinCandidates, The257thLoadedNameEmptiesTheCache) {
  // One model file serves 257 names through the seam.
  write_skin("shared");
  // Ignores the requested paths and always loads the shared folder, so the 257 names need no
  // folders of their own.
  access_.load = [this](const fs::path&, const fs::path&, SkinModel* out, std::string* error) {
    ++loads_;
    const fs::path folder = root_.path() / "models" / "shared";
    return load_skin_files(folder / "model.msh", folder / "model.bindings", out, error);
  };
  access_.status = [this](const fs::path&, std::error_code& ec) {
    ++statuses_;
    ec.clear();
    return fs::file_status(fs::file_type::regular);
  };
  for (int i = 0; i < 256; ++i) ASSERT_NE(nullptr, candidate("n" + std::to_string(i)));
  // A hit at exactly 256 entries: the total below stays at 256, so a full cache still serves its
  // first name.
  ASSERT_NE(nullptr, candidate("n0"));
  EXPECT_EQ(256, loads_);
  // Misses do not count against loaded names.
  access_.status = [](const fs::path&, std::error_code& ec) {
    ec.clear();
    return fs::file_status(fs::file_type::not_found);
  };
  EXPECT_EQ(nullptr, candidate("missing"));
  access_.status = [](const fs::path&, std::error_code& ec) {
    ec.clear();
    return fs::file_status(fs::file_type::regular);
  };
  // Still a hit after the miss. Had "missing" counted as a loaded name, it would have been the
  // 257th and this would load again.
  ASSERT_NE(nullptr, candidate("n255"));
  EXPECT_EQ(256, loads_);
  ASSERT_NE(nullptr, candidate("n256"));
  EXPECT_EQ(257, loads_);
  ASSERT_NE(nullptr, candidate("n0"));  // emptied: loaded again
  EXPECT_EQ(258, loads_);
}

TEST_F(SkinCandidates, AStatusErrorCachesNothing) {
  access_.status = [this](const fs::path&, std::error_code& ec) {
    ++statuses_;
    // Unlike a file that is not found, an error says nothing lasting about the name, so the second
    // request must ask again.
    ec = std::make_error_code(std::errc::permission_denied);
    return fs::file_status(fs::file_type::none);
  };
  EXPECT_EQ(nullptr, candidate("locked"));
  EXPECT_EQ(nullptr, candidate("locked"));
  EXPECT_EQ(2, statuses_);
}

TEST_F(SkinCandidates, ACandidateOverTheWholeBudgetIsLoggedAndCached) {
  write_skin("giant");
  access_.load = [this](const fs::path& msh, const fs::path& bindings, SkinModel* out, std::string* error) {
    ++loads_;
    // The real load comes first because the texture is attached to part 0, which exists only
    // afterwards.
    if (!load_skin_files(msh, bindings, out, error)) return false;
    // An image just over the budget, shared by both of its fields.
    auto texture = std::make_shared<Texture>();
    // The pixels alone equal the budget. Two bindings, three vertices and three weight corners add
    // 2 * 72 + 3 * 40 + 3 * 32 = 360 bytes and take the candidate over it.
    texture->pixels.resize(kSkinCacheBudgetBytes);
    out->model.parts[0].diffuse_texture = texture;
    out->model.parts[0].normal_texture = texture;
    return true;
  };
  std::string log;
  EXPECT_EQ(nullptr, candidate("giant", &log));
  EXPECT_EQ("[overrides] " + msh_path("giant") + ": Skin candidate exceeds cache budget; original model retained\n", log);
  EXPECT_EQ(nullptr, candidate("giant", &log));
  EXPECT_EQ("", log);
  EXPECT_EQ(1, loads_);
}

TEST(SkinCandidateBytes, Accounting) {
  SkinModel skin;
  skin.bindings.resize(2);
  skin.model.parts.resize(2);
  skin.model.parts[0].vertices.resize(3);
  skin.model.parts[1].vertices.resize(6);
  auto shared = std::make_shared<Texture>();
  shared->pixels.resize(100);
  auto normal = std::make_shared<Texture>();
  normal->pixels.resize(10);
  skin.model.parts[0].diffuse_texture = shared;
  skin.model.parts[1].diffuse_texture = shared;  // counted once
  skin.model.parts[1].normal_texture = normal;
  skin.weights = {std::vector<SkinCorner>(3), std::vector<SkinCorner>(6)};
  // 144 for bindings, 360 for the nine vertices, 110 for the two distinct textures and 288 for the
  // nine weight corners: 902 bytes. Counting the shared texture twice would give 1002.
  EXPECT_EQ(2u * 72 + 9 * 40 + 100 + 10 + 9 * 32, skin_candidate_bytes(skin));
}

}  // namespace
}  // namespace kestrin::overrides

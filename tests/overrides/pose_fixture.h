#pragma once

// Guest state for the pose capture and emitter hooks and the command pose
// store: a mesh of three parts registered in the guest mesh registry, the
// record pointer, camera and offset word at their fixed addresses, part
// matrices at a3, a two-bone skin candidate written under a temporary
// override root, and verbs that pass the hooks the way the game does
// (capture part p, emit part p's commands, draw part p).

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "overrides/command_pose_store.h"
#include "overrides/guest_meshes.h"
#include "overrides/model_hooks.h"
#include "overrides/pose_hooks.h"
#include "overrides/pose_store.h"
#include "overrides/skin_candidates.h"
#include "runtime/host_case.h"
#include "tests/overrides/model_hooks_fixture.h"
#include "tests/overrides/msh_writer.h"
#include "tests/overrides/skin_fixture.h"
#include "tests/support/test_support.h"

namespace pose_fixture {

using kestrin::overrides::CommandPose;

inline constexpr uint32_t kCamera = 0x08BB1E00;
inline constexpr uint32_t kRecordPointer = 0x08BB1E5C;
inline constexpr uint32_t kOffsetWord = 0x08C38270;
inline constexpr uint32_t kFirstCall = 0x08905FFC;
inline constexpr uint32_t kSecondCall = 0x08906058;
inline constexpr uint32_t kMatrices = 0x08480000;  // part p's at + 64 p
inline constexpr uint32_t kList = 0x08490000;      // part p's four words at + 16 p

struct Switches {
  bool root = true;         // KESTRIN_OVERRIDE_ROOT
  bool commands = true;     // KESTRIN_TRACE_COMMAND_POSES
  bool submissions = false; // KESTRIN_TRACE_MODEL_SUBMISSIONS
};

// Empties every store, cache and trace the hooks reach, and reads the
// switches again.
inline void reset_pose_state() {
  using namespace kestrin::overrides;
  command_pose_store().clear();
  pose_submission_state() = {};
  skin_pose_store().clear();
  trace_pose_store().clear();
  reset_skin_candidates();
  clear_guest_meshes();
  reset_command_pose_traces();
  reset_pose_capture_trace();
  tervalo::reset_host_case_cache();
}

class PoseRig {
 public:
  explicit PoseRig(Switches switches = {}, const std::string& name = "kv_trooper")
      : root_env_("KESTRIN_OVERRIDE_ROOT", switches.root ? std::optional(dir_.path().string()) : std::nullopt),
        commands_env_("KESTRIN_TRACE_COMMAND_POSES",
                      switches.commands ? std::optional(commands_path()) : std::nullopt),
        submissions_env_("KESTRIN_TRACE_MODEL_SUBMISSIONS",
                         switches.submissions ? std::optional(submissions_path()) : std::nullopt),
        name_(name) {
    reset_pose_state();
    mesh.segments = 3;
    for (uint32_t p = 0; p < 3; ++p) segment(p, 2);
    rig.words(kRecordPointer, {mesh.record});
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    floats(kCamera, identity);
    for (uint32_t p = 0; p < 3; ++p) {
      std::array<float, 16> part = identity;
      part[12] = static_cast<float>(p);
      floats(kMatrices + 64 * p, part);
    }
  }
  ~PoseRig() { reset_pose_state(); }

  std::string commands_path() const { return (dir_.path() / "poses.jsonl").string(); }
  std::string submissions_path() const { return (dir_.path() / "submissions.jsonl").string(); }

  // The two-bone skin as the mesh's replacement.
  void write_skin(const std::string& bindings = skin_fixture::kTwoBoneBindings) {
    const auto folder = dir_.path() / "models" / name_;
    std::filesystem::create_directories(folder);
    msh_writer::write(folder / "model.msh", msh_writer::encode(skin_fixture::two_bone_file()));
    test_support::write_file(folder / "model.bindings", bindings);
  }
  // Writes the record and registers the mesh.
  bool register_mesh() {
    mesh.write(rig);
    kestrin::overrides::GuestMesh m;
    m.name = name_;
    m.record = mesh.record;
    m.key = mesh.key;
    m.vertex_base = mesh.vertex_base;
    m.index_base = mesh.index_base;
    m.vertex_count = mesh.vertex_count;
    m.index_count = mesh.index_count;
    m.stride = mesh.stride();
    return kestrin::overrides::record_guest_mesh(rig.rt, m);
  }
  // The usual scene: skin files and the registered mesh.
  void ready() {
    write_skin();
    register_mesh();
  }
  // Segment p: `triangles`, first vertex 4 p, first index 6 p.
  void segment(uint32_t p, uint32_t triangles) { mesh.segment(rig, p, triangles, 4 * p, 6 * p); }
  void floats(uint32_t address, const std::array<float, 16>& values) {
    for (uint32_t i = 0; i < 16; ++i) rig.rt.memory.write32(address + 4 * i, std::bit_cast<uint32_t>(values[i]));
  }

  uint32_t vertex_address(uint32_t p) const { return mesh.vertex_base + 4 * p * mesh.stride(); }
  uint32_t index_address(uint32_t p) const { return mesh.index_base + 12 * p; }
  uint32_t argument(uint32_t p) const {
    const uint32_t triangles = rig.rt.memory.read32(mesh.table + 16 * p + 4);
    return triangles != 0 ? (triangles + 2) | 0x40000 : 0;
  }
  uint32_t command_address(uint32_t p) const { return kList + 16 * p + 12; }

  // The part function entered for part p (a0, a1 complete the key).
  void capture(uint32_t p, uint32_t a0 = 7, uint32_t a1 = 9) {
    rig.reg(4) = a0;
    rig.reg(5) = a1;
    rig.reg(6) = p;
    rig.reg(7) = kMatrices + 64 * p;
    rig.reg(31) = 0x08904444;
    kestrin::overrides::capture_pose_snapshot(rig.rt, rig.context);
  }
  // The command writer storing part p's four words from the part function.
  void emit(uint32_t p, uint32_t ra = kFirstCall) {
    const uint32_t va = vertex_address(p);
    rig.reg(2) = kList + 16 * p;
    rig.reg(3) = 0x04000000 | argument(p);
    rig.reg(11) = (va >> 8) & 0x001F0000;
    rig.reg(12) = va & 0x00FFFFFF;
    rig.reg(7) = index_address(p);
    rig.reg(31) = ra;
    kestrin::overrides::record_emitter_pose(rig.rt, rig.context);
  }
  // Part p's capture and commands.
  void submit(uint32_t p) {
    capture(p);
    emit(p);
  }
  void submit_all() {
    for (uint32_t p = 0; p < 3; ++p) submit(p);
  }
  // The draw of part p's PRIM word.
  CommandPose consume(uint32_t p) {
    return kestrin::overrides::consume_command_pose(rig.rt, command_address(p), vertex_address(p),
                                                    index_address(p), argument(p));
  }

  std::vector<std::string> debug_lines() const { return hook_test::file_lines(commands_path() + ".debug.jsonl"); }
  std::vector<std::string> pose_lines() const { return hook_test::file_lines(commands_path()); }
  std::vector<std::string> sample_lines() const { return hook_test::file_lines(submissions_path()); }

  test_support::ScopedTempDir dir_;
  hook_test::HookRig rig;
  hook_test::MeshRecord mesh;

 private:
  test_support::ScopedEnv root_env_;
  test_support::ScopedEnv commands_env_;
  test_support::ScopedEnv submissions_env_;
  std::string name_;
};

}  // namespace pose_fixture

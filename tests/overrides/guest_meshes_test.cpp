// The model-load hook, the registry it fills and the "load" line.

#include "overrides/guest_meshes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "overrides/model_hooks.h"
#include "overrides/model_traces.h"
#include "tests/overrides/model_hooks_fixture.h"
#include "tests/support/test_support.h"

namespace {

using hook_test::HookRig;
using hook_test::MeshRecord;
using kestrin::overrides::find_guest_mesh;
using kestrin::overrides::find_mesh_segment_for_draw;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Runs the model-load hook over mesh records written into emulated RAM, then checks the registry,
// the two lookups and the trace lines. load() puts the rig at the load site and calls the hook;
// the tests then read back what it kept. Members are built in declaration order because each path
// depends on the one before: directory, file, environment variable. Registry and traces outlive a
// test, so the fixture resets both before and after it, the second time while directory and
// variable still exist.
class GuestMeshRecording : public ::testing::Test {
 public:
  GuestMeshRecording()
      : file_((dir_.path() / "resources.jsonl").string()), env_("KESTRIN_TRACE_RENDER_RESOURCES", file_) {
    kestrin::overrides::reset_model_traces();
    kestrin::overrides::clear_guest_meshes();
  }
  ~GuestMeshRecording() override {
    kestrin::overrides::clear_guest_meshes();
    kestrin::overrides::reset_model_traces();
  }
  void load(const MeshRecord& mesh, uint32_t sp = 0x08400000) {
    mesh.pass_load_site(rig_, sp);
    kestrin::overrides::record_model_load(rig_.rt, rig_.context);
  }
  size_t registered() {
    std::lock_guard lock(kestrin::overrides::guest_mesh_mutex());
    return kestrin::overrides::guest_mesh_registry().size();
  }
  std::vector<std::string> lines() { return hook_test::file_lines(file_); }

  ScopedTempDir dir_;
  std::string file_;
  ScopedEnv env_;
  HookRig rig_;
};

// The quotes in the name must reach the registry raw and the trace line escaped, so the line is
// compared as text before it is parsed.
TEST_F(GuestMeshRecording, RecordsTheMeshUnderTheCurrentNameAndTracesItsLoad) {
  rig_.name(0x08100100, "drone \"a\"");
  rig_.reg(16) = 0x08100000;
  rig_.reg(2) = 0x08100100;
  kestrin::overrides::capture_model_name(rig_.rt, rig_.context);
  MeshRecord mesh;
  mesh.segments = 200;
  mesh.vertex_count = 3;
  mesh.index_count = 4;
  mesh.write(rig_);
  for (uint32_t s = 0; s < 200; ++s) mesh.segment(rig_, s, 2, 0, s);
  for (uint32_t w = 0; w < 18; ++w) rig_.words(mesh.vertex_base + 4 * w, {w + 1000});
  load(mesh);

  const auto found = find_guest_mesh(rig_.rt, mesh.record);
  ASSERT_TRUE(found);
  EXPECT_EQ("drone \"a\"", found->name);
  EXPECT_EQ(24u, found->stride);
  const auto text = lines();
  ASSERT_EQ(1u, text.size());
  EXPECT_EQ(0u, text[0].find("{\"event\":\"load\",\"name\":\"drone \\\"a\\\"\",\"record\":" +
                             std::to_string(mesh.record) + ",\"key\":51966,"))
      << text[0];
  const auto json = nlohmann::json::parse(text[0]);
  // The line holds four numbers per segment and stops after 128 of the 200, giving 512; index 508
  // is 4 * 127, the start of the last segment kept.
  EXPECT_EQ(512u, json["parts"].size());
  EXPECT_EQ(0x100u + 127, json["parts"][508]);
  // Three vertices of 24 bytes make 72 bytes, or 18 words; word 17 was written as 17 + 1000.
  ASSERT_EQ(18u, json["vertex_words"].size());
  EXPECT_EQ(1017u, json["vertex_words"][17]);
  EXPECT_EQ(3u, json["vertex_count"]);
  EXPECT_EQ(24u, json["stride"]);
}

TEST_F(GuestMeshRecording, RefusesRecordsItCannotReadOrThatDoNotHold) {
  struct Case {
    const char* what;
    MeshRecord mesh;
    uint32_t s4;
    uint32_t sp;
    uint32_t key_at_sp;  // 0: the mesh's key
  };
  MeshRecord base;
  auto with = [&](auto change) {
    MeshRecord m = base;
    change(m);
    return m;
  };
  const Case cases[] = {
      {"record at 0", base, 0, 0x08400000, 0},
      {"record in the last 27 bytes of RAM", base, hook_test::kRamEnd - 27, 0x08400000, 0},
      {"stack unmapped", base, base.record, 0x00000100, 0},
      {"key word differs", base, base.record, 0x08400000, 0xBEEF},
      {"1,000,001 vertices", with([](MeshRecord& m) { m.vertex_count = 1000001; }), base.record,
       0x08400000, 0},
      {"3,000,001 indices", with([](MeshRecord& m) { m.index_count = 3000001; }), base.record,
       0x08400000, 0},
      {"vertices run past RAM", with([](MeshRecord& m) { m.vertex_base = hook_test::kRamEnd - 24 * 99; }),
       base.record, 0x08400000, 0},
      {"indices run past RAM", with([](MeshRecord& m) { m.index_base = hook_test::kRamEnd - 2; }),
       base.record, 0x08400000, 0},
      {"1,000,000 vertices of 32 bytes past RAM",
       with([](MeshRecord& m) { m.vertex_count = 1000000, m.vertex_base = 0x09000000, m.size_byte = 0; }),
       base.record, 0x08400000, 0},
  };
  for (const Case& c : cases) {
    // A new rig keeps one case's guest memory out of the next. The registry is not cleared in
    // between, so an entry wrongly kept fails the later cases too.
    HookRig rig;
    c.mesh.write(rig);
    c.mesh.pass_load_site(rig, c.sp);
    if (c.key_at_sp != 0) rig.words(c.sp, {c.key_at_sp});
    // Set after pass_load_site so that the case's s4 is the record address the hook sees.
    rig.reg(20) = c.s4;
    kestrin::overrides::record_model_load(rig.rt, rig.context);
    EXPECT_EQ(0u, registered()) << c.what;
  }
  EXPECT_TRUE(lines().empty());
}

// Both records share one vertex_base, which identifies the entry: the second load takes it over,
// and the first record is no longer found although its memory is unchanged.
TEST_F(GuestMeshRecording, AReloadReplacesTheEntryAndAChangedRecordStopsMatching) {
  MeshRecord first;
  first.write(rig_);
  first.segment(rig_, 1, 4, 20, 50);
  load(first);
  MeshRecord second = first;
  second.record = 0x08500810;
  second.table = 0x08500900;
  second.write(rig_);
  second.segment(rig_, 1, 4, 20, 50);
  load(second);
  EXPECT_EQ(1u, registered());
  EXPECT_FALSE(find_guest_mesh(rig_.rt, first.record));
  ASSERT_TRUE(find_guest_mesh(rig_.rt, second.record));
  // Segment 1 starts at vertex 20 and index 50: 20 * 24 = 480 bytes into the vertices, 50 * 2 =
  // 100 into the indices.
  EXPECT_TRUE(find_mesh_segment_for_draw(rig_.rt, second.vertex_base + 20 * 24, second.index_base + 100,
                                         0x40006));
  // Only guest memory changes, with no new load, so both lookups have to compare their entry with
  // the live record.
  rig_.rt.memory.write8(second.record + 24, 0);  // now 32-byte vertices
  EXPECT_FALSE(find_guest_mesh(rig_.rt, second.record));
  EXPECT_FALSE(find_mesh_segment_for_draw(rig_.rt, second.vertex_base + 20 * 24, second.index_base + 100,
                                          0x40006));
  EXPECT_EQ(2u, lines().size());
}

TEST_F(GuestMeshRecording, AFullRegistryRefusesNewBuffersUntilRecordsStopValidating) {
  // Slots are 32 bytes apart, enough for one 24-byte vertex, or for a record with the key word 4
  // bytes below it. index_base is shared, so vertex_base alone tells the buffers apart.
  auto mesh_number = [](uint32_t k) {
    MeshRecord m;
    m.record = 0x08800010 + 32 * k;
    m.vertex_base = 0x08900000 + 32 * k;
    m.index_base = 0x08A00000;
    m.vertex_count = 1;
    m.index_count = 1;
    return m;
  };
  for (uint32_t k = 0; k < 4096; ++k) {
    const MeshRecord m = mesh_number(k);
    m.write(rig_);
    load(m);
  }
  const MeshRecord extra = mesh_number(5000);
  extra.write(rig_);
  load(extra);
  EXPECT_EQ(4096u, registered());
  EXPECT_EQ(4096u, lines().size());  // no line for the refused mesh
  load(mesh_number(7));  // a reload into a registered buffer
  EXPECT_EQ(4097u, lines().size());
  rig_.words(mesh_number(3).record - 4, {0xBEEF});  // the game reused two records
  rig_.words(mesh_number(9).record - 4, {0xBEEF});
  // This load drops the two records whose key word changed and adds its own: 4096 - 2 + 1 = 4095.
  load(extra);
  EXPECT_EQ(4095u, registered());
  EXPECT_TRUE(find_guest_mesh(rig_.rt, extra.record));
  EXPECT_FALSE(find_guest_mesh(rig_.rt, mesh_number(3).record));
  EXPECT_EQ(4098u, lines().size());
}

TEST_F(GuestMeshRecording, HighAddressWindowsAreRecordedButNeverMatched) {
  MeshRecord mesh;
  mesh.vertex_base = 0x48600000;  // the same RAM through another window
  mesh.index_base = 0x48700000;
  mesh.write(rig_);
  // Starting at vertex 0 and index 0 makes the bases themselves the draw's addresses, so a wrong
  // offset cannot explain the missing match.
  mesh.segment(rig_, 0, 4, 0, 0);
  load(mesh);
  EXPECT_EQ(1u, registered());
  EXPECT_FALSE(find_mesh_segment_for_draw(rig_.rt, 0x48600000, 0x48700000, 0x40006));
  EXPECT_FALSE(find_mesh_segment_for_draw(rig_.rt, 0x08600000, 0x08700000, 0x40006));
}

TEST_F(GuestMeshRecording, SegmentTablesTooLongOrUnreadableMatchNothing) {
  MeshRecord lower;
  lower.write(rig_);
  lower.segment(rig_, 0, 4, 40, 0);
  load(lower);
  MeshRecord upper;  // greater vertex_base, also contains the draw
  upper.record = 0x08500810;
  upper.table = 0x08500900;
  // One vertex further on, so vertex 39 here lies at 24 + 39 * 24 = 960 bytes, the address of
  // vertex 40 in the lower mesh.
  upper.vertex_base = lower.vertex_base + 24;
  upper.write(rig_);
  upper.segment(rig_, 0, 4, 39, 0);
  upper.segment(rig_, 1, 4, 39, 0);
  load(upper);
  const uint32_t v = lower.vertex_base + 40 * 24;
  const auto hit = find_mesh_segment_for_draw(rig_.rt, v, lower.index_base, 0x40006);
  ASSERT_TRUE(hit);
  EXPECT_EQ(upper.record, hit->mesh.record);  // the greater vertex_base first
  EXPECT_EQ(0u, hit->segment);
  // A refused table must not end the search, which goes on to the lower mesh. 0x10000000 segments
  // of 16 bytes are 2^32 bytes, a size that wraps to 0 in 32 bits.
  for (uint32_t count : {4097u, 0xFFFFFFFFu, 0x10000000u}) {
    rig_.words(upper.record + 12, {count});
    const auto next = find_mesh_segment_for_draw(rig_.rt, v, lower.index_base, 0x40006);
    ASSERT_TRUE(next) << count;
    EXPECT_EQ(lower.record, next->mesh.record) << count;
  }
  // The count returns to 2 so that only the table address is at fault: the last 16 bytes of RAM
  // hold one segment, not two.
  rig_.words(upper.record + 12, {2});
  rig_.words(upper.record, {hook_test::kRamEnd - 16});  // a table running off RAM
  EXPECT_EQ(lower.record, find_mesh_segment_for_draw(rig_.rt, v, lower.index_base, 0x40006)->mesh.record);
}

}  // namespace

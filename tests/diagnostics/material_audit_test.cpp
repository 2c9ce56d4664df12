/*
 * Checks the material audit from its settings to its JSON report. Draws are grouped by a key built
 * from register words, with counts and a vblank range held for each key, and the report derives
 * its totals from those keys. Some tests work on a MaterialAudit of their own; the others go
 * through the shared audit, which material_audit_begin sets up from the environment and must
 * therefore be called after the variables are set.
 */
#include "diagnostics/material_audit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

namespace tervalo {
namespace {

namespace fs = std::filesystem;
using test_support::error_text;
using test_support::read_file;
using test_support::ScopedEnv;

// A frame source for tests in which the vblank does not matter.
uint64_t frame_zero() { return 0; }

class MaterialAuditTest : public testing::Test {
 protected:
  test_support::ScopedTempDir temp_;
  // Initialised from temp_, so it has to be declared after it.
  const fs::path dir_ = temp_.path();
};

TEST(MaterialAuditStart, IsAnUnsignedDecimalNumber) {
  struct Case {
    const char* text;
    uint64_t value;
    const char* message;
  };
  // The messages have two origins. Text that std::stoull cannot convert, or that exceeds 64 bits,
  // surfaces with the library's own wording; empty text, a minus sign and trailing characters get
  // the audit's message.
  const Case cases[] = {
      {"0", 0, ""},
      {"120", 120, ""},
      {"18446744073709551615", 18446744073709551615ULL, ""},
      {"", 0, "Invalid material audit start"},
      {"-1", 0, "Invalid material audit start"},
      {" -1", 0, "Invalid material audit start"},  // would wrap to 2^64 - 1
      {"12x", 0, "Invalid material audit start"},
      {"x", 0, "invalid stoull argument"},
      {"18446744073709551616", 0, "stoull argument out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t value = 0;
    EXPECT_EQ(c.message, error_text([&] { value = parse_material_audit_start(c.text); }));
    // The value is compared only where no error is expected, since a throw leaves it at its
    // initial 0.
    if (c.message[0] == '\0') {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST_F(MaterialAuditTest, OnlyAPathStartsAnAuditAndItNeedsAFrameSource) {
  {
    ScopedEnv off("KESTRIN_MATERIAL_AUDIT", "");
    // With an empty path no audit starts, so the missing frame source is not an error here.
    material_audit_begin(nullptr);
    EXPECT_FALSE(material_audit_active());
  }
  ScopedEnv on("KESTRIN_MATERIAL_AUDIT", (dir_ / "audit.json").string());
  EXPECT_EQ("Material report requires frame source", error_text([] { material_audit_begin(nullptr); }));
  // The refused start must not leave a half-started audit active.
  EXPECT_FALSE(material_audit_active());
  material_audit_begin(frame_zero);
  EXPECT_TRUE(material_audit_active());
}

TEST_F(MaterialAuditTest, EmptyAuditReportAndItsDirectoryAreWrittenAtTheEnd) {
  // The "reports" directory does not exist yet, so writing the report has to create it.
  const fs::path report = dir_ / "reports" / "audit.json";
  ScopedEnv on("KESTRIN_MATERIAL_AUDIT", report.string());
  material_audit_begin(frame_zero);
  material_audit_write_report();
  EXPECT_EQ(
      "{\n\"format\":\"kestrin-material-audit009\",\"raster_modified\":false,\"draws\":0,"
      "\"non_through_non_clear_draws\":0,\"world_with_normals\":0,\"world_lighting_enabled\":0,"
      "\"world_lit_with_normals\":0,\"world_lit_separate_specular\":0,\"world_textured\":0,"
      "\"dropped_unique_state_draws\":0,\n\"states\":[\n\n]}\n",
      read_file(report));
  // No temporary file may remain beside the finished report.
  EXPECT_FALSE(fs::exists(dir_ / "reports" / "audit.json.tmp"));
}

TEST_F(MaterialAuditTest, ReportTotalsFollowTheKeys) {
  MaterialAudit audit;
  // vertex type 0x800000 is through mode; 0x60 a normal format; 0x1C colour.
  audit.states[{0x00000060, 1, 1, 1, 0, 7, 0xFFFFFF, 0x3}] = {5, 30, 2, 9};
  // After the vertex type the key holds lighting, light mode, textured, clear, material update,
  // specular colour and light mask. The value holds draws, vertices, first vblank and last vblank.
  audit.states[{0x0080001C, 0, 0, 1, 0, 0, 0, 0}] = {2, 8, 1, 1};
  audit.states[{0x00000000, 1, 0, 0, 1, 0, 0, 0}] = {4, 12, 3, 3};  // clear
  audit.states[{0x0000001C, 0, 1, 0, 0, 0, 0, 0}] = {3, 9, 4, 4};  // unlit, untextured
  audit.dropped = 6;
  write_material_audit_json(audit, dir_ / "audit.json");
  // Draws are 5 + 2 + 4 + 3 = 14. Leaving out the through-mode and clear states gives 5 + 3 = 8,
  // and only the 5 lit draws have normals and a texture. The states come out in key order, not in
  // the order they were added: vertex types 0, 28, 96, 8388636.
  EXPECT_EQ(
      "{\n\"format\":\"kestrin-material-audit009\",\"raster_modified\":false,\"draws\":14,"
      "\"non_through_non_clear_draws\":8,\"world_with_normals\":5,\"world_lighting_enabled\":5,"
      "\"world_lit_with_normals\":5,\"world_lit_separate_specular\":5,\"world_textured\":5,"
      "\"dropped_unique_state_draws\":6,\n\"states\":[\n"
      "{\"vertex_type\":0,\"normal_format\":0,\"color_format\":0,\"through\":0,\"lighting\":1,"
      "\"lightmode\":0,\"textured\":0,\"clear\":1,\"material_update\":0,\"specular_rgb\":0,"
      "\"light_mask\":0,\"draws\":4,\"submitted_vertices\":12,\"first_vblank\":3,\"last_vblank\":3},\n"
      "{\"vertex_type\":28,\"normal_format\":0,\"color_format\":7,\"through\":0,\"lighting\":0,"
      "\"lightmode\":1,\"textured\":0,\"clear\":0,\"material_update\":0,\"specular_rgb\":0,"
      "\"light_mask\":0,\"draws\":3,\"submitted_vertices\":9,\"first_vblank\":4,\"last_vblank\":4},\n"
      "{\"vertex_type\":96,\"normal_format\":3,\"color_format\":0,\"through\":0,\"lighting\":1,"
      "\"lightmode\":1,\"textured\":1,\"clear\":0,\"material_update\":7,\"specular_rgb\":16777215,"
      "\"light_mask\":3,\"draws\":5,\"submitted_vertices\":30,\"first_vblank\":2,\"last_vblank\":9},\n"
      "{\"vertex_type\":8388636,\"normal_format\":0,\"color_format\":7,\"through\":1,\"lighting\":0,"
      "\"lightmode\":0,\"textured\":1,\"clear\":0,\"material_update\":0,\"specular_rgb\":0,"
      "\"light_mask\":0,\"draws\":2,\"submitted_vertices\":8,\"first_vblank\":1,\"last_vblank\":1}\n"
      "]}\n",
      read_file(dir_ / "audit.json"));
}

TEST(MaterialKey, ComesFromTheRegisterWordsAndOrdersUnsigned) {
  std::array<uint32_t, 256> registers{};
  // Each word carries its register number in the top byte, which must not reach the key:
  // 0x12800163 becomes 0x800163.
  registers[0x12] = 0x12800163;  // command byte dropped
  registers[0x17] = 0x17000003;
  registers[0x5E] = 0x5E000001;
  registers[0x1E] = 0x1E000000;
  registers[0xD3] = 0xD3000301;
  registers[0x53] = 0x5300000F;
  registers[0x57] = 0x57ABCDEF;
  registers[0x18] = 0x18000001;
  registers[0x1A] = 0x1A000003;
  // Fields are cut down to their meaningful bits: the 0x0F in register 0x53 becomes 7, and the 3
  // in 0x17 becomes 1. The light mask takes one bit per register from 0x18 on, so 0x18 and 0x1A
  // give 0b0101 even though 0x1A holds 3.
  EXPECT_EQ((MaterialKey{0x800163, 1, 1, 0, 1, 7, 0xABCDEF, 0b0101}), material_key(registers));
  // A signed comparison would treat 0x80000000 as negative and sort it first.
  EXPECT_TRUE(material_key_less({0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0x80000000}));
  EXPECT_TRUE(material_key_less({0, 0xFFFFFFFF}, {1, 0}));
  // A key must not be less than itself, or an ordered container could not recognise equal keys.
  EXPECT_FALSE(material_key_less({1, 0}, {1, 0}));
}

// All other registers stay zero, so keys made from these arrays differ only in the vertex type.
std::array<uint32_t, 256> with_vertex_type(uint32_t vertex_type) {
  std::array<uint32_t, 256> registers{};
  registers[0x12] = vertex_type;
  return registers;
}

TEST(MaterialAuditAddDraw, CountsDrawsVerticesAndTheVblankRange) {
  MaterialAudit audit;
  // The vblanks arrive out of order on purpose: the range is a minimum and a maximum, so 7, 3, 12
  // gives 3 to 12. The draw without vertices at 9 adds neither a draw nor a key, which leaves 3
  // draws and 6 + 4 + 2 = 12 vertices.
  material_audit_add_draw(audit, 7, with_vertex_type(0x11C), 6);
  material_audit_add_draw(audit, 3, with_vertex_type(0x11C), 4);
  material_audit_add_draw(audit, 9, with_vertex_type(0x11C), 0);  // counts nothing
  material_audit_add_draw(audit, 12, with_vertex_type(0x11C), 2);
  ASSERT_EQ(1u, audit.states.size());
  const MaterialStats& stats = audit.states.begin()->second;
  EXPECT_EQ(3u, stats.draws);
  EXPECT_EQ(12u, stats.submitted_vertices);
  EXPECT_EQ(3u, stats.first_vblank);
  EXPECT_EQ(12u, stats.last_vblank);
}

TEST(MaterialAuditAddDraw, TheKeyAfterTheLastIsDroppedWhileKnownKeysCount) {
  MaterialAudit audit;
  // Fills the table exactly to its limit, with one draw for each vertex type.
  for (uint32_t type = 0; type < MaterialAudit::kMaximumKeys; ++type) {
    material_audit_add_draw(audit, 1, with_vertex_type(type), 3);
  }
  material_audit_add_draw(audit, 2, with_vertex_type(5000), 3);
  material_audit_add_draw(audit, 2, with_vertex_type(6000), 3);
  material_audit_add_draw(audit, 2, with_vertex_type(5000), 3);
  material_audit_add_draw(audit, 2, with_vertex_type(4095), 3);
  EXPECT_EQ(MaterialAudit::kMaximumKeys, audit.states.size());
  // Dropped counts draws, not distinct keys: type 5000 twice and type 6000 once.
  EXPECT_EQ(3u, audit.dropped);
  EXPECT_EQ(0u, audit.states.count(MaterialKey{5000}));
  // A key that is already in the table keeps counting when the table is full.
  EXPECT_EQ(2u, audit.states.at(MaterialKey{4095}).draws);
  EXPECT_EQ(2u, audit.states.at(MaterialKey{4095}).last_vblank);
}

// The audit takes its frame source as a plain function, so the test moves the clock through this
// global.
uint64_t test_vblank = 0;
uint64_t test_frame() { return test_vblank; }

TEST_F(MaterialAuditTest, RecordedDrawsStartAtTheStartVblank) {
  ScopedEnv on("KESTRIN_MATERIAL_AUDIT", (dir_ / "audit.json").string());
  ScopedEnv start("KESTRIN_MATERIAL_AUDIT_START", "5");
  material_audit_begin(&test_frame);
  // Of the vblanks 1 to 8 only 5, 6, 7 and 8 reach the start, which gives 4 draws; the start
  // itself is included.
  for (test_vblank = 1; test_vblank <= 8; ++test_vblank) {
    material_audit_record_draw(with_vertex_type(0x11C), 3);
  }
  const MaterialAudit audit = material_audit_snapshot();
  ASSERT_EQ(1u, audit.states.size());
  EXPECT_EQ(4u, audit.states.begin()->second.draws);
  EXPECT_EQ(5u, audit.states.begin()->second.first_vblank);
  EXPECT_EQ(8u, audit.states.begin()->second.last_vblank);

  ScopedEnv off("KESTRIN_MATERIAL_AUDIT", std::nullopt);
  // Starting again with the path unset drops the states recorded before, so the snapshot below is
  // empty.
  material_audit_begin(&test_frame);
  material_audit_record_draw(with_vertex_type(0x11C), 3);  // no audit: nothing
  EXPECT_TRUE(material_audit_snapshot().states.empty());
}

TEST_F(MaterialAuditTest, EmptyPathIsRefused) {
  EXPECT_EQ("Empty material report path", error_text([] { write_material_audit_json({}, ""); }));
}

}  // namespace
}  // namespace tervalo

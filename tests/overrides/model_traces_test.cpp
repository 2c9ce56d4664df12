// The model-name capture and the model trace on synthetic guest memory.

#include "overrides/model_traces.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "overrides/model_hooks.h"
#include "tests/overrides/model_hooks_fixture.h"
#include "tests/support/test_support.h"

namespace {

using hook_test::HookRig;
using kestrin::overrides::capture_model_name;
using kestrin::overrides::current_model_name;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Registers are set by their MIPS number throughout: 2 is v0, 16 is s0, 19 is s3 and 29 is sp.
constexpr uint32_t kRecord = 0x08100000;  // s0
constexpr uint32_t kName = 0x08100100;    // v0

// Turns the capture on through root_, which as a member is set before the constructor body calls
// the reset. The reset does not clear a captured name (ModelNameCaptureOff expects it to stay), so
// capture() plants a known one first.
class ModelNameCapture : public ::testing::Test {
 public:
  ModelNameCapture() { kestrin::overrides::reset_model_traces(); }
  ~ModelNameCapture() override { kestrin::overrides::reset_model_traces(); }
  // Captures "previous" first, so an emptied name shows.
  std::string capture(HookRig& rig, uint32_t s0, uint32_t v0) {
    // The longest name in the cases, 512 characters and a 0 byte at 0x08100100, ends at
    // 0x08100300, so it can't overwrite "previous" at 0x08100400.
    rig.name(0x08100400, "previous");
    // A second record address, apart from kRecord. Nothing writes its word 16, so this first
    // capture needs fresh rig memory to read as 0 there.
    rig.reg(16) = 0x08100800;
    rig.reg(2) = 0x08100400;
    capture_model_name(rig.rt, rig.context);
    // Proves that the hook runs and accepts a good name; without it, an empty result below could
    // also mean that the capture was off.
    EXPECT_EQ("previous", current_model_name());
    rig.reg(16) = s0;
    rig.reg(2) = v0;
    capture_model_name(rig.rt, rig.context);
    return current_model_name();
  }
  ScopedEnv root_{"KESTRIN_OVERRIDE_ROOT", "/nonexistent"};
};

TEST_F(ModelNameCapture, KeepsPrintableNamesOfAtMost511Characters) {
  struct Case {
    const char* what;
    // Built with an explicit length, because a plain C string would stop at the 0 byte:
    // "soldier_a\0" with length 10 is nine characters and the terminator.
    std::string bytes;  // written at v0, no 0 byte added
    uint32_t word16;
    std::string expected;
  };
  // In the 0x80 row the literal is split after \x80, since a following b would be taken as one
  // more hex digit of the escape.
  const Case cases[] = {
      {"plain", std::string("soldier_a\0", 10), 0, "soldier_a"},
      {"511 characters", std::string(511, 'n') + '\0', 0, std::string(511, 'n')},
      {"512 characters", std::string(512, 'n') + '\0', 0, ""},
      {"a tab", std::string("a\tb\0", 4), 0, ""},
      {"byte 0x80", std::string("a\x80" "b\0", 4), 0, ""},
      {"record word 16 not 0", std::string("soldier_a\0", 10), 1, ""},
      {"empty name", std::string("\0", 1), 0, ""},
  };
  for (const Case& c : cases) {
    HookRig rig;
    rig.bytes(kName, c.bytes);
    rig.words(kRecord + 16, {c.word16});
    EXPECT_EQ(c.expected, capture(rig, kRecord, kName)) << c.what;
  }
}

TEST_F(ModelNameCapture, BadAddressesEmptyTheNameWithoutReadingOutside) {
  struct Case {
    const char* what;
    uint32_t s0;
    uint32_t v0;
    std::string tail;  // written to end at the end of RAM
  };
  // With 27 bytes left, word 16 (bytes 16 to 19) would still lie in RAM, yet the row expects the
  // record to be refused. The unterminated name fills the last 4 bytes, and 0xFFFFFFFE reaches
  // address 0 after two bytes.
  const Case cases[] = {
      {"record at 0", 0, kName, ""},
      {"record in the last 27 bytes of RAM", hook_test::kRamEnd - 27, kName, ""},
      {"name unmapped", kRecord, 0x00000040, ""},
      {"name without 0 byte at the end of RAM", kRecord, hook_test::kRamEnd - 4, "abcd"},
      {"name pointer wraps", kRecord, 0xFFFFFFFE, ""},
  };
  for (const Case& c : cases) {
    HookRig rig;
    rig.name(kName, "soldier_a");
    // Places the tail so that its last byte is the last byte of RAM: "abcd" starts at kRamEnd - 4.
    if (!c.tail.empty()) rig.bytes(hook_test::kRamEnd - static_cast<uint32_t>(c.tail.size()), c.tail);
    EXPECT_EQ("", capture(rig, c.s0, c.v0)) << c.what;
  }
}

TEST(ModelNameCaptureOff, WithoutASwitchTheNameStays) {
  HookRig rig;
  rig.name(kName, "kept");
  rig.reg(16) = kRecord;
  rig.reg(2) = kName;
  {
    // Switched on only within this block, to get "kept" captured before the switches go off.
    const ScopedEnv root("KESTRIN_OVERRIDE_ROOT", "/nonexistent");
    kestrin::overrides::reset_model_traces();
    capture_model_name(rig.rt, rig.context);
  }
  // Two switches are empty and two are unset, so both forms have to count as off.
  const ScopedEnv unset[] = {{"KESTRIN_OVERRIDE_ROOT", ""},
                             {"KESTRIN_TRACE_RENDER_RESOURCES", std::nullopt},
                             {"KESTRIN_TRACE_MODEL_TRANSFORMS", std::nullopt},
                             {"KESTRIN_TRACE_MODEL_SUBMISSIONS", ""}};
  kestrin::overrides::reset_model_traces();
  rig.words(kRecord + 16, {1});  // would empty the name if the hook ran
  capture_model_name(rig.rt, rig.context);
  EXPECT_EQ("kept", current_model_name());
}

// The model trace: an object at the word at sp + 48, its header at s3.
class ModelTrace : public ::testing::Test {
 public:
  // Each address is far enough from the next for the 64 words that the trace reads from arrays and
  // parts.
  static constexpr uint32_t kSp = 0x08200000;
  static constexpr uint32_t kObject = 0x08210000;
  static constexpr uint32_t kHeader = 0x08220000;
  static constexpr uint32_t kParts = 0x08230000;

  // The variable has to name the file before the reset in the body runs; the member order below
  // sees to that.
  ModelTrace() : file_((dir_.path() / "models.jsonl").string()), env_("KESTRIN_TRACE_MODELS", file_) {
    kestrin::overrides::reset_model_traces();
    rig_.words(kSp + 48, {kObject});
    rig_.words(kHeader, {1, 2, 3, 4, 5, 6});
    // Part count 2, part table at offset 20, arrays at 24..48 (48 unmapped).
    rig_.words(kObject, {7, 2, 0, 0, 0, kParts, 0x08240000, 0x08240100, 0x08240200, 0x08240300,
                         0x08240400, 0x08240500, 0x00000100});
    rig_.words(kParts, {0x08250000, 0x08250100});
    rig_.reg(29) = kSp;
    rig_.reg(19) = kHeader;
  }
  // Runs before the members are destroyed, so the directory and the variable still exist during
  // the reset.
  ~ModelTrace() override { kestrin::overrides::reset_model_traces(); }

  // Leaves text pending under the given sp, then puts sp back to kSp, the value under which
  // record() looks a name up.
  void name(const std::string& text, uint32_t sp) {
    rig_.name(0x08260000, text);
    rig_.reg(2) = 0x08260000;
    rig_.reg(29) = sp;
    kestrin::overrides::trace_model_name(rig_.rt, rig_.context);
    rig_.reg(29) = kSp;
  }
  // The default v0 of 1 is the value that gets a line written; the first test passes 2 and expects
  // none.
  void record(uint32_t v0 = 1) {
    rig_.reg(2) = v0;
    kestrin::overrides::trace_model_record(rig_.rt, rig_.context);
  }
  std::vector<nlohmann::json> lines() {
    // parse throws on malformed JSON, so a badly escaped line fails the test that reads it.
    std::vector<nlohmann::json> out;
    for (const std::string& line : hook_test::file_lines(file_)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The order matters: file_ is built from dir_ and env_ from file_, and members are initialised
  // as declared.
  ScopedTempDir dir_;
  std::string file_;
  ScopedEnv env_;
  HookRig rig_;
};

TEST_F(ModelTrace, WritesTheObjectItsArraysAndPartsUnderThePendingName) {
  name("hero \"a\\b\"", kSp);
  record(2);  // v0 not 1: nothing
  record();
  record();  // the name was taken by the first line
  // The raw text is checked too, since parsing would hide which escape was written for the quotes
  // and the backslash.
  const auto text = hook_test::file_lines(file_);
  ASSERT_EQ(2u, text.size());
  EXPECT_NE(std::string::npos, text[0].find("\"name\":\"hero \\\"a\\\\b\\\"\"")) << text[0];
  const auto json = lines();
  EXPECT_EQ(1u, json[0]["sequence"]);
  EXPECT_EQ("hero \"a\\b\"", json[0]["name"]);
  EXPECT_EQ(kObject, json[0]["model"]);
  EXPECT_EQ(nlohmann::json({1, 2, 3, 4, 5, 6}), json[0]["header"]);
  EXPECT_EQ(16u, json[0]["object"].size());
  ASSERT_EQ(8u, json[0]["arrays"].size());
  EXPECT_EQ(20u, json[0]["arrays"][0]["field"]);
  EXPECT_EQ(64u, json[0]["arrays"][0]["words"].size());
  // An unmapped array keeps its entry, with the address 0x100 as 256 and no words.
  EXPECT_EQ(nlohmann::json::parse(R"({"field":48,"address":256,"words":[]})"), json[0]["arrays"][7]);
  ASSERT_EQ(2u, json[0]["parts"].size());
  EXPECT_EQ(1u, json[0]["parts"][1]["index"]);
  EXPECT_EQ(0x08250100u, json[0]["parts"][1]["address"]);
  EXPECT_EQ(64u, json[0]["parts"][1]["words"].size());
  // Numbers count written lines: the refused record(2) used none, so the two lines are 1 and 2.
  EXPECT_EQ(2u, json[1]["sequence"]);
  EXPECT_EQ("", json[1]["name"]);
}

TEST_F(ModelTrace, PartCountsAndTablesItCannotReadGiveNoParts) {
  rig_.words(kObject + 4, {129});
  record();
  // A table of 128 pointers takes 512 bytes, but only 4 are left at kRamEnd - 4.
  rig_.words(kObject + 4, {128});  // 128 parts, but the table runs off RAM
  rig_.words(kObject + 20, {hook_test::kRamEnd - 4});
  record();
  const auto json = lines();
  ASSERT_EQ(2u, json.size());
  EXPECT_TRUE(json[0]["parts"].empty());
  EXPECT_EQ(8u, json[0]["arrays"].size());
  EXPECT_TRUE(json[1]["parts"].empty());
}

TEST_F(ModelTrace, HoldsAtMost64PendingNames) {
  // Steps of 16 give 64 different keys, from kSp to kSp + 1008.
  for (uint32_t k = 0; k < 64; ++k) name("n" + std::to_string(k), kSp + 16 * k);
  name("late", kSp);  // the table is full even though kSp is a key
  record();
  EXPECT_EQ("n0", lines()[0]["name"]);
}

TEST_F(ModelTrace, UnreadableRecordsWriteNothing) {
  struct Case {
    const char* what;
    uint32_t sp;
    uint32_t s3;
    uint32_t object;
  };
  // Each row falls just short or is unmapped: the six header words need 24 bytes and have 20, the
  // 16 object words need 64 and have 60.
  const Case cases[] = {
      {"header unmapped", kSp, 0, kObject},
      {"header in the last bytes of RAM", kSp, hook_test::kRamEnd - 20, kObject},
      {"sp + 48 unmapped", 0xFFFFFF00, kHeader, kObject},
      {"object runs off RAM", kSp, kHeader, hook_test::kRamEnd - 60},
  };
  for (const Case& c : cases) {
    rig_.reg(29) = c.sp;
    rig_.reg(19) = c.s3;
    rig_.words(kSp + 48, {c.object});
    record();
  }
  EXPECT_TRUE(hook_test::file_lines(file_).empty());
}

TEST_F(ModelTrace, StopsAt4096Lines) {
  // Clears offsets 20 to 40, which takes away six arrays and, as offset 20 is also the part table,
  // the parts.
  for (uint32_t k = 0; k < 6; ++k) rig_.words(kObject + 20 + 4 * k, {0});  // short lines
  for (int k = 0; k < 4100; ++k) record();
  const auto text = hook_test::file_lines(file_);
  ASSERT_EQ(4096u, text.size());
  // The last line has number 4096, so the first lines are kept and the four extra records are
  // dropped.
  EXPECT_EQ(4096u, nlohmann::json::parse(text.back())["sequence"]);
}

TEST(TraceGuestWords, WritesTheWordsOrAnEmptyArray) {
  HookRig rig;
  rig.words(0x08100000, {1, 4294967295u, 3});
  EXPECT_EQ("[1,4294967295,3]", kestrin::overrides::trace_guest_words(rig.rt, 0x08100000, 12));
  // Only 8 of the 12 bytes exist, and the result is an empty array, not the two words that could
  // be read.
  EXPECT_EQ("[]", kestrin::overrides::trace_guest_words(rig.rt, hook_test::kRamEnd - 8, 12));
  EXPECT_EQ("[]", kestrin::overrides::trace_guest_words(rig.rt, 0x08100000, 0));
}

}  // namespace

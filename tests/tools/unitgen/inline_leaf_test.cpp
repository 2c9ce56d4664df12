#include "tools/unitgen/inline_leaf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/unitgen/generator.h"

namespace unitgen {
namespace {

constexpr uint32_t kBase = 0x08804000;
constexpr uint32_t kLeaves = kBase + kPageSize;  // the second page
constexpr uint32_t kJrRa = 0x03E00008;
constexpr uint32_t kNop = 0;
constexpr uint32_t kDoubleA0 = 0x00841021;  // addu v0, a0, a0

uint32_t jal(uint32_t target) { return 0x0C000000 | ((target >> 2) & 0x03FFFFFF); }
// beq a0, zero, `to` (the branch at `at`).
uint32_t beqz_a0(uint32_t at, uint32_t to) { return 0x10800000 | (((to - at - 4) >> 2) & 0xFFFF); }

struct Leaf {
  const char* name;
  std::vector<uint32_t> words;  // at kLeaves + 0x100 * its index, relative branch targets
  bool inlined;
};

// Branches to the word `n` words on from the leaf's start (see two_pages).
constexpr uint32_t kBranchTo = 0xB0000000;
uint32_t to(uint32_t n) { return kBranchTo | n; }

constexpr uint32_t kMoveRaA1 = 0x00A0F821;  // addu ra, a1, zero

const Leaf kLeafCases[] = {
    {"straight", {kDoubleA0, kJrRa, kNop}, true},
    {"a forward branch, two returns", {to(3), kNop, kJrRa, 0x24020001 /* li v0, 1 */, kJrRa, kNop}, true},
    {"three branches", {to(2), kNop, to(4), kNop, to(6), kNop, kJrRa, kNop}, true},
    {"four branches: too many ways", {to(2), kNop, to(4), kNop, to(6), kNop, to(8), kNop, kJrRa, kNop}, false},
    {"ra changed before the return", {kMoveRaA1, kJrRa, kNop}, false},
    {"ra changed in the return's delay slot", {kJrRa, kMoveRaA1}, false},
    {"returns through another register", {0x00A00008 /* jr a1 */, kNop}, false},
    {"calls", {jal(kBase + 0x1000), kNop, kJrRa, kNop}, false},
    {"an add that may trap", {0x00851020 /* add v0, a0, a1 */, kJrRa, kNop}, false},
};

// The first page calls each leaf of the second page, which holds them at
// 0x100 steps, and then the first leaf once more with ra changed in the
// call's delay slot.
GuestImage two_pages() {
  GuestImage image;
  image.source_name = "two_pages.prx";
  image.range_start = kBase;
  image.range_end = kBase + 2 * kPageSize;
  image.words.assign(2 * kPageSize / 4 + 1, 0);
  auto word = [&](uint32_t address) -> uint32_t& { return image.words[(address - kBase) / 4]; };
  uint32_t at = kBase;
  for (size_t n = 0; n < std::size(kLeafCases); ++n) {
    const uint32_t start = kLeaves + 0x100 * static_cast<uint32_t>(n);
    word(at) = jal(start);
    at += 8;
    for (size_t k = 0; k < kLeafCases[n].words.size(); ++k) {
      const uint32_t address = start + 4 * static_cast<uint32_t>(k);
      const uint32_t w = kLeafCases[n].words[k];
      word(address) = (w & 0xFFFF0000) == kBranchTo ? beqz_a0(address, start + 4 * (w & 0xFFFF)) : w;
    }
  }
  word(at) = jal(kLeaves);
  word(at + 4) = kMoveRaA1;
  word(at + 8) = kJrRa;
  word(kBase + 0x1000) = kJrRa;
  return image;
}

TEST(InlineLeaf, ShortLeavesThatReturnThroughAnUnchangedRaAreInlined) {
  const GuestImage image = two_pages();
  Generation generation;
  std::string error;
  ASSERT_TRUE(generate(image, GeneratorOptions{}, &generation, &error)) << error;
  for (size_t n = 0; n < std::size(kLeafCases); ++n) {
    SCOPED_TRACE(kLeafCases[n].name);
    EXPECT_EQ(kLeafCases[n].inlined,
              is_inline_leaf(image, generation.plan, HookMap{}, kLeaves + 0x100 * static_cast<uint32_t>(n)));
  }
  // The call whose delay slot changes ra is not inlined: that leaf would
  // return elsewhere.
  std::string unit_text;
  for (const GeneratedFile& file : generation.files) {
    if (file.name == "unit_0000.cpp") unit_text = file.text;
  }
  char slot[32];
  std::snprintf(slot, sizeof slot, "0x%08X  addu ra", kBase + 8 * static_cast<uint32_t>(std::size(kLeafCases)) + 4);
  const size_t site = unit_text.find(slot);
  ASSERT_NE(std::string::npos, site) << unit_text;
  const std::string call = unit_text.substr(site, unit_text.find("case ", site) - site);
  EXPECT_EQ(std::string::npos, call.find("may_run_inline(")) << call;
  EXPECT_NE(std::string::npos, call.find("enter_copy<")) << call;
}

}  // namespace
}  // namespace unitgen

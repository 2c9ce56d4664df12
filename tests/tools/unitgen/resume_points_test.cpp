#include "tools/unitgen/resume_points.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace unitgen {
namespace {

constexpr uint32_t kBase = 0x08804000;
constexpr uint32_t kNop = 0x00000000;
constexpr uint32_t kReturn = 0x03E00008;  // jr ra
constexpr uint32_t kBreak = 0x000001CD;

uint32_t jal(uint32_t target) { return 0x0C000000 | ((target >> 2) & 0x03FFFFFF); }
uint32_t j(uint32_t target) { return 0x08000000 | ((target >> 2) & 0x03FFFFFF); }
// beqz a0 / b from `at` to `target`.
uint32_t beqz(uint32_t at, uint32_t target) { return 0x10800000 | (((target - at - 4) >> 2) & 0xFFFF); }
uint32_t b(uint32_t at, uint32_t target) { return 0x10000000 | (((target - at - 4) >> 2) & 0xFFFF); }
uint32_t addiu(uint32_t value) { return 0x24420000 | (value & 0xFFFF); }  // addiu v0, v0, value

// A translated range of `pages` pages filled with jr ra; nop pairs (so that
// nothing runs on by default), with the given words placed on top.
GuestImage image_with(uint32_t pages, const std::map<uint32_t, uint32_t>& words) {
  GuestImage image;
  image.range_start = kBase;
  image.range_end = kBase + pages * kPageSize;
  image.entry_point = 0;  // outside the range: no entry point
  for (uint32_t address = kBase; address <= image.range_end; address += 4) {
    image.words.push_back((address & 4) == 0 ? kReturn : kNop);
  }
  for (const auto& [address, word] : words) image.words[(address - kBase) / 4] = word;
  return image;
}

std::vector<uint32_t> resume_points(const ProgramPlan& plan, uint32_t unit) {
  std::vector<uint32_t> addresses;
  for (const ResumePoint& point : plan.units[unit].resume_points) addresses.push_back(point.address);
  return addresses;
}

TEST(ResumePoints, LeadersOfEveryTransferKind) {
  const GuestImage image = image_with(1, {
      {kBase + 0x10, jal(kBase + 0x100)},          // call: target and return address
      {kBase + 0x20, beqz(kBase + 0x20, kBase + 0x200)},  // branch: target and continuation
      {kBase + 0x30, j(kBase + 0x300)},            // jump: target only
      {kBase + 0x40, b(kBase + 0x40, kBase + 0x400)},     // always taken: target only
      {kBase + 0x50, 0x0320F809},                  // jalr t9: return address only
      {kBase + 0x60, jal(0x08000000)},             // target below the range: return address only
  });
  const ProgramPlan plan = discover_resume_points(image, {});
  EXPECT_EQ(std::vector<uint32_t>({kBase + 0x18, kBase + 0x28, kBase + 0x58, kBase + 0x68,
                                   kBase + 0x100, kBase + 0x200, kBase + 0x300, kBase + 0x400}),
            resume_points(plan, 0));
  EXPECT_EQ(8u, plan.total_resume_points);
  EXPECT_EQ(2u, plan.case_of(kBase + 0x28));
  EXPECT_EQ(0u, plan.case_of(kBase + 0x2C));

  DiscoveryOptions per_title;
  per_title.always_taken_continuations = true;  // the b at 0x40 continues at 0x48, the j does not
  EXPECT_EQ(std::vector<uint32_t>({kBase + 0x18, kBase + 0x28, kBase + 0x48, kBase + 0x58, kBase + 0x68,
                                   kBase + 0x100, kBase + 0x200, kBase + 0x300, kBase + 0x400}),
            resume_points(discover_resume_points(image, per_title), 0));
}

// Whether a page's first word is a resume point depends on how the page
// before ends, counted from one of its resume points.
TEST(ResumePoints, PageStartOnlyWhenThePageBeforeRunsOnIntoIt) {
  constexpr uint32_t kEnd = kBase + kPageSize;  // start of page 1
  struct Case {
    const char* what;
    std::map<uint32_t, uint32_t> words;
    bool page_start;
  };
  const Case cases[] = {
      {"straight-line code to the last word",
       {{kEnd - 0x10, addiu(1)}, {kEnd - 0xC, addiu(2)}, {kEnd - 8, addiu(3)}, {kEnd - 4, addiu(4)}},
       true},
      {"a return before the end", {{kEnd - 0x10, addiu(1)}, {kEnd - 0xC, kReturn}, {kEnd - 8, kNop},
                                   {kEnd - 4, addiu(4)}}, false},
      {"a branch in the last word (its delay slot is the page start)",
       {{kEnd - 0x10, addiu(1)}, {kEnd - 0xC, addiu(1)}, {kEnd - 8, addiu(1)},
        {kEnd - 4, beqz(kEnd - 4, kBase)}}, false},
      {"a trap before the end", {{kEnd - 0x10, addiu(1)}, {kEnd - 0xC, kBreak}, {kEnd - 8, addiu(1)},
                                 {kEnd - 4, addiu(1)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<uint32_t, uint32_t> words = c.words;
    words[kBase] = jal(kEnd - 0x10);  // makes kEnd - 0x10 a resume point
    words[kBase + 4] = kNop;
    const ProgramPlan plan = discover_resume_points(image_with(2, words), {});
    const std::vector<uint32_t> page1 = resume_points(plan, 1);
    EXPECT_EQ(c.page_start, !page1.empty() && page1.front() == kEnd);
    EXPECT_EQ(c.page_start, plan.units[1].page_start_runs_on);
  }
}

TEST(ResumePoints, BranchInALastWordContinuesInTheNextPage) {
  constexpr uint32_t kEnd = kBase + kPageSize;
  const GuestImage image = image_with(2, {{kEnd - 4, beqz(kEnd - 4, kBase + 0x40)}});
  const ProgramPlan plan = discover_resume_points(image, {});
  EXPECT_EQ(std::vector<uint32_t>({kEnd + 4}), resume_points(plan, 1));
}

TEST(ResumePoints, RelocationTargetsAreEntriesOnlyWhenAsked) {
  GuestImage image = image_with(1, {});
  image.relocation_targets = {kBase + 0x80, kBase + 0x90, 0x09000000};  // the last is out of range
  DiscoveryOptions options;
  EXPECT_TRUE(resume_points(discover_resume_points(image, options), 0).empty());
  options.relocation_entries = true;
  const ProgramPlan plan = discover_resume_points(image, options);
  EXPECT_EQ(std::vector<uint32_t>({kBase + 0x80, kBase + 0x90}), resume_points(plan, 0));
  EXPECT_EQ(2u, plan.relocation_entry_count);
}

}  // namespace
}  // namespace unitgen

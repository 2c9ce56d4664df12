// Control flow at the edges of 0x2000-byte pages: a branch in a page's last
// word, a call returning into the next page, straight-line code running off
// a page, and recursion across pages deeper than the chain limit.

#include <gtest/gtest.h>

#include "e2e_page_edges/program.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"page_edges", E2E_GUEST_BUILD_DIR "/page_edges/page_edges.prx",
                                 e2e_page_edges::register_program, e2e_page_edges::kEntryPoint};

// page_edges.S starts one page after the load base (crt0 holds the first).
constexpr uint32_t kCode = 0x08804000 + 0x2000;

TEST(PageEdges, ResultsCrossPagesIntact) {
  const uint32_t expected[] = {0x121, 0x111, 1010, 15, 5050, 500500};
  e2e::GuestRun run(kProgram);
  ASSERT_EQ(e2e::kGuestReturned, run.run());
  EXPECT_EQ(std::vector<uint32_t>(std::begin(expected), std::end(expected)),
            run.words(e2e::kResultBlock, std::size(expected)));
}

TEST(PageEdges, PageStartsAreResumePointsOnlyWhenControlReachesThem) {
  struct Case {
    uint32_t address;
    const char* name;  // the registration, or null for none
  };
  const Case cases[] = {
      {kCode + 0x2000, nullptr},               // delay slot of the branch in the page's last word
      {kCode + 0x2004, "recomp_unit_0002"},    // that branch's not-taken continuation
      {kCode + 0x1FF0, "recomp_unit_0001"},    // the edge function's entry
      {kCode + 0x1FFC, nullptr},               // the branch itself
      {kCode + 0x4000, "recomp_unit_0003"},    // return address of the call in the last word but one
      {kCode + 0x6000, "recomp_unit_0004"},    // straight-line code runs on into it
  };
  e2e::GuestRun run(kProgram);
  for (const Case& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.address));
    const tervalo::FunctionEntry* entry = run.runtime().find_function_entry(c.address);
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, entry);
    } else {
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ(c.name, entry->name);
    }
  }
}

uint64_t leaf_plus_one(tervalo::Runtime*, tervalo::AllegrexContext* ctx) {
  ctx->gpr[tervalo::kV0] = 2 * ctx->gpr[tervalo::kA0] + 1;
  ctx->pc = ctx->gpr[tervalo::kRa];
  return 0;
}

// A host function bound inside a unit's page overrides the unit: calls from
// other units then go by address, reach the host function at its address
// and the translated code everywhere else. Disabled unit dispatch sends
// every call through the dispatch loop.
TEST(PageEdges, OverriddenAndDisabledUnitsKeepTheResults) {
  {
    e2e::GuestRun run(kProgram);
    run.runtime().register_function(kCode + 0x200, leaf_plus_one, "leaf_plus_one");
    ASSERT_TRUE(run.runtime().unit_overridden[1]);
    ASSERT_EQ(e2e::kGuestReturned, run.run());
    EXPECT_EQ(std::vector<uint32_t>({0x121, 0x111, 1011, 15, 5050, 500500}),
              run.words(e2e::kResultBlock, 6));
  }
  {
    e2e::GuestRun run(kProgram);
    run.runtime().register_unit_range(7, 0x08900000, 0x2000, e2e_page_edges::unit_entry_for_page(kCode),
                                      nullptr);  // disagrees with the others
    ASSERT_FALSE(run.runtime().unit_dispatch_enabled);
    ASSERT_EQ(e2e::kGuestReturned, run.run());
    EXPECT_EQ(std::vector<uint32_t>({0x121, 0x111, 1010, 15, 5050, 500500}),
              run.words(e2e::kResultBlock, 6));
  }
}

// With every chained call refused, recursion across pages still completes
// through the dispatch loop.
TEST(PageEdges, RecursionCompletesWithoutChaining) {
  e2e::ScopedEnvironment no_chain("TERVALO_NO_CHAIN", "1");
  e2e::GuestRun run(kProgram);
  ASSERT_EQ(e2e::kGuestReturned, run.run());
  EXPECT_EQ(500500u, run.words(e2e::kResultBlock + 20, 1).front());
}

}  // namespace

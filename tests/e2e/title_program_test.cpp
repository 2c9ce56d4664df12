// The title guest (guest/programs/title) loaded at the game's addresses,
// under the title's hooks: its control-map calls reach the wrappers, which
// run its own update and reset once per call, and its action query from the
// infantry controls' call site is answered from the modern controls. The
// game's call sites are not ours: a trampoline registered at each return
// address continues in the guest at s7.

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "e2e_title/program.h"
#include "guest/programs/title/title_guest.h"
#include "host/host_services.h"
#include "host/title/title_hooks.h"
#include "host/vblank_hub.h"
#include "tests/e2e/guest_run.h"
#include "tests/support/test_support.h"

namespace {

using test_support::ScopedEnv;
using test_support::ScopedTempDir;

const e2e::GuestProgram kTitleGuest{"title", E2E_GUEST_BUILD_DIR "/title/title.prx",
                                    e2e_title::register_program, e2e_title::kEntryPoint,
                                    e2e_title::kLoadBase};

uint64_t back_to_guest(tervalo::Runtime*, tervalo::AllegrexContext* context) {
  context->pc = context->gpr[23];  // s7
  return 0;
}

struct TitleRun {
  std::string stop;
  std::vector<uint32_t> counts;  // update, reset after each of the four calls
  float infantry = 0;
  float plain = 0;
  std::string log;
};

// Starts the title services as the program entry does for the game, takes
// the first frame's sample and runs the guest.
TitleRun run_title_guest() {
  tervalo::vblank_services() = {};
  tervalo::host_services() = {};
  e2e::GuestRun run(kTitleGuest);
  for (uint32_t site : {TITLE_ACCEPTED_UPDATE_CALLER, TITLE_ACCEPTED_RESET_CALLER,
                        TITLE_INFANTRY_CALLER}) {
    run.runtime().register_function(site, back_to_guest, "e2e_title_trampoline");
  }
  TitleRun result;
  testing::internal::CaptureStderr();
  kestrin::install_title_services(run.runtime(),
                                  e2e_title::unit_entry_for_page(kestrin::kControlMapPage));
  tervalo::vblank_services().sample_modern_controls(1);
  result.stop = run.run();
  result.log = testing::internal::GetCapturedStderr();
  result.counts = run.words(e2e::kResultBlock, 8);
  const std::vector<uint32_t> values = run.words(e2e::kResultBlock + 32, 2);
  result.infantry = std::bit_cast<float>(values[0]);
  result.plain = std::bit_cast<float>(values[1]);
  tervalo::vblank_services() = {};
  tervalo::host_services() = {};
  return result;
}

TEST(TitleProgram, LoadsAtTheGamesAddresses) {
  EXPECT_EQ(0x08884000u, e2e_title::kLoadBase);
  e2e::GuestRun run(kTitleGuest);
  EXPECT_TRUE(run.runtime().has_function(kestrin::kControlMapUpdate));
  EXPECT_TRUE(run.runtime().has_function(kestrin::kActionGetter));
  EXPECT_TRUE(run.runtime().has_function(kestrin::kControlMapReset));
  EXPECT_NE(nullptr, e2e_title::unit_entry_for_page(kestrin::kControlMapPage));
}

TEST(TitleProgram, HooksRunTheGuestsOwnFunctionsAndAnswerFromTheSampleFile) {
  ScopedTempDir dir;
  ScopedEnv sample("KESTRIN_GAMEPAD_DIAGNOSTIC",
                   dir.write("pad.txt", "1 1 16000 0 0 0 0 0 0\n").string());
  // Plain update, plain reset, accepted reset, accepted update: each call
  // runs the guest's own function once.
  const std::vector<uint32_t> transcript = {1, 0, 1, 1, 1, 2, 2, 2};
  const float map_value = 5.25f;  // the guest's value of id 5
  struct Case {
    const char* scheme;
    float infantry;
    bool tracked;
  };
  const Case cases[] = {{"modern", 0.327113f, true}, {"legacy", map_value, false}};
  e2e::for_each_chaining_mode([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.scheme);
      ScopedEnv scheme("KESTRIN_CONTROLS", c.scheme);
      const TitleRun run = run_title_guest();
      ASSERT_EQ(e2e::kGuestReturned, run.stop);
      EXPECT_EQ(transcript, run.counts);
      EXPECT_NEAR(c.infantry, run.infantry, 1e-6);
      EXPECT_EQ(map_value, run.plain);  // not the infantry call site
      EXPECT_NE(std::string::npos,
                run.log.find("[gamepad008] frame=1 sequence=1 connected=1 sticks=16000,0,0,0 "
                             "triggers=0,0 buttons=0 (controller input only)\n"))
          << run.log;
      // Only the accepted calls of the modern scheme reach the tracker.
      const kestrin::ControlMapTracker& tracker = kestrin::control_map_tracker();
      EXPECT_EQ(c.tracked ? 1u : 0u, tracker.maps.size());
      EXPECT_EQ(c.tracked, kestrin::control_map_recently_changed());
    }
  });
}

}  // namespace

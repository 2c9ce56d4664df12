// Guest calls of PSP functions: through the import stub's thunk to the
// handler the test registered, and a stop for a function without one.

#include <gtest/gtest.h>

#include "e2e_imports/program.h"
#include "tests/e2e/guest_run.h"

namespace {

const e2e::GuestProgram kProgram{"imports", E2E_GUEST_BUILD_DIR "/imports/imports.prx",
                                 e2e_imports::register_program, e2e_imports::kEntryPoint};

constexpr uint32_t kGetThreadId = 0x293B45B8;
constexpr uint32_t kDelayThread = 0xCEADEB47;
constexpr uint32_t kLibcClock = 0x91E4F6A7;

class ImportsTest : public ::testing::Test {
 protected:
  ImportsTest() : run_(kProgram) {
    run_.runtime().register_hle("ThreadManForUser", kGetThreadId,
                                [](tervalo::Runtime&, tervalo::AllegrexContext& c) {
                                  c.gpr[tervalo::kV0] = c.gpr[tervalo::kA0] + c.gpr[tervalo::kA1];
                                });
    run_.runtime().register_hle("UtilsForUser", kLibcClock,
                                [](tervalo::Runtime&, tervalo::AllegrexContext& c) {
                                  c.gpr[tervalo::kV0] = 0x1234;
                                });
  }

  // The stub address of the function whose binding name is given.
  uint32_t stub_of(const std::string& binding) {
    for (const auto& [address, entry] : run_.runtime().functions) {
      if (entry.name == binding) return address;
    }
    return 0;
  }

  e2e::GuestRun run_;
};

TEST_F(ImportsTest, HandlersAnswerThroughTheirThunksAndAMissingOneStops) {
  EXPECT_EQ("Missing HLE import ThreadManForUser::sceKernelDelayThread", run_.run());
  EXPECT_EQ(std::vector<uint32_t>({42, 0x1234, 0}), run_.words(e2e::kResultBlock, 3));
  EXPECT_EQ(stub_of("ThreadManForUser::0xCEADEB47"), run_.cpu().pc);
}

TEST_F(ImportsTest, ThunksAreBoundInTheExecutablesOrder) {
  ASSERT_EQ(3u, e2e_imports::kImportCount);
  const uint32_t get_thread_id = stub_of("ThreadManForUser::0x293B45B8");
  const uint32_t delay_thread = stub_of("ThreadManForUser::0xCEADEB47");
  const uint32_t libc_clock = stub_of("UtilsForUser::0x91E4F6A7");
  ASSERT_NE(0u, get_thread_id);
  EXPECT_EQ(get_thread_id + 8, delay_thread);  // one module's stubs are 8 bytes apart
  EXPECT_NE(0u, libc_clock);
  run_.run();
  // Slots are dense in table order: the two imports that ran filled 0 and 2.
  const auto& cache = run_.runtime().import_slot_cache;
  EXPECT_NE(nullptr, cache[0]);
  EXPECT_EQ(nullptr, cache[1]);
  EXPECT_NE(nullptr, cache[2]);
}

TEST_F(ImportsTest, BindingsMarkTheStubPageOverridden) {
  const uint32_t stub = stub_of("ThreadManForUser::0x293B45B8");
  const uint32_t unit = (stub - 0x08804000) / 0x2000;
  EXPECT_TRUE(run_.runtime().unit_overridden[unit]);
  EXPECT_EQ(nullptr, run_.runtime().find_unit_entry(stub));
}

}  // namespace

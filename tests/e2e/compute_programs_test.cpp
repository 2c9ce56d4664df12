// The compute programs run translated and natively: the result blocks must
// be equal word for word, whichever way the translated calls are chained.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_bit_operations/program.h"
#include "e2e_division/program.h"
#include "e2e_float_math/program.h"
#include "e2e_function_pointers/program.h"
#include "e2e_function_pointers_game/program.h"
#include "e2e_integer_arithmetic/program.h"
#include "e2e_many_functions/program.h"
#include "e2e_memory_widths/program.h"
#include "e2e_recursion/program.h"
#include "e2e_switch_tables/program.h"
#include "e2e_switch_tables_bare/program.h"
#include "e2e_switch_tables_game/program.h"
#include "guest/programs/e2e/compute.h"
#include "runtime/hook_slots.h"
#include "tests/e2e/guest_run.h"

extern "C" {
void native_integer_arithmetic(uint32_t* out);
void native_division(uint32_t* out);
void native_bit_operations(uint32_t* out);
void native_memory_widths(uint32_t* out);
void native_switch_tables(uint32_t* out);
void native_recursion(uint32_t* out);
void native_function_pointers(uint32_t* out);
void native_float_math(uint32_t* out);
void native_many_functions(uint32_t* out);
}

namespace {

struct ComputeProgram {
  e2e::GuestProgram guest;
  void (*native)(uint32_t*);
};

#define COMPUTE_PROGRAM(name)                                                       \
  ComputeProgram {                                                                  \
    {#name, E2E_GUEST_BUILD_DIR "/" #name "/" #name ".prx", e2e_##name::register_program, \
     e2e_##name::kEntryPoint},                                                      \
        native_##name                                                               \
  }

const ComputeProgram kPrograms[] = {
    COMPUTE_PROGRAM(integer_arithmetic), COMPUTE_PROGRAM(division),
    COMPUTE_PROGRAM(bit_operations),     COMPUTE_PROGRAM(memory_widths),
    COMPUTE_PROGRAM(switch_tables),      COMPUTE_PROGRAM(recursion),
    COMPUTE_PROGRAM(function_pointers),  COMPUTE_PROGRAM(float_math),
    COMPUTE_PROGRAM(many_functions),
};

std::vector<uint32_t> native_block(const ComputeProgram& program) {
  std::vector<uint32_t> block(E2E_COMPUTE_RESULTS, 0);
  program.native(block.data());
  return block;
}

std::vector<uint32_t> translated_block(const ComputeProgram& program) {
  e2e::GuestRun run(program.guest);
  EXPECT_EQ(e2e::kGuestReturned, run.run());
  return run.words(e2e::kResultBlock, E2E_COMPUTE_RESULTS);
}

// The same modules translated with the game title's resume-point settings
// (relocation targets and continuations of always-taken branches): more
// resume points, the same results.
#define GAME_SETTINGS_PROGRAM(name)                                                     \
  ComputeProgram {                                                                      \
    {#name " (game settings)", E2E_GUEST_BUILD_DIR "/" #name "/" #name ".prx",          \
     e2e_##name##_game::register_program, e2e_##name##_game::kEntryPoint},              \
        native_##name                                                                   \
  }

TEST(ComputePrograms, GameTitleSettingsGiveTheSameResults) {
  const ComputeProgram programs[] = {GAME_SETTINGS_PROGRAM(switch_tables),
                                     GAME_SETTINGS_PROGRAM(function_pointers)};
  for (const ComputeProgram& program : programs) {
    SCOPED_TRACE(program.guest.name);
    EXPECT_EQ(native_block(program), translated_block(program));
  }
}

// Without relocation targets a switch's jump table lands on case labels that
// are no resume points, and the run stops.
TEST(ComputePrograms, JumpTablesNeedTheRelocationTargets) {
  const e2e::GuestProgram bare{"switch_tables (control flow only)",
                               E2E_GUEST_BUILD_DIR "/switch_tables/switch_tables.prx",
                               e2e_switch_tables_bare::register_program,
                               e2e_switch_tables_bare::kEntryPoint};
  e2e::GuestRun run(bare);
  const std::string stop = run.run();
  EXPECT_NE(std::string::npos, stop.find(": invalid internal function entry")) << stop;
}

TEST(ComputePrograms, TranslatedResultsEqualNativeResults) {
  for (const ComputeProgram& program : kPrograms) {
    SCOPED_TRACE(program.guest.name);
    EXPECT_EQ(native_block(program), translated_block(program));
  }
}

// Chaining off, one level of chaining, every call through the runtime, and
// the scheduler tick every 7 events: the guest must not notice any of them.
TEST(ComputePrograms, ResultsDoNotDependOnHowCallsChain) {
  e2e::for_each_chaining_mode(
      [] {
        for (const ComputeProgram& program : kPrograms) {
          SCOPED_TRACE(program.guest.name);
          EXPECT_EQ(native_block(program), translated_block(program));
        }
      },
      /*with_chained=*/false);
}

}  // namespace

// The translated guest program guest/programs/hle/platform.c, run end to end:
// what it prints is what the game reads from the platform services, the
// system time and the real-time clock.

#include <gtest/gtest.h>

#include <string>

#include "e2e_hle_platform/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"

namespace {

// Each line derives from the documented behaviour: the libc epoch
// 1,720,000,000 s at virtual time 0; a 2.5 s delay with nothing else to run
// moves the clock straight to its deadline; the tick of 2000-02-29
// 12:34:56.000789 as Python's datetime counts it from 0001-01-01.
constexpr char kTranscript[] =
    "[psp] libc time 1720000000\n"
    "[psp] system time wide 0 low 0 libc clock 0\n"
    "[psp] system time 0: 0 0\n"
    "[psp] gettimeofday 0: 1720000002.500000 zone 0 0\n"
    "[psp] libc time 1720000002 stored 1720000002\n"
    "[psp] system time wide 2500000\n"
    "[psp] 5000001 us = 5 s 1 us\n"
    "[psp] tick resolution 1000000\n"
    "[psp] tick of 2000-02-29 12:34:56.000789 = 63087424496000789\n"
    "[psp] date of that tick 2000-02-29 12:34:56.000789\n"
    "[psp] month 0 day 0 of 2024 is 2024-01-01 00:00:00.000000\n"
    "[psp] compare -1 1 0\n"
    "[psp] current tick after 2024-01-01: yes\n"
    "[psp] suspend 1 then 0, enabled 0\n"
    "[psp] resume 2: enabled 0\n"
    "[psp] resume 3: enabled 1\n"
    "[psp] register 67: 80020064\n"
    "[psp] register 30/15: 0\n"
    "[psp] register again: 80020067\n"
    "[psp] enable: 0\n"
    "[psp] suspend: 0 state 1\n"
    "[psp] release: 0, again 80020068\n"
    "[psp] module id of main 3F0, of the heap 8002012E, own 3F0, stdout 1\n"
    "[psp] system param 8: 0 value 1, param 10: 80110103\n"
    "[psp] nickname with 10 bytes: 80110102\n"
    "[psp] nickname 0: \"Oskel Varn\"\n"
    "[module] host codec utility loaded 0x300\n"
    "[psp] load av 0: 0\n"
    "[psp] load 0x300: 80111102, 0x304: 80111101, unload 0: 0\n"
    "[psp] clocks 222/111\n"
    "[psp] set 333/333/166: 0\n"
    "[psp] set 333/333/167: 80000107\n"
    "[psp] set 100/222/50: 80000107\n"
    "[psp] clocks 333/166, float cpu x4 1332\n";

TEST(PlatformProgram, PrintsWhatTheGameWouldRead) {
  hle_test::reset_process_state();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(HLE_PLATFORM_MODULE);
  const tervalo::RelocationSummary relocations =
      executable.load(runtime, e2e_hle_platform::kLoadBase);
  EXPECT_EQ(0u, relocations.invalid);
  EXPECT_EQ(0u, relocations.unsupported);
  e2e_hle_platform::register_program(runtime);
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  kestrin::install_platform_services(runtime);
  testing::internal::GetCapturedStderr();

  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_hle_platform::kLoadBase), 1000000);
  EXPECT_EQ(kTranscript, testing::internal::GetCapturedStderr());
  EXPECT_EQ("All PSP threads completed", runtime.stop_reason());
  hle_test::reset_process_state();
}

}  // namespace

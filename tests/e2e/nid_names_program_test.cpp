// The translated guest program guest/programs/hle/nid_names.c after the
// program entry's start-up order (profile, function names, platform and
// media installers): the names its calls get in the missing-import stop
// reason and in the HLE call histogram.

#include <gtest/gtest.h>

#include <string>

#include "e2e_nid_names/program.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "media/psmf_services.h"
#include "nidnames/nid_names.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "tests/e2e/guest_run.h"
#include "tests/hle/kernel_fixture.h"

namespace {

struct Ran {
  std::string stop_reason;
  std::string err;  // the run's output and the histogram printed after it
};

// Loads the program, installs in the program entry's order, leaves `choice`
// at 0x09000000 and runs until the guest stops.
Ran run_choosing(uint32_t choice) {
  hle_test::reset_process_state();
  tervalo::Runtime runtime(0x2000000);
  tervalo::PspExecutable executable = tervalo::load_psp_executable(NID_NAMES_MODULE);
  executable.load(runtime, e2e_nid_names::kLoadBase);
  e2e_nid_names::register_program(runtime);
  testing::internal::CaptureStderr();
  marl::install_profile(runtime, 0x08C40000);
  tervalo::install_nid_names(runtime);
  kestrin::install_platform_services(runtime);
  kestrin::install_psmf_services(runtime);
  testing::internal::GetCapturedStderr();
  runtime.memory.write32(0x09000000, choice);

  Ran ran;
  testing::internal::CaptureStderr();
  runtime.run(executable.entry_point(e2e_nid_names::kLoadBase), 1000000);
  runtime.print_hle_histogram(300);
  ran.err = testing::internal::GetCapturedStderr();
  ran.stop_reason = runtime.stop_reason();
  hle_test::reset_process_state();
  return ran;
}

TEST(NidNamesProgram, MissingImportNamesTheFunctionOrItsNid) {
  struct Case {
    uint32_t choice;
    const char* reason;
  };
  const Case cases[] = {
      {0, "Missing HLE import ModuleMgrForUser::0x8F2DF740"},
      {1, "Missing HLE import sceNetInet::sceNetInetInit"},
  };
  for (const Case& c : cases) {
    const Ran ran = run_choosing(c.choice);
    EXPECT_EQ(c.reason, ran.stop_reason);
    EXPECT_NE(std::string::npos, ran.err.find("calling import " + std::to_string(c.choice)))
        << ran.err;
    EXPECT_EQ(std::string::npos, ran.err.find("still running")) << ran.err;
  }
}

TEST(NidNamesProgram, HistogramNamesCalledFunctionsOrSaysUnknown) {
  e2e::ScopedEnvironment histogram("TERVALO_HLE_HISTOGRAM", "1");
  const Ran ran = run_choosing(0);
  EXPECT_NE(std::string::npos,
            ran.err.find("[hle-histogram] SysMemUserForUser:0x13A5ABEF count=1 name=sceKernelPrintf\n"))
      << ran.err;
  EXPECT_NE(std::string::npos,
            ran.err.find("[hle-histogram] ModuleMgrForUser:0x8F2DF740 count=1 name=unknown\n"))
      << ran.err;
}

}  // namespace

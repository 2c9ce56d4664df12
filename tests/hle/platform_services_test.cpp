/*
 * Checks the interrupt flag, module lookup, power clocks, system parameters and utility modules
 * through their guest handlers. The handlers of one installation share state: a clock set by one
 * call is what the query calls report, and a utility module loaded by number stays loaded for the
 * later calls. Many tables below are therefore sequences whose rows depend on the ones before. The
 * last tests look at the handler tables, the recorded names and what a repeated installation
 * resets.
 */
#include "hle/platform_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/hle/installed_fixture.h"

namespace {

class PlatformServicesTest : public hle_test::InstalledTest {
 public:
  uint32_t cpu_clock() { return call(PSP(scePowerGetCpuClockFrequencyInt)); }
  uint32_t bus_clock() { return call(PSP(scePowerGetBusClockFrequencyInt)); }
  uint32_t interrupts_enabled() { return call(PSP(sceKernelIsCpuIntrEnable)); }
};

TEST_F(PlatformServicesTest, InterruptSuspendAndResumeNest) {
  // PSP(name) supplies both the module and the nid field. Suspend returns the previous state, 1 if
  // interrupts were enabled, and resume sets the state from bit 0 of its argument: 3 enables, 2
  // does not, and 0 even disables interrupts that were on.
  const struct {
    const char* step;
    const char* module;
    uint32_t nid;
    uint32_t a0;
    uint32_t v0;
    uint32_t enabled_after;
  } steps[] = {
      {"suspend", PSP(sceKernelCpuSuspendIntr), 0, 1, 0},
      {"suspend again", PSP(sceKernelCpuSuspendIntr), 0, 0, 0},
      {"resume 2: bit 0 clear", PSP(sceKernelCpuResumeIntr), 2, 0, 0},
      {"resume 3", PSP(sceKernelCpuResumeIntr), 3, 0, 1},
      {"suspend once more", PSP(sceKernelCpuSuspendIntr), 0, 1, 0},
      {"resume with sync 1", PSP(sceKernelCpuResumeIntrWithSync), 1, 0, 1},
      {"resume with sync 0", PSP(sceKernelCpuResumeIntrWithSync), 0, 0, 0},
  };
  EXPECT_EQ(1u, interrupts_enabled());
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    EXPECT_EQ(s.v0, call(s.module, s.nid, {s.a0}));
    EXPECT_EQ(s.enabled_after, interrupts_enabled());
  }
}

// IsCpuIntrSuspended answers from its argument alone.
TEST_F(PlatformServicesTest, IsCpuIntrSuspendedReadsOnlyItsArgument) {
  // Runs once with interrupts enabled and once suspended; the answers must not differ. Only 0
  // counts as suspended, so 0x80000000 gives 0 although its bit 0 is clear.
  for (const bool suspend : {false, true}) {
    if (suspend) call(PSP(sceKernelCpuSuspendIntr));
    EXPECT_EQ(1u, call(PSP(sceKernelIsCpuIntrSuspended), {0}));
    EXPECT_EQ(0u, call(PSP(sceKernelIsCpuIntrSuspended), {1}));
    EXPECT_EQ(0u, call(PSP(sceKernelIsCpuIntrSuspended), {0x80000000}));
  }
}

TEST_F(PlatformServicesTest, ModuleIdByAddressCoversTheExecutable) {
  // The executable spans 0x08804000 up to but not including 0x08C40000, where the heap begins in
  // the memory tests. Both edges are probed from inside and outside.
  const struct {
    uint32_t address;
    uint32_t v0;
  } cases[] = {
      {0x08804000, 0x3F0},      {0x08C3FFFF, 0x3F0},      {0x08A00000, 0x3F0},
      {0x08C40000, 0x8002012E}, {0x08803FFF, 0x8002012E}, {0x00000000, 0x8002012E},
      {0x88804000, 0x8002012E},  // an uncached alias of the executable lies outside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tervalo::format_hex32(c.address));
    EXPECT_EQ(c.v0, call(PSP(sceKernelGetModuleIdByAddress), {c.address}));
  }
  EXPECT_EQ(0x3F0u, call(PSP(sceKernelGetModuleId)));
}

// Accepted triples have a PLL of 19 to 333, a CPU clock of 1 to 333 and a bus clock of 1 to 166,
// with neither clock above the PLL.
TEST_F(PlatformServicesTest, ClockFrequencyTriples) {
  const struct {
    uint32_t pll, cpu, bus;
    uint32_t v0;
  } cases[] = {
      {333, 333, 166, 0},
      {19, 19, 19, 0},  // lowest PLL; CPU and bus up to the PLL
      {19, 1, 1, 0},
      {333, 333, 167, 0x80000107},  // bus above 166
      {18, 18, 9, 0x80000107},      // PLL below 19
      {334, 333, 166, 0x80000107},  // PLL above 333
      {100, 222, 50, 0x80000107},   // CPU above the PLL
      {100, 100, 101, 0x80000107},  // bus above the PLL
      {222, 0, 111, 0x80000107},
      {222, 222, 0, 0x80000107},
      {333, 334, 166, 0x80000107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pll) + "/" + std::to_string(c.cpu) + "/" + std::to_string(c.bus));
    // Returns to a known valid setting first, so a rejected triple can be seen to leave both
    // clocks at 222 and 111. A half-applied request would show up here.
    call(PSP(scePowerSetClockFrequency), {222, 222, 111});
    EXPECT_EQ(c.v0, call(PSP(scePowerSetClockFrequency), {c.pll, c.cpu, c.bus}));
    EXPECT_EQ(c.v0 == 0 ? c.cpu : 222, cpu_clock());
    EXPECT_EQ(c.v0 == 0 ? c.bus : 111, bus_clock());
  }
  // The second NID shares the handler.
  EXPECT_EQ(0u, call(PSP(scePowerSetClockFrequency350), {300, 300, 150}));
  EXPECT_EQ(300u, cpu_clock());
}

TEST_F(PlatformServicesTest, ClockQueriesIntegerAndFloat) {
  // 222 and 111 are the defaults of a new installation, since nothing has set a clock yet.
  EXPECT_EQ(222u, call(PSP(scePowerGetCpuClockFrequencyInt)));
  EXPECT_EQ(222u, call(PSP(scePowerGetCpuClockFrequency)));
  EXPECT_EQ(111u, call(PSP(scePowerGetBusClockFrequencyInt)));
  EXPECT_EQ(111u, call(PSP(scePowerGetBusClockFrequency)));

  call(PSP(scePowerSetClockFrequency), {333, 333, 166});
  // The float forms put the clock in f0 and leave v0 as it was.
  EXPECT_EQ(0xDEADBEEFu, call(PSP(scePowerGetCpuClockFrequencyFloat)));
  // The result is read from the register file because call() only returns v0.
  EXPECT_EQ(333.0f, context_.fpr[0]);
  EXPECT_EQ(0xDEADBEEFu, call(PSP(scePowerGetBusClockFrequencyFloat)));
  EXPECT_EQ(166.0f, context_.fpr[0]);
}

TEST_F(PlatformServicesTest, SystemParamInt) {
  // Indexed by id - 2, so the table must keep one entry for each id from 2 to 9.
  const uint32_t values[] = {0, 1, 1, 0, 0, 0, 1, 1};  // ids 2 to 9
  for (uint32_t id = 2; id <= 9; ++id) {
    SCOPED_TRACE(id);
    write32(kData, 0xCCCCCCCC);
    EXPECT_EQ(0u, call(PSP(sceUtilityGetSystemParamInt), {id, kData}));
    EXPECT_EQ(values[id - 2], read32(kData));
  }
  // kRamEnd - 2 is refused because a four-byte write there would run past the end of RAM. Each
  // failure must leave the marker at kData as it was.
  const struct {
    uint32_t id, out, v0;
  } failures[] = {
      {1, kData, 0x80110103},       {10, kData, 0x80110103},     {0xFFFFFFFF, kData, 0x80110103},
      {0, kData, 0x80110103},       {8, 0x00000100, 0x800200D3}, {8, kRamEnd - 2, 0x800200D3},
      {10, 0x00000100, 0x80110103},  // the id is checked first
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.id);
    write32(kData, 0xCCCCCCCC);
    EXPECT_EQ(f.v0, call(PSP(sceUtilityGetSystemParamInt), {f.id, f.out}));
    EXPECT_EQ(0xCCCCCCCCu, read32(kData));
  }
}

TEST_F(PlatformServicesTest, SystemParamStringIsTheNickname) {
  // Fills 16 bytes so that the five after the 11-byte string, NUL included, show any write beyond
  // the end.
  fill(kData, 4, 0xCCCCCCCC);
  EXPECT_EQ(0u, call(PSP(sceUtilityGetSystemParamString), {1, kData, 11}));
  const auto* bytes = runtime().memory.host_pointer_read(kData, 16);
  EXPECT_EQ(0, std::memcmp("Oskel Varn\0\xCC\xCC\xCC\xCC\xCC", bytes, 16));

  // The ten-character nickname needs room for its NUL, so length 10 fails and 11 is the smallest
  // that works. At kRamEnd - 10 the characters fit but the NUL would land on kRamEnd.
  const struct {
    const char* what;
    uint32_t id, buffer, length, v0;
  } failures[] = {
      {"length equal to the nickname's", 1, kData + 0x20, 10, 0x80110102},
      {"length 0", 1, kData + 0x20, 0, 0x80110102},
      {"id 0", 0, kData + 0x20, 64, 0x80110103},
      {"id 2", 2, kData + 0x20, 64, 0x80110103},
      {"NUL byte unmapped", 1, kRamEnd - 10, 64, 0x800200D3},
      {"buffer unmapped", 1, 0x00000100, 64, 0x800200D3},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    fill(kData + 0x20, 4, 0xCCCCCCCC);
    // Covers the last 12 bytes of RAM. The words checked below include the first characters'
    // place, so a string copied before its full range was checked would be noticed.
    fill(kRamEnd - 12, 3, 0xCCCCCCCC);
    EXPECT_EQ(f.v0, call(PSP(sceUtilityGetSystemParamString), {f.id, f.buffer, f.length}));
    EXPECT_EQ(0xCCCCCCCCu, read32(kData + 0x20));
    EXPECT_EQ(0xCCCCCCCCu, read32(kRamEnd - 12));
    EXPECT_EQ(0xCCCCCCCCu, read32(kRamEnd - 8));
  }
}

TEST_F(PlatformServicesTest, UtilityModulesLoadOnceAndUnload) {
  // Rows share one set of loaded modules, and the AV number n stands for module 0x300 + n. Loading
  // something already loaded gives 0x80111102, and unloading something not loaded gives
  // 0x80111103. Unloading 0 through sceUtilityUnloadModule releases 0x300, which the last row can
  // then load again.
  const struct {
    const char* module;
    uint32_t nid;
    uint32_t a0;
    uint32_t v0;
    const char* output;
  } steps[] = {
      {PSP(sceUtilityLoadAvModule), 0, 0, "[module] host codec utility loaded 0x300\n"},
      {PSP(sceUtilityLoadModule), 0x300, 0x80111102, ""},  // AV 0 is module 0x300
      {PSP(sceUtilityLoadModule), 0x304, 0x80111101, ""},
      {PSP(sceUtilityLoadModule), 0x2FF, 0x80111101, ""},
      {PSP(sceUtilityLoadModule), 0x303, 0, "[module] host codec utility loaded 0x303\n"},
      {PSP(sceUtilityLoadAvModule), 3, 0x80111102, ""},
      {PSP(sceUtilityUnloadModule), 0, 0, ""},
      {PSP(sceUtilityUnloadAvModule), 0x300, 0x80111103, ""},
      {PSP(sceUtilityUnloadModule), 0x999, 0x80111103, ""},  // no range check
      {PSP(sceUtilityUnloadAvModule), 3, 0, ""},
      {PSP(sceUtilityLoadModule), 0x300, 0, "[module] host codec utility loaded 0x300\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.nid) + " " + tervalo::format_hex32(s.a0));
    // Captured per step, so a refused load or an unload that prints anything fails at its own row.
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.v0, call(s.module, s.nid, {s.a0}));
    EXPECT_EQ(s.output, testing::internal::GetCapturedStderr());
  }
}

// Every row of the components in these files has a registered handler: a
// lookup that misses a name would leave the row pending.
TEST_F(PlatformServicesTest, EveryRowOfTheseComponentsIsRegistered) {
  // Counts the table rows whose module and nid have a handler in the runtime. A missing one lowers
  // its component's total, and the totals below have to change whenever rows are added or removed.
  std::map<marl::Component, int> registered;
  for (const auto table : {marl::profile_handler_table(), marl::platform_handler_table()}) {
    for (const marl::HandlerRow& row : table) {
      const auto module = runtime().hle_handlers.find(std::string(row.module));
      if (module != runtime().hle_handlers.end() && module->second.contains(row.nid)) {
        ++registered[row.component];
      }
    }
  }
  EXPECT_EQ(19, registered[marl::Component::kTime]);  // 3 libc, 7 system time, 9 sceRtc
  EXPECT_EQ(7, registered[marl::Component::kInterrupts]);
  EXPECT_EQ(4, registered[marl::Component::kModules]);
  EXPECT_EQ(21, registered[marl::Component::kPlatform]);
}

TEST_F(PlatformServicesTest, InstallerRecordsItsNames) {
  // Where several nids share a handler, the recorded name can be that of the handler: the WithSync
  // nid is listed as sceKernelCpuResumeIntr. The 350 variant keeps its own name although it shares
  // a handler too.
  const struct {
    const char* module;
    uint32_t nid;
    const char* name;
  } cases[] = {
      {PSP(sceKernelCpuResumeIntrWithSync), "sceKernelCpuResumeIntr"},
      {PSP(scePowerSetClockFrequency350), "scePowerSetClockFrequency350"},
      {PSP(scePowerGetCpuClockFrequency), "scePowerGetCpuClockFrequencyInt"},
      {PSP(scePowerGetBusClockFrequency), "scePowerGetBusClockFrequencyInt"},
      {PSP(sceKernelGetModuleIdByAddress), "sceKernelGetModuleIdByAddress"},
      {PSP(sceUtilityGetSystemParamString), "sceUtilityGetSystemParamString"},
      {PSP(scePowerGetBusClockFrequencyFloat), "scePowerGetBusClockFrequencyFloat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, runtime().nid_names().find(c.module, c.nid)) << c.name;
  }
}

// A second installation starts from the defaults; the handlers of the first
// keep their own state.
TEST_F(PlatformServicesTest, EachInstallationStartsFresh) {
  // Moves the interrupt flag, the clocks and the loaded modules away from their defaults, so that
  // each one can be seen to reset.
  call(PSP(sceKernelCpuSuspendIntr));
  call(PSP(scePowerSetClockFrequency), {100, 50, 25});
  testing::internal::CaptureStderr();
  call(PSP(sceUtilityLoadModule), {0x301});
  testing::internal::GetCapturedStderr();
  // Copies the handler out of the table, because the next installation replaces the entry.
  const tervalo::HleHandler first = runtime().hle_handlers.at("scePower").at(0xFDB5BFE9);

  kestrin::install_platform_services(runtime());
  EXPECT_EQ(1u, interrupts_enabled());
  EXPECT_EQ(222u, cpu_clock());
  EXPECT_EQ(111u, bus_clock());
  testing::internal::CaptureStderr();
  // Succeeds only if the new installation has forgotten that 0x301 was loaded.
  EXPECT_EQ(0u, call(PSP(sceUtilityLoadModule), {0x301}));
  testing::internal::GetCapturedStderr();

  tervalo::AllegrexContext context;
  // Calls the saved handler directly and not through the table. It still reports the 50 set before
  // the second installation, while the runtime's current state holds 222.
  first(runtime(), context);
  EXPECT_EQ(50u, context.gpr[tervalo::kV0]);
  EXPECT_EQ(222u, kestrin::platform_state(runtime())->cpu_clock);
}

}  // namespace

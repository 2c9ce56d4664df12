#pragma once

// The title's platform installer: the PSP services the game needs beyond the
// profile (interrupt masking, module ids, the standard descriptors, kernel
// printf, system parameters, utility modules, clocks), registered from the
// platform rows of handler_table.h whose component is built.
//
// The platform component keeps a PlatformState per runtime. Each
// install_platform_services call makes a fresh one (interrupts enabled,
// 222/222/111 MHz, no utility modules) and the handlers it registers hold it,
// so installing again starts from the defaults.
//
// Thread rule: main thread, at start-up; the handlers on the emulation thread.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace kestrin {

struct PlatformState {
  bool interrupts_enabled = true;
  uint32_t pll_clock = 222;  // MHz
  uint32_t cpu_clock = 222;
  uint32_t bus_clock = 111;
  std::set<uint32_t> utility_modules;  // ids 0x300..0x303
};

// The state the platform handlers of `runtime` hold, or null before
// install_platform_services.
std::shared_ptr<PlatformState> platform_state(const tervalo::Runtime& runtime);

// SCE codes of the platform handlers.
inline constexpr uint32_t kErrorNotInExecutable = 0x8002012E;
inline constexpr uint32_t kErrorSystemParamId = 0x80110103;
inline constexpr uint32_t kErrorSystemParamBufferSize = 0x80110102;
inline constexpr uint32_t kErrorIllegalAddress = 0x800200D3;
inline constexpr uint32_t kErrorUtilityModuleId = 0x80111101;
inline constexpr uint32_t kErrorUtilityModuleLoaded = 0x80111102;
inline constexpr uint32_t kErrorUtilityModuleNotLoaded = 0x80111103;
inline constexpr uint32_t kErrorClockFrequency = 0x80000107;

// The module id of the loaded executable, which spans [0x08804000,
// 0x08C40000).
inline constexpr uint32_t kExecutableModuleId = 0x3F0;
inline constexpr uint32_t kExecutableStart = 0x08804000;
inline constexpr uint32_t kExecutableSize = 0x43C000;
// The user's nickname, sceUtilityGetSystemParamString id 1.
inline constexpr std::string_view kNickname = "Oskel Varn";

// A platform handler: the installation's state, then the handler contract
// (arguments a0..a2, result in v0, a float result in f0).
using PlatformHandler = void (*)(PlatformState& state, tervalo::Runtime& runtime,
                                 tervalo::AllegrexContext& context);

// ModuleMgrForUser: v0 = 0x3F0 when a0 lies in the executable, else
// 0x8002012E.
void sceKernelGetModuleIdByAddress(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
// v0 = 0x3F0.
void sceKernelGetModuleId(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);

// Kernel_Library. Suspend: v0 = 1 when interrupts were enabled, else 0; then
// disabled. Resume (also ...WithSync): enabled = bit 0 of a0; v0 = 0.
// IsCpuIntrEnable: v0 = 1 when enabled. IsCpuIntrSuspended: v0 = 1 when a0
// is 0 (the state is not consulted).
void sceKernelCpuSuspendIntr(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void sceKernelCpuResumeIntr(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void sceKernelIsCpuIntrEnable(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void sceKernelIsCpuIntrSuspended(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);

// sceUtility system parameters. Int: a0 id 2..9 (else 0x80110103), the value
// written at a1 (0x800200D3 when unmapped). String: a0 id 1 (else
// 0x80110103), the nickname and a NUL written at a1 when the length a2 is
// greater than the nickname's (else 0x80110102) and the bytes are mapped
// (else 0x800200D3).
void sceUtilityGetSystemParamInt(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void sceUtilityGetSystemParamString(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);

// sceUtility modules (also the Av forms): a0 is a module id 0x300..0x303 or
// an AV module number 0..3 meaning the same. Load: 0x80111101 outside that
// range, 0x80111102 when loaded; else recorded with the line "[module] host
// codec utility loaded 0x<id>" on standard error; v0 = 0. Unload: v0 = 0
// when it was loaded, else 0x80111103. No guest code is loaded.
void sceUtilityLoadModule(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void sceUtilityUnloadModule(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);

// scePower. Set (also ...350): a0 PLL, a1 CPU, a2 bus in MHz, accepted when
// 19 <= PLL <= 333, 1 <= CPU <= min(333, PLL), 1 <= bus <= min(166, PLL)
// (v0 = 0), else 0x80000107 and nothing changes. The Int getters put the
// clock in v0; the Float getters put it in f0 and leave v0 alone. The clocks
// only answer these queries; nothing runs faster or slower.
void scePowerSetClockFrequency(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void scePowerGetCpuClockFrequencyInt(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void scePowerGetBusClockFrequencyInt(PlatformState&, tervalo::Runtime&, tervalo::AllegrexContext&);
void scePowerGetCpuClockFrequencyFloat(PlatformState&, tervalo::Runtime&,
                                       tervalo::AllegrexContext&);
void scePowerGetBusClockFrequencyFloat(PlatformState&, tervalo::Runtime&,
                                       tervalo::AllegrexContext&);

// The platform component's lookup: the handler for a PSP name, bound to the
// runtime's current PlatformState (made when there is none yet).
tervalo::HleHandler platform_handler(tervalo::Runtime& runtime, std::string_view function,
                                     marl::Variant variant);

// Records (module, NID) -> function name in the runtime's function-name table
// (replacing a name there) and then registers the handler (replacing one
// registered earlier).
void register_named_hle(tervalo::Runtime& runtime, const std::string& module, uint32_t nid,
                        const std::string& function_name, tervalo::HleHandler handler);

// Makes a fresh PlatformState for `runtime` and registers every built
// platform row through register_named_hle under the name the row records.
// Call after marl::install_profile and after the function-name table is
// filled.
void install_platform_services(tervalo::Runtime& runtime);

}  // namespace kestrin

/*
 * Answers guest queries about interrupts, module ids, system parameters, utility modules and
 * clocks from a small host-side state object, without touching real hardware settings.
 * Installation puts a fresh state in a registry keyed by runtime address, then looks up a handler
 * for each platform row and registers it under its name and NID. The lookup wraps a plain function
 * in a closure that shares ownership of the state, so what one handler changes, such as the
 * interrupt flag or a clock, the others of that installation see.
 */
#include "hle/platform_services.h"

#include <cstdio>
#include <unordered_map>

namespace kestrin {

using tervalo::AllegrexContext;
using tervalo::Runtime;

namespace {

// Each runtime's state, by identity. Installing again replaces the entry.
std::unordered_map<const Runtime*, std::shared_ptr<PlatformState>>& state_registry() {
  static std::unordered_map<const Runtime*, std::shared_ptr<PlatformState>> registry;
  return registry;
}

// sceUtilityGetSystemParamInt values for ids 2 to 9.
constexpr uint32_t kFirstSystemParam = 2;
constexpr uint32_t kSystemParamValues[] = {0, 1, 1, 0, 0, 0, 1, 1};

constexpr uint32_t kFirstUtilityModule = 0x300;
constexpr uint32_t kLastUtilityModule = 0x303;

// AV module numbers 0 to 3 name the modules 0x300 to 0x303.
uint32_t utility_module_id(uint32_t value) {
  // Both numberings end up as one id, so AV module 1 and module 0x301 share a single load record.
  // Values above 3 pass through unchanged, and range checking is left to the caller.
  return value > 3 ? value : value + kFirstUtilityModule;
}

}  // namespace

std::shared_ptr<PlatformState> platform_state(const Runtime& runtime) {
  const auto it = state_registry().find(&runtime);
  return it != state_registry().end() ? it->second : nullptr;
}

void sceKernelGetModuleIdByAddress(PlatformState&, Runtime&, AllegrexContext& context) {
  // One unsigned comparison covers both ends of the range: an address below the start wraps to a
  // huge number. For 0x08803FFC the difference is 0xFFFFFFFC, which is not below 0x43C000, so it
  // counts as outside.
  const bool inside = context.gpr[tervalo::kA0] - kExecutableStart < kExecutableSize;
  context.gpr[tervalo::kV0] = inside ? kExecutableModuleId : kErrorNotInExecutable;
}

void sceKernelGetModuleId(PlatformState&, Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = kExecutableModuleId;
}

void sceKernelCpuSuspendIntr(PlatformState& state, Runtime&, AllegrexContext& context) {
  // The old flag must be read before it is cleared, because the guest passes this result back to
  // resume. With nested suspends the outer one gets 1 and the inner one 0, so the inner resume
  // keeps interrupts off and the outer one turns them on again.
  context.gpr[tervalo::kV0] = state.interrupts_enabled ? 1 : 0;
  state.interrupts_enabled = false;
}

void sceKernelCpuResumeIntr(PlatformState& state, Runtime&, AllegrexContext& context) {
  state.interrupts_enabled = (context.gpr[tervalo::kA0] & 1) != 0;
  context.gpr[tervalo::kV0] = 0;
}

void sceKernelIsCpuIntrEnable(PlatformState& state, Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = state.interrupts_enabled ? 1 : 0;
}

void sceKernelIsCpuIntrSuspended(PlatformState&, Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = context.gpr[tervalo::kA0] == 0 ? 1 : 0;
}

void sceUtilityGetSystemParamInt(PlatformState&, Runtime& runtime, AllegrexContext& context) {
  const uint32_t index = context.gpr[tervalo::kA0] - kFirstSystemParam;
  const uint32_t out = context.gpr[tervalo::kA1];
  // Ids 0 and 1 wrap to very large indexes in the subtraction, so this single test rejects them as
  // well as ids above 9. It also comes before the address test, so a bad id is reported even when
  // the address is bad too.
  if (index >= std::size(kSystemParamValues)) {
    context.gpr[tervalo::kV0] = kErrorSystemParamId;
    return;
  }
  if (!runtime.memory.is_mapped(out, 4)) {
    context.gpr[tervalo::kV0] = kErrorIllegalAddress;
    return;
  }
  runtime.memory.write32(out, kSystemParamValues[index]);
  context.gpr[tervalo::kV0] = 0;
}

void sceUtilityGetSystemParamString(PlatformState&, Runtime& runtime, AllegrexContext& context) {
  const uint32_t buffer = context.gpr[tervalo::kA1];
  if (context.gpr[tervalo::kA0] != 1) {
    context.gpr[tervalo::kV0] = kErrorSystemParamId;
    return;
  }
  // The length must leave room for the terminating NUL: the nickname has 10 characters, so 10 is
  // refused and 11 is the smallest length accepted.
  if (context.gpr[tervalo::kA2] <= kNickname.size()) {
    context.gpr[tervalo::kV0] = kErrorSystemParamBufferSize;
    return;
  }
  // The whole range is checked before the first byte is written, so a failing call leaves guest
  // memory untouched.
  if (!runtime.memory.is_mapped(buffer, kNickname.size() + 1)) {
    context.gpr[tervalo::kV0] = kErrorIllegalAddress;
    return;
  }
  for (size_t i = 0; i < kNickname.size(); ++i) {
    runtime.memory.write8(buffer + static_cast<uint32_t>(i), static_cast<uint8_t>(kNickname[i]));
  }
  runtime.memory.write8(buffer + static_cast<uint32_t>(kNickname.size()), 0);
  context.gpr[tervalo::kV0] = 0;
}

void sceUtilityLoadModule(PlatformState& state, Runtime&, AllegrexContext& context) {
  const uint32_t id = utility_module_id(context.gpr[tervalo::kA0]);
  if (id < kFirstUtilityModule || id > kLastUtilityModule) {
    context.gpr[tervalo::kV0] = kErrorUtilityModuleId;
    return;
  }
  // insert reports false when the id is already in the set, which makes the duplicate test and the
  // recording one step.
  if (!state.utility_modules.insert(id).second) {
    context.gpr[tervalo::kV0] = kErrorUtilityModuleLoaded;
    return;
  }
  std::fprintf(stderr, "[module] host codec utility loaded 0x%x\n", id);
  context.gpr[tervalo::kV0] = 0;
}

void sceUtilityUnloadModule(PlatformState& state, Runtime&, AllegrexContext& context) {
  const uint32_t id = utility_module_id(context.gpr[tervalo::kA0]);
  // No range check is needed here: load admits only valid ids, so any other id is simply not
  // found.
  const bool erased = state.utility_modules.erase(id) != 0;
  context.gpr[tervalo::kV0] = erased ? 0 : kErrorUtilityModuleNotLoaded;
}

void scePowerSetClockFrequency(PlatformState& state, Runtime&, AllegrexContext& context) {
  const uint32_t pll = context.gpr[tervalo::kA0];
  const uint32_t cpu = context.gpr[tervalo::kA1];
  const uint32_t bus = context.gpr[tervalo::kA2];
  // CPU and bus are limited by the requested PLL as well as by their own maximums. For example
  // 333/333/166 passes, while PLL 200 with CPU 222 fails because the CPU would exceed the PLL.
  const bool accepted = pll >= 19 && pll <= 333 && cpu >= 1 && cpu <= 333 && cpu <= pll &&
                        bus >= 1 && bus <= 166 && bus <= pll;
  if (!accepted) {
    context.gpr[tervalo::kV0] = kErrorClockFrequency;
    return;
  }
  // The three clocks are stored only after every test has passed, so a refused request keeps the
  // previous set intact.
  state.pll_clock = pll;
  state.cpu_clock = cpu;
  state.bus_clock = bus;
  context.gpr[tervalo::kV0] = 0;
}

void scePowerGetCpuClockFrequencyInt(PlatformState& state, Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = state.cpu_clock;
}

void scePowerGetBusClockFrequencyInt(PlatformState& state, Runtime&, AllegrexContext& context) {
  context.gpr[tervalo::kV0] = state.bus_clock;
}

void scePowerGetCpuClockFrequencyFloat(PlatformState& state, Runtime&, AllegrexContext& context) {
  // Accepted clocks are at most 333, so the conversion to float is exact.
  context.fpr[0] = static_cast<float>(state.cpu_clock);
}

void scePowerGetBusClockFrequencyFloat(PlatformState& state, Runtime&, AllegrexContext& context) {
  context.fpr[0] = static_cast<float>(state.bus_clock);
}

tervalo::HleHandler platform_handler(Runtime& runtime, std::string_view function, marl::Variant) {
  struct Entry {
    std::string_view name;
    PlatformHandler handler;
  };
  // Several names may share one function: the WithSync, Av and 350 forms, and the clock getters
  // without a suffix, behave exactly like their counterparts.
  static constexpr Entry kHandlers[] = {
      {"sceKernelGetModuleIdByAddress", sceKernelGetModuleIdByAddress},
      {"sceKernelGetModuleId", sceKernelGetModuleId},
      {"sceKernelCpuSuspendIntr", sceKernelCpuSuspendIntr},
      {"sceKernelCpuResumeIntr", sceKernelCpuResumeIntr},
      {"sceKernelCpuResumeIntrWithSync", sceKernelCpuResumeIntr},
      {"sceKernelIsCpuIntrEnable", sceKernelIsCpuIntrEnable},
      {"sceKernelIsCpuIntrSuspended", sceKernelIsCpuIntrSuspended},
      {"sceUtilityGetSystemParamInt", sceUtilityGetSystemParamInt},
      {"sceUtilityGetSystemParamString", sceUtilityGetSystemParamString},
      {"sceUtilityLoadModule", sceUtilityLoadModule},
      {"sceUtilityUnloadModule", sceUtilityUnloadModule},
      {"sceUtilityLoadAvModule", sceUtilityLoadModule},
      {"sceUtilityUnloadAvModule", sceUtilityUnloadModule},
      {"scePowerSetClockFrequency", scePowerSetClockFrequency},
      {"scePowerSetClockFrequency350", scePowerSetClockFrequency},
      {"scePowerGetCpuClockFrequencyInt", scePowerGetCpuClockFrequencyInt},
      {"scePowerGetCpuClockFrequency", scePowerGetCpuClockFrequencyInt},
      {"scePowerGetBusClockFrequencyInt", scePowerGetBusClockFrequencyInt},
      {"scePowerGetBusClockFrequency", scePowerGetBusClockFrequencyInt},
      {"scePowerGetCpuClockFrequencyFloat", scePowerGetCpuClockFrequencyFloat},
      {"scePowerGetBusClockFrequencyFloat", scePowerGetBusClockFrequencyFloat},
  };
  for (const Entry& entry : kHandlers) {
    if (entry.name != function) continue;
    // This is reached only after a name matched, so looking up an unknown name creates no state.
    std::shared_ptr<PlatformState>& state = state_registry()[&runtime];
    if (!state) state = std::make_shared<PlatformState>();
    // The capture copies the shared pointer, not the reference into the registry. A handler made
    // earlier therefore keeps its own state alive and unchanged when a later installation replaces
    // the entry.
    return [state, handler = entry.handler](Runtime& r, AllegrexContext& context) {
      handler(*state, r, context);
    };
  }
  return {};
}

void register_named_hle(Runtime& runtime, const std::string& module, uint32_t nid,
                        const std::string& function_name, tervalo::HleHandler handler) {
  runtime.nid_names().add(module, nid, function_name);
  runtime.register_hle(module, nid, std::move(handler));
}

void install_platform_services(Runtime& runtime) {
  // The fresh state has to be in place before the loop, since platform_handler binds whichever
  // state the registry holds at the moment of lookup.
  state_registry()[&runtime] = std::make_shared<PlatformState>();
  for (const marl::HandlerRow& row : marl::platform_handler_table()) {
    tervalo::HleHandler handler = marl::find_row_handler(runtime, row);
    // A row without a handler is passed over entirely, so neither its name nor its NID is recorded
    // here.
    if (!handler) continue;
    // The row's function name selects the handler, while the recorded name, when there is one, is
    // what goes into the name table.
    const std::string_view recorded = row.recorded_name.empty() ? row.function : row.recorded_name;
    register_named_hle(runtime, std::string(row.module), row.nid, std::string(recorded),
                       std::move(handler));
  }
}

}  // namespace kestrin

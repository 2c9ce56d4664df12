#pragma once

// A runtime with the profile and the platform services installed, and a verb
// that calls a PSP function the way an import thunk does. Functions are named
// through the guest SDK's list of modules and NIDs:
//   call(PSP(sceRtcGetTick), {date, tick})

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "guest/sdk/psp_functions.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "tests/hle/kernel_fixture.h"

// The module name and NID of a PSP function.
#define PSP(name) PSP_MODULE_NAME(name), PSP_NID(name)

namespace hle_test {

class InstalledTest : public KernelTest {
 public:
  static constexpr uint32_t kData = 0x08900000;  // free guest RAM for records
  static constexpr uint32_t kRamEnd = 0x0A000000;

  InstalledTest() { install(); }

  // Installs the profile and the platform services, discarding their output.
  void install() {
    testing::internal::CaptureStderr();
    marl::install_profile(runtime(), 0x08C40000);
    kestrin::install_platform_services(runtime());
    testing::internal::GetCapturedStderr();
  }

  // Calls the handler with a0..a3 and returns v0; the whole context stays in
  // context_ (v1, f0). Registers not given keep `fill`, so a handler that
  // leaves v0 alone shows it.
  uint32_t call(const char* module, uint32_t nid, std::array<uint32_t, 4> args = {},
                uint32_t fill = 0xDEADBEEF) {
    context_ = tervalo::AllegrexContext{};
    context_.gpr[tervalo::kV0] = fill;
    context_.gpr[tervalo::kV1] = fill;
    for (unsigned i = 0; i < 4; ++i) context_.gpr[tervalo::kA0 + i] = args[i];
    runtime().call_hle(module, nid, context_);
    EXPECT_FALSE(runtime().stopped()) << runtime().stop_reason();
    return context_.gpr[tervalo::kV0];
  }

  uint32_t read32(uint32_t address) { return runtime().memory.read32(address); }
  void write32(uint32_t address, uint32_t value) { runtime().memory.write32(address, value); }
  void write64(uint32_t address, uint64_t value) {
    write32(address, static_cast<uint32_t>(value));
    write32(address + 4, static_cast<uint32_t>(value >> 32));
  }
  uint64_t read64(uint32_t address) {
    return read32(address) | static_cast<uint64_t>(read32(address + 4)) << 32;
  }
  // `count` words of `value` from `address`.
  void fill(uint32_t address, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; ++i) write32(address + 4 * i, value);
  }

  tervalo::AllegrexContext context_;
};

// The message a call throws, or "" when it returns.
template <typename Fn>
std::string error_text(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace hle_test

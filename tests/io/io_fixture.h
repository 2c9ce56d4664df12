#pragma once

// A runtime whose host root is a fresh temporary disc tree, with every
// process-wide family of the HLE and file layers fresh, and verbs to call the
// file handlers as the guest does.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "hle/dispatch_hooks.h"
#include "hle/module_manager.h"
#include "io/file_handlers.h"
#include "io/io_table.h"
#include "io/psp_paths.h"
#include "runtime/host_case.h"
#include "runtime/runtime.h"
#include "tests/hle/kernel_fixture.h"
#include "tests/support/test_support.h"

namespace io_test {

inline constexpr uint32_t kPathAt = 0x08900000;
inline constexpr uint32_t kBufferAt = 0x08A00000;
inline constexpr uint32_t kRecordAt = 0x08B00000;

inline void reset_io_state() {
  hle_test::reset_process_state();
  tervalo::io_table() = {};
  tervalo::io_links() = {};
  tervalo::io_diagnostics() = {};
  tervalo::reset_host_case_cache();
  tervalo::io_reported() = {};
  marl::module_links() = {};
  marl::dispatch_probe_links() = {};
}

class IoTest : public hle_test::KernelTest {
 public:
  IoTest() {
    reset_io_state();
    runtime().set_host_root(disc_.path());
  }
  ~IoTest() override { reset_io_state(); }

  const test_support::ScopedTempDir& disc() const { return disc_; }

  // Writes a file under PSP_GAME/USRDIR of the disc.
  std::filesystem::path usr_file(const std::string& name, const std::string& bytes) const {
    return disc_.write(std::filesystem::path("PSP_GAME/USRDIR") / name, bytes);
  }

  // Calls a handler with a0.. (then t0, t1) set as given; returns v0.
  uint32_t call(void (*handler)(tervalo::Runtime&, tervalo::AllegrexContext&),
                std::initializer_list<uint32_t> arguments) {
    static constexpr unsigned kRegisters[] = {tervalo::kA0, tervalo::kA1, tervalo::kA2,
                                              tervalo::kA3, tervalo::kT0, tervalo::kT1};
    unsigned i = 0;
    for (const uint32_t value : arguments) live().gpr[kRegisters[i++]] = value;
    handler(runtime(), live());
    return live().gpr[tervalo::kV0];
  }

  // Writes a NUL-terminated string at `address`; returns the address.
  uint32_t put_string(const std::string& text, uint32_t address = kPathAt) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    runtime().memory.copy_in(address, bytes);
    return address;
  }

  uint32_t open(const std::string& path, uint32_t flags = 1) {
    return call(tervalo::sceIoOpen, {put_string(path), flags});
  }
  uint32_t read(uint32_t fd, uint32_t count, uint32_t buffer = kBufferAt) {
    return call(tervalo::sceIoRead, {fd, buffer, count});
  }
  // The guest bytes at `address`.
  std::string bytes_at(uint32_t address, uint32_t count) const {
    std::string out(count, '\0');
    runtime_const().memory.copy_out(address, {reinterpret_cast<uint8_t*>(out.data()), count});
    return out;
  }

 private:
  const tervalo::Runtime& runtime_const() const { return const_cast<IoTest*>(this)->runtime(); }
  test_support::ScopedTempDir disc_;
};

}  // namespace io_test

// The cold halves of the unit support: accessor calls off the RAM fast path
// and the trap calls, kept out of line so that unit bodies stay small.

#include "translated/unit_support.h"

#include <string>

namespace tervalo::unit {

uint32_t load8_slow(const MemoryContext& view, uint32_t address) {
  return view.runtime->memory.read8(address);
}
uint32_t load16_slow(const MemoryContext& view, uint32_t address) {
  return view.runtime->memory.read16(address);
}
uint32_t load32_slow(const MemoryContext& view, uint32_t address) {
  return view.runtime->memory.read32(address);
}
void store8_slow(const MemoryContext& view, uint32_t address, uint32_t value) {
  view.runtime->memory.write8(address, static_cast<uint8_t>(value));
}
void store16_slow(const MemoryContext& view, uint32_t address, uint32_t value) {
  view.runtime->memory.write16(address, static_cast<uint16_t>(value));
}
void store32_slow(const MemoryContext& view, uint32_t address, uint32_t value) {
  view.runtime->memory.write32(address, value);
}

void trap_unsupported(Runtime& runtime, uint32_t pc, uint32_t word, const char* reason) {
  runtime.trap_unsupported_instruction(pc, word, std::string(reason));
}

void trap_invalid_entry(Runtime& runtime, const AllegrexContext& ctx) {
  runtime.trap_unsupported_instruction(ctx.pc, 0, "invalid internal function entry");
}

}  // namespace tervalo::unit

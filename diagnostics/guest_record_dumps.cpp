/*
 * Formats guest memory records as text for probe lines. Each public function tests the range it is
 * about to read and returns a marker text when it is not mapped. The two object dumps share
 * record_words, which labels words with their offsets; the other two read fixed layouts directly.
 */
#include "diagnostics/guest_record_dumps.h"

#include <bit>
#include <initializer_list>
#include <sstream>

#include "runtime/runtime.h"

namespace tervalo {
namespace {

// A stream of its own keeps the hexadecimal mode from leaking into other output; 0x4c becomes
// "4c".
std::string offset_text(uint32_t offset) {
  std::ostringstream out;
  out << std::hex << offset;
  return out.str();
}

// "offset:word" for each offset, joined by ","; the caller has tested the
// whole range.
std::string record_words(const GuestMemory& memory, uint32_t base,
                         std::initializer_list<uint32_t> offsets) {
  std::string text;
  for (const uint32_t offset : offsets) {
    if (!text.empty()) text += ',';
    const uint32_t address = base + offset;
    // The test per word matters for the pointer record: its caller checks bytes 0 to 0x5f, and the
    // word at 0x60 starts just past them.
    text += offset_text(offset) + ':' +
            (memory.is_mapped(address, 4) ? format_hex32(memory.read32(address))
                                          : std::string("invalid"));
  }
  return text;
}

// Reinterprets the bits without converting the number: the word 0x3F800000 reads as 1.0.
float read_float(const GuestMemory& memory, uint32_t address) {
  return std::bit_cast<float>(memory.read32(address));
}

}  // namespace

std::string format_guest_record_words(Runtime& runtime, uint32_t address) {
  // 128 bytes reach exactly to the end of the last word listed, at 0x7c.
  if (!runtime.memory.is_mapped(address, 128)) return "invalid";
  return record_words(runtime.memory, address,
                      {0x0, 0x4, 0x8, 0xc, 0x30, 0x34, 0x38, 0x3c, 0x48, 0x50, 0x54, 0x58, 0x70,
                       0x74, 0x78, 0x7c});
}

std::string format_guest_pointer_record(Runtime& runtime, uint32_t address) {
  const GuestMemory& memory = runtime.memory;
  const uint32_t slot = address + 0x70;
  if (!memory.is_mapped(slot, 4)) return "invalid-a0";
  const uint32_t pointer = memory.read32(slot);
  std::string text = "ptr=" + format_hex32(pointer) + ";";
  // The pointer is already in the text, so a bad one still shows its value before "invalid".
  if (!memory.is_mapped(pointer, 96)) return text + "invalid";
  return text + record_words(memory, pointer,
                             {0x0, 0x10, 0x20, 0x30, 0x40, 0x48, 0x4c, 0x50, 0x54, 0x58, 0x5c,
                              0x60});
}

std::string format_guest_words4(Runtime& runtime, uint32_t address) {
  const GuestMemory& memory = runtime.memory;
  if (!memory.is_mapped(address, 16)) return "invalid";
  std::string text;
  for (uint32_t offset = 0; offset < 16; offset += 4) {
    if (offset != 0) text += ',';
    text += format_hex32(memory.read32(address + offset));
  }
  return text;
}

std::string format_collision_point(Runtime& runtime, uint32_t address) {
  const GuestMemory& memory = runtime.memory;
  if (!memory.is_mapped(address, 32)) return "invalid";
  const auto f = [&](uint32_t offset) { return read_float(memory, address + offset); };
  // Default notation keeps six significant digits, so 1234.5678 prints as 1234.57.
  std::ostringstream out;
  out << "point=(" << f(0) << ',' << f(4) << ',' << f(8) << ") depth=" << f(12) << " normal=("
      << f(16) << ',' << f(20) << ',' << f(24)
      << ") surfaces=" << format_hex32(memory.read32(address + 28));
  return out.str();
}

}  // namespace tervalo
